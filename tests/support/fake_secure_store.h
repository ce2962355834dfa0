#pragma once

#include <QMap>

#include "platform/secure_store.h"

// An in-memory secure store. With `available` false it behaves like a machine without one:
// nothing can be read or written.
class FakeSecureStore : public SecureStore {
public:
    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<bool> write(QString key, QString value) override;
    QCoro::Task<void> remove(QString key) override;

    QMap<QString, QString> values;
    bool available = true;
    int writes = 0;
    int removals = 0;
};
