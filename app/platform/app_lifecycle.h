#pragma once

#include <QObject>

// What the main window reports about itself: visible and active, visible behind another window, or
// hidden (in the tray or minimised). Services below the UI may not include it, so they learn about
// the window here; the UI sets the state, tests set it by hand.
class AppLifecycle : public QObject {
    Q_OBJECT
public:
    enum class State {
        unknown,  // nothing reported yet
        resumed,  // visible, not minimised, active
        inactive, // visible, but another window has the focus
        hidden,   // hidden or minimised
    };

    explicit AppLifecycle(QObject* parent = nullptr);

    // The application's one instance, which the main window updates.
    static AppLifecycle& instance();

    State state() const { return _state; }
    // Emits stateChanged() when the state differs from the current one.
    void setState(State value);
    // True while the window is in the foreground, or while nothing is known about it.
    bool inForeground() const { return _state == State::unknown || _state == State::resumed; }

signals:
    void stateChanged(AppLifecycle::State state);

private:
    State _state = State::unknown;
};
