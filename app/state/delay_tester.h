#pragma once

#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

class ClashApi;
class DelayRun;
class TestCore;

// The delay readings of the nodes and the runs that gather them: one node at a time, the nodes
// page's run (one at a time, with its progress, cancellable) and a group's run, eight requests in
// flight each. A reading counts only while the core it came through is still the one in use.
// Listeners hear of a run's readings and progress in batches, at most every announce interval.
class DelayTester : public QObject {
    Q_OBJECT
public:
    // What the tester needs from its owner, asked each time as things stand then.
    struct Hooks {
        // The client to test through, its core made ready when needed; failures propagate.
        std::function<QCoro::Task<std::shared_ptr<ClashApi>>()> clientForTest;
        // The client of the core running now (none without one); a reading that came through
        // another client is dropped.
        std::function<std::shared_ptr<ClashApi>()> clientInUse;
        // The main group's name, and a group's members (each once).
        std::function<QString()> mainGroup;
        std::function<QStringList(const QString& group)> groupMembers;
        // The readings changed.
        std::function<void()> readingsChanged;
        // The nodes page's run started, moved on or ended.
        std::function<void()> progressChanged;
    };
    struct Progress {
        qsizetype done = 0; // measurements finished, with a reading or without
        qsizetype total = 0;
        bool running = false;
    };

    // `testCore` is held from stopping while a run goes on, and its idle stop scheduled after.
    DelayTester(Hooks hooks, TestCore& testCore, std::chrono::milliseconds announceInterval,
                QObject* parent = nullptr);
    ~DelayTester() override;

    // Node name -> milliseconds, for the nodes whose last measurement gave a reading.
    const QMap<QString, int>& readings() const { return _readings; }
    std::optional<int> delayOf(const QString& name) const;

    // One node; its old reading goes when the new measurement gives none. The core's errors propagate.
    QCoro::Task<void> testNode(QString name);
    // The nodes page's run: `names`, else the main group's members. It ends the one under way.
    QCoro::Task<void> testAll(std::optional<QStringList> names);
    QCoro::Task<void> testGroup(QString group);
    // The nodes page's run, under way or the last one; none before the first or after a reset.
    std::optional<Progress> progress() const;
    void cancel();

    // The readings dropped (the account or its subscription went); a run under way goes on.
    void reset();
    // After the subscription changed: a reading whose node was renamed (a tag changed) follows it.
    void followRenames(const QStringList& nodes);
    // The test core's idle stop, unless a run still needs it.
    void scheduleTestCoreStop();

private:
    // Tests put readings in place as a measurement would.
    friend class AppControllerTestAccess;

    // Measures the run's nodes through `client` with up to eight workers; returns when the run ends.
    QCoro::Task<void> _run(std::shared_ptr<ClashApi> client, std::shared_ptr<DelayRun> run);
    QCoro::Task<void> _worker(std::shared_ptr<ClashApi> client, std::shared_ptr<DelayRun> run);
    // A group's members without the core's built-in exits, which have no delay to measure.
    QStringList _measurable(const QStringList& members) const;
    // A run's measurement finished: listeners hear of it with the next announcement.
    void _measured(bool readingsChanged);
    // Tells listeners of the readings and progress gathered since the last announcement.
    void _announce();

    Hooks _hooks;
    TestCore& _testCore;
    QMap<QString, int> _readings;
    // The nodes page's run: the one under way, or the last one (see progress).
    std::shared_ptr<DelayRun> _pageRun;
    quint64 _pageRunStart = 0; // which call of testAll may start its run
    int _runsActive = 0;
    QTimer _announceTimer;
    bool _unannounced = false;
};
