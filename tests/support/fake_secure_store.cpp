#include "fake_secure_store.h"

QCoro::Task<std::optional<QString>> FakeSecureStore::read(QString key) {
    if (!available || !values.contains(key))
        co_return std::nullopt;
    co_return values.value(key);
}

QCoro::Task<bool> FakeSecureStore::write(QString key, QString value) {
    if (!available)
        co_return false;
    ++writes;
    values.insert(key, value);
    co_return true;
}

QCoro::Task<void> FakeSecureStore::remove(QString key) {
    ++removals;
    values.remove(key);
    co_return;
}
