#pragma once

#include <QObject>

// A cancellation handle for a long operation (a download): whoever holds it may cancel, and the
// operation connects to `cancelled` to stop at once. Cancelling twice does nothing more.
class CancelToken : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    bool isCancelled() const { return _cancelled; }
    void cancel() {
        if (_cancelled)
            return;
        _cancelled = true;
        emit cancelled();
    }

signals:
    void cancelled();

private:
    bool _cancelled = false;
};
