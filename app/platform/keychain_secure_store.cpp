// The secure store of the real machine: QtKeychain (Windows Credential Manager, the Secret Service
// on Linux). Without a keychain service nothing is stored; there is no plain-file fallback.
#include <QDebug>
#include <qt6keychain/keychain.h>

#include "build_config.h"
#include "platform/secure_store.h"
#include "platform/signal_wait.h"

namespace {

// A keychain that asks the user to unlock it may take a while; one that never answers must not
// hold the caller for ever.
constexpr std::chrono::seconds jobLimit{30};

class KeychainSecureStore final : public SecureStore {
public:
    QCoro::Task<SecureRead> lookup(QString key) override {
        auto* job = new QKeychain::ReadPasswordJob(service());
        prepare(job, key);
        if (!co_await finished(job))
            co_return SecureRead{}; // no answer in time: unknown, not absent
        std::unique_ptr<QKeychain::Job, Later> owner(job);
        if (job->error() == QKeychain::EntryNotFound)
            co_return SecureRead{SecureRead::Outcome::absent, {}};
        if (job->error() != QKeychain::NoError) {
            // Locked, access refused, no keychain service: the entry may well exist.
            report(job, "read");
            co_return SecureRead{};
        }
        co_return SecureRead{SecureRead::Outcome::found, job->textData()};
    }

    QCoro::Task<bool> write(QString key, QString value) override {
        auto* job = new QKeychain::WritePasswordJob(service());
        prepare(job, key);
        job->setTextData(value);
        if (!co_await finished(job))
            co_return false;
        std::unique_ptr<QKeychain::Job, Later> owner(job);
        if (job->error() != QKeychain::NoError) {
            report(job, "write");
            co_return false;
        }
        co_return true;
    }

    QCoro::Task<void> remove(QString key) override {
        auto* job = new QKeychain::DeletePasswordJob(service());
        prepare(job, key);
        if (!co_await finished(job))
            co_return;
        std::unique_ptr<QKeychain::Job, Later> owner(job);
        if (job->error() != QKeychain::NoError && job->error() != QKeychain::EntryNotFound)
            report(job, "remove");
    }

private:
    struct Later {
        void operator()(QKeychain::Job* job) const { job->deleteLater(); }
    };

    static QString service() { return QStringLiteral(KARVI_PRODUCT_NAME); }

    static void prepare(QKeychain::Job* job, const QString& key) {
        job->setAutoDelete(false);
        job->setInsecureFallback(false); // never a plain file
        job->setKey(key);
    }

    // Starts the job and waits for it; false when it did not finish in time.
    static QCoro::Task<bool> finished(QKeychain::Job* job) {
        SignalWait done(job, &QKeychain::Job::finished, jobLimit);
        job->start();
        if (!co_await std::move(done)) {
            job->setAutoDelete(true); // it cleans up after itself once the keychain answers
            qDebug().noquote() << "[store] the keychain did not answer in time";
            co_return false;
        }
        co_return true;
    }

    static void report(QKeychain::Job* job, const char* what) {
        // The key names an entry, never its value.
        qDebug().noquote() << QStringLiteral("[store] %1 of %2 failed: %3")
                                  .arg(QString::fromLatin1(what), job->key(), job->errorString());
    }
};

} // namespace

std::shared_ptr<SecureStore> SecureStore::system() {
    static std::shared_ptr<SecureStore> store = std::make_shared<KeychainSecureStore>();
    return store;
}
