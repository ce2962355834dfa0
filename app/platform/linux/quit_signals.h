#pragma once

#include <QObject>

class QSocketNotifier;

// Turns SIGTERM, SIGINT and SIGHUP into a Qt signal on the event loop, so a logout, a shutdown or
// Ctrl+C runs the orderly quit (system proxy restored, core stopped). The signal handler itself
// only writes one byte to a pipe; everything else happens on the event loop. One per process.
class QuitSignals : public QObject {
    Q_OBJECT
public:
    explicit QuitSignals(QObject* parent = nullptr);
    ~QuitSignals() override;

    // False when the pipe or the handlers could not be set up.
    bool installed() const { return _notifier != nullptr; }

signals:
    // One of the signals arrived (its number).
    void quitRequested(int signal);

private:
    void _drain();
    QSocketNotifier* _notifier = nullptr;
};
