#pragma once

#include <memory>

#include "state/app_controller.h"
#include "state/test_core.h"

// The one door tests use to run a controller's start-up steps one by one and to put it in the
// states a start-up or a running connection would leave (settings read, a core's values), without
// running them. Settings changed here are neither saved nor announced.
class AppControllerTestAccess {
public:
    explicit AppControllerTestAccess(AppController& controller)
        : _c(controller) {}

    Settings& settings() { return _c._settings; }
    ConnectionSnapshot& active() { return _c._active; }
    AccountLists& lists() { return _c._lists; }
    std::optional<int>& runningMixedPort() { return _c._runningMixedPort; }

    void setDataDir(const QString& path) { _c._setDataDir(path); }
    QCoro::Task<void> loadSettings() { return _c._loadSettings(); }
    QCoro::Task<void> saveSettings() { return _c._saveSettings(); }
    void syncPanelLanguage() { _c._syncPanelLanguage(); }
    QCoro::Task<void> selectApiBase() { return _c._selectApiBase(); }
    QCoro::Task<void> restoreSession() { return _c._restoreSession(); }
    QCoro::Task<void> refreshSession() { return _c._refreshSession(); }
    std::optional<LoginChallenge> applyLogin(LoginResult result) { return _c._applyLogin(std::move(result)); }
    void createStatsStore() { _c._createStatsStore(); }
    void loadNodesFromCache() { _c._loadNodesFromCache(); }
    int& cacheParses() { return _c._cacheParses; }
    void installCoreExitHandler() { _c._installCoreExitHandler(); }
    bool testCoreStarting() const { return _c._testCore->starting(); }
    QCoro::Task<void> rotateControllerSecret() { return _c._rotateControllerSecret(); }
    QCoro::Task<void> workerIdle() { return _c._workerIdle(); }
    int& workerJobs() { return _c._workerJobs; }
    // Queues `work` on the controller's one worker thread, behind what is queued already.
    QCoro::Task<void> offThread(std::function<void()> work) { return _c._offThread(std::move(work)); }

private:
    AppController& _c;
};

inline AppControllerTestAccess probe(AppController& controller) {
    return AppControllerTestAccess(controller);
}
inline AppControllerTestAccess probe(AppController* controller) {
    return AppControllerTestAccess(*controller);
}
inline AppControllerTestAccess probe(const std::unique_ptr<AppController>& controller) {
    return AppControllerTestAccess(*controller);
}
