/*
 * Implements the three store coroutines over the in-memory `values` map. Each call is counted. A
 * read first waits out `answerDelay`, cut short by `timeLimit`, and then gives an empty result,
 * `absent` or `found`.
 */
#include "fake_secure_store.h"

#include <qcoro/qcorotimer.h>

QCoro::Task<SecureRead> FakeSecureStore::lookup(QString key) {
    ++reads;
    if (answerDelay.count() > 0) {
        // Example: a 500 ms delay with a 100 ms limit sleeps 100 ms and returns a default
        // SecureRead without looking at `values`.
        const bool late = timeLimit && *timeLimit < answerDelay;
        co_await QCoro::sleepFor(late ? *timeLimit : answerDelay);
        if (late)
            co_return SecureRead{};
    }
    // Flags are checked only after the delay, so a slow store that is also locked still makes the
    // caller wait.
    if (!available || failReads || locked)
        co_return SecureRead{};
    if (!values.contains(key))
        co_return SecureRead{SecureRead::Outcome::absent, {}};
    co_return SecureRead{SecureRead::Outcome::found, values.value(key)};
}

QCoro::Task<bool> FakeSecureStore::write(QString key, QString value) {
    if (!available || locked)
        co_return false;
    ++writes;
    values.insert(key, value);
    co_return true;
}

// Neither `available` nor `locked` is checked here, so a remove always counts and always erases.
QCoro::Task<void> FakeSecureStore::remove(QString key) {
    ++removals;
    values.remove(key);
    co_return;
}
