#pragma once

#include <QObject>
#include <functional>

class QWidget;

// Whether a page of the shell is the one on screen. The shell attaches one to each page's host
// widget; a page asks for the nearest one above it and pauses its periodic work while it is false.
// Changes are reported only when the value changes.
class PageActive : public QObject {
    Q_OBJECT
public:
    explicit PageActive(QWidget* host, bool active = false);

    bool active() const { return _active; }
    void setActive(bool active);

    // The nearest PageActive at or above `context`; null when there is none.
    static PageActive* nearest(const QWidget* context);
    // `active` of the nearest PageActive, true when there is none.
    static bool read(const QWidget* context);
    // The same value; `onChange` is called (while `context` lives) whenever it changes later.
    static bool of(QWidget* context, std::function<void(bool)> onChange);

signals:
    void activeChanged(bool active);

private:
    bool _active;
};
