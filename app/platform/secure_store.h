#pragma once

#include <QString>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

// What a read of the secure store found. A store that failed, was locked or did not answer in time
// says nothing about the entry: that is `failed`, never `absent`.
struct SecureRead {
    enum class Outcome { found, absent, failed };
    Outcome outcome = Outcome::failed;
    QString value; // when found
};

// The per-user secure key-value store (Windows Credential Manager, Secret Service on Linux).
// Secrets go here and nowhere else.
class SecureStore {
public:
    virtual ~SecureStore() = default;
    // The entry, its absence, or the failure to read it.
    virtual QCoro::Task<SecureRead> lookup(QString key) = 0;
    // True when the value was stored.
    virtual QCoro::Task<bool> write(QString key, QString value) = 0;
    // Removes the key; a missing key is not an error.
    virtual QCoro::Task<void> remove(QString key) = 0;

    // The value, or nothing when the key is absent or the store cannot be read (for callers to
    // whom both mean the same).
    QCoro::Task<std::optional<QString>> read(QString key) {
        const SecureRead got = co_await lookup(std::move(key));
        if (got.outcome != SecureRead::Outcome::found)
            co_return std::nullopt;
        co_return got.value;
    }

    // The platform's store (QtKeychain). Where the machine has none, reads fail and writes report
    // false.
    static std::shared_ptr<SecureStore> system();
};
