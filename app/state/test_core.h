#pragma once

#include <QObject>
#include <QString>
#include <QTimer>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

#include "profile/profile_patcher.h"

class ClashApi;
class CoreManager;

// The short-lived core that answers delay tests while no connection runs. It serves only the REST
// controller (no proxy port, no TUN), is reused while it would be built the same and still answers,
// and stops once it has sat idle for a while.
class TestCore : public QObject {
    Q_OBJECT
public:
    // What a start needs from the owner, as things stand when the test asks.
    struct Request {
        // The test profile with the given controller port.
        std::function<PatchedProfile(int port)> build;
        // The controller port in use (read after any wait); a new core gets a fresh one from `pickPort`.
        std::function<int()> port;
        std::function<QCoro::Task<int>()> pickPort;
        // Called past every wait: throws when the owner no longer wants a test core (a connect took
        // over, the owner is gone).
        std::function<void()> stillWanted;
        // A new core is about to start from `built` on `port`: the owner takes its lists and port.
        std::function<void(const PatchedProfile& built, int port)> onBuilt;
        QString profilePath; // where the new core's profile is written
        QString corePath;
        QString dataDir;
    };

    TestCore(std::function<CoreManager&()> core, std::chrono::milliseconds idle, QObject* parent = nullptr);

    // The running test core's client; none while there is none.
    const std::shared_ptr<ClashApi>& client() const { return _client; }
    // A start is under way.
    bool starting() const { return _starting; }

    // The running core when it was built from what `request` builds now and still answers, else a
    // new one. One start at a time: a request that arrives meanwhile waits for it, then reuses its core.
    // Start failures propagate; a write failure as "runtime-test.yaml: <reason>".
    QCoro::Task<std::shared_ptr<ClashApi>> serve(Request request);
    // A test is starting: an idle stop scheduled by an earlier test must not end the core under it.
    void holdStop();
    // The core is stopped once it has sat idle for the idle time (nothing when none runs).
    void scheduleStop();
    // Stops the core now: the one being started, or the very core its client talks to.
    QCoro::Task<void> stop();

signals:
    // A start has ended, started or not.
    void settled();

private:
    std::function<CoreManager&()> _core;
    std::chrono::milliseconds _idle;
    std::shared_ptr<ClashApi> _client;
    std::optional<std::string> _profileText; // what the running core was built from
    std::unique_ptr<QTimer> _stopTimer;
    bool _starting = false;
    quint64 _startId = 0; // which start is the current one
    quint64 _run = 0;     // the core manager's run of the test core
};
