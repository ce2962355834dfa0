// Work too long for the event loop with a large subscription (building and writing the runtime
// profile, writing the lists beside the cached subscription), done on one worker thread in the order
// it was queued.
#include <QFileInfo>
#include <QPointer>
#include <QThreadPool>

#include "platform/atomic_file.h"
#include "platform/errors.h"
#include "platform/off_thread.h"
#include "platform/signal_wait.h"
#include "profile/profile_patcher.h"
#include "state/app_controller.h"
#include "state/profile_lists.h"

QCoro::Task<void> AppController::_offThread(std::function<void()> work) {
    QPointer<AppController> self(this);
    if (!_workers) {
        // One thread: work runs in the order it was queued, so a later write of a file is the last.
        _workers = std::make_unique<QThreadPool>();
        _workers->setMaxThreadCount(1);
    }
    ++_workerJobs;
    std::exception_ptr failure;
    // Awaited as a named task: GCC 12 destroys temporaries of a co_await expression twice.
    QCoro::Task<void> running = runOffThread(_workers.get(), std::move(work));
    try {
        co_await std::move(running);
    } catch (...) {
        failure = std::current_exception();
    }
    if (self && --_workerJobs == 0)
        emit workerSettled();
    if (failure)
        std::rethrow_exception(failure);
}

QCoro::Task<void> AppController::_workerIdle() {
    QPointer<AppController> self(this);
    while (self && _workerJobs > 0)
        co_await SignalWait(this, &AppController::workerSettled, std::chrono::milliseconds(-1));
}

QCoro::Task<PatchedProfile> AppController::_buildRuntimeProfile(QByteArray subscription, int mixedPort,
                                                                QString mode, bool tun,
                                                                ProfileBuildOptions options,
                                                                QString runtimePath) {
    auto built = std::make_shared<PatchedProfile>();
    std::function<void()> work = [built, subscription, rules = _lists.customRules(),
                                  landing = _lists.landingNodes(), mixedPort, mode, tun, options,
                                  runtimePath] {
        *built = ProfilePatcher::build(subscription, rules, landing, mixedPort, mode, tun, options);
        // The text goes to the file and no further: the lists are what the caller keeps.
        const std::string text = std::exchange(built->text, std::string());
        QString error;
        if (!writeFileAtomically(runtimePath, QByteArray::fromRawData(text.data(), qsizetype(text.size())),
                                 &error))
            throw KarviException(QFileInfo(runtimePath).fileName() + QStringLiteral(": ") + error);
    };
    QCoro::Task<void> running = _offThread(std::move(work));
    co_await std::move(running);
    PatchedProfile result = std::move(*built);
    co_return result;
}

void AppController::_saveListsInBackground(ProfileLists lists, ProfileStamp profile, QString landingKey) {
    const QString path = _dataFile(ProfileListsFile::fileName);
    _offThread([path, lists = std::move(lists), profile, landingKey = std::move(landingKey)] {
        ProfileListsFile::save(path, lists, profile, landingKey);
    });
}
