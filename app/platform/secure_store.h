#pragma once

#include <QString>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

// The per-user secure key-value store (Windows Credential Manager, Secret Service on Linux).
// Secrets go here and nowhere else.
class SecureStore {
public:
    virtual ~SecureStore() = default;
    // The value, or nothing when the key is absent or the store cannot be read.
    virtual QCoro::Task<std::optional<QString>> read(QString key) = 0;
    // True when the value was stored.
    virtual QCoro::Task<bool> write(QString key, QString value) = 0;
    // Removes the key; a missing key is not an error.
    virtual QCoro::Task<void> remove(QString key) = 0;

    // The platform's store (QtKeychain). Where the machine has none, reads find nothing and writes
    // report false.
    static std::shared_ptr<SecureStore> system();
};
