#pragma once

#include <QMap>
#include <chrono>
#include <optional>

#include "platform/secure_store.h"

// An in-memory secure store. With `available` false it behaves like a machine without one:
// nothing can be read or written.
class FakeSecureStore : public SecureStore {
public:
    QCoro::Task<SecureRead> lookup(QString key) override;
    QCoro::Task<bool> write(QString key, QString value) override;
    QCoro::Task<void> remove(QString key) override;

    QMap<QString, QString> values;
    bool available = true;
    // A keychain whose reads fail with an error (its writes still go through).
    bool failReads = false;
    // A locked keychain: reads and writes fail until it is unlocked.
    bool locked = false;
    // A keychain that answers late: each read takes `answerDelay`. With a `timeLimit`, a read
    // that would take longer gives up as failed once the limit passes, like the real store's.
    std::chrono::milliseconds answerDelay{0};
    std::optional<std::chrono::milliseconds> timeLimit;
    int reads = 0;
    int writes = 0;
    int removals = 0;
};
