/*
 * Keeps the main window's last reported state in one process-wide object and signals listeners
 * only on real changes.
 */
#include "platform/app_lifecycle.h"

AppLifecycle::AppLifecycle(QObject* parent)
    : QObject(parent) {}

AppLifecycle& AppLifecycle::instance() {
    static AppLifecycle* lifecycle = new AppLifecycle();
    return *lifecycle;
}

void AppLifecycle::setState(State value) {
    if (value == _state)
        return;
    _state = value;
    emit stateChanged(value);
}
