#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <optional>

// One run of delay tests: the nodes to measure, handed to the workers one at a time; how many
// measurements have finished; and its end, when the last worker stops or when it is cancelled,
// whichever comes first. A cancelled run hands out nothing more, but requests already sent may still
// finish after it ended.
class DelayRun : public QObject {
    Q_OBJECT
public:
    explicit DelayRun(QStringList members, QObject* parent = nullptr);

    const QStringList& members() const { return _members; }
    qsizetype total() const { return _members.size(); }
    // Measurements finished before the run ended (with a reading or without).
    qsizetype done() const { return _done; }
    bool ended() const { return _ended; }

    // The next node to measure; none once every node has been handed out or the run has ended.
    std::optional<QString> take();
    // A measurement has finished; not counted once the run has ended.
    void measured();
    // A worker starts taking nodes, or has stopped: the last one to stop ends the run. A run that
    // never gets a worker (no nodes) is ended by `finishIfIdle`.
    void workerStarted() { ++_workers; }
    void workerStopped();
    void finishIfIdle();
    // Hands out nothing more and ends the run now.
    void cancel();

signals:
    void finished();

private:
    void _end();

    QStringList _members;
    qsizetype _next = 0;
    qsizetype _done = 0;
    int _workers = 0;
    bool _ended = false;
};
