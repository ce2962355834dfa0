#pragma once

#include <memory>

#include "state/app_controller.h"
#include "state/connection_lifecycle.h"
#include "state/delay_tester.h"
#include "state/test_core.h"

// The one door tests use to run a controller's start-up steps one by one and to put it in the
// states a start-up, a sign-in or a running connection would leave (settings read, a session, the
// lists, a core's values), without running them. Nothing changed here is saved or announced: a test
// whose views must hear of it calls notifyListeners() itself.
class AppControllerTestAccess {
public:
    explicit AppControllerTestAccess(AppController& controller)
        : _c(controller) {}

    Settings& settings() { return _c._settings; }
    ConnectionSnapshot& active() { return _c._connection->_active; }
    AccountLists& lists() { return _c._lists; }
    std::optional<int>& runningMixedPort() { return _c._connection->_runningMixedPort; }
    std::optional<Session>& session() { return _c._account->_session; }
    std::optional<PlanInfo>& plan() { return _c._account->_plan; }
    VpnState& state() { return _c._connection->_state; }
    std::shared_ptr<ClashApi>& api() { return _c._connection->_api; }
    QString& controllerSecret() { return _c._connection->_controllerSecret; }
    std::optional<QString>& lastError() { return _c._connection->_lastError; }
    std::optional<QString>& lastErrorDetail() { return _c._connection->_lastErrorDetail; }
    bool& lastErrorEndedConnection() { return _c._connection->_lastErrorEndedConnection; }
    QStringList& nodes() { return _c._nodes; }
    QList<GroupInfo>& proxyGroups() { return _c._proxyGroups; }
    QString& mainGroup() { return _c._mainGroup; }
    QMap<QString, QString>& groupNow() { return _c._groupNow; }
    QMap<QString, int>& delays() { return _c._delayTester->_readings; }

    void setDataDir(const QString& path) { _c._setDataDir(path); }
    QCoro::Task<void> loadSettings() { return _c._loadSettings(); }
    QCoro::Task<void> saveSettings() { return _c._saveSettings(); }
    void syncPanelLanguage() { _c._syncPanelLanguage(); }
    QCoro::Task<void> selectApiBase() { return _c._account->selectApiBase(); }
    QCoro::Task<void> restoreSession() { return _c._account->restore(); }
    QCoro::Task<void> refreshSession() { return _c._account->check(); }
    std::optional<LoginChallenge> applyLogin(LoginResult result) {
        return _c._account->apply(std::move(result));
    }
    void createStatsStore() { _c._createStatsStore(); }
    void loadNodesFromCache() { _c._loadNodesFromCache(); }
    int& cacheParses() { return _c._cacheParses; }
    void installCoreExitHandler() { _c._connection->watchCoreExits(); }
    bool testCoreStarting() const { return _c._testCore->starting(); }
    QCoro::Task<void> rotateControllerSecret() { return _c._connection->rotateControllerSecret(); }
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
