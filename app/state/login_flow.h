#pragma once

#include <QObject>
#include <QString>
#include <QTimer>
#include <exception>
#include <optional>
#include <qcoro/qcorotask.h>

#include "panel/login_result.h"

class AppController;
class ApiException;
class Clock;

// The state behind the sign-in screen: which step is shown, whether an operation runs, the
// recovery-code switch and the resend countdown. Every change ends with changed() (none after
// dispose()). Operations return the error text to show, or none.
class LoginFlow : public QObject {
    Q_OBJECT
public:
    explicit LoginFlow(AppController& controller, Clock* clock = nullptr, QObject* parent = nullptr);
    ~LoginFlow() override;

    AppController& controller;
    std::optional<LoginChallenge> challenge; // none: the password step
    bool busy = false;
    bool useRecovery = false;
    int resendIn = 0; // seconds until another e-mail code may be asked for

    void dispose();
    bool disposed() const { return _disposed; }

    QCoro::Task<std::optional<QString>> submitPassword(QString email, QString password);
    QCoro::Task<std::optional<QString>> submitCode(QString code);
    QCoro::Task<std::optional<QString>> resend();
    void toggleRecovery();
    void back();

    // The code step shows the six-digit input (rather than the free recovery-code input).
    bool usesNumericInput() const;
    // Whether the six-digit input holds a complete code (the screen then submits by itself).
    bool isComplete(const QString& code) const;
    // The text shown for a failure, in the UI language.
    QString errorText(std::exception_ptr error) const;

    // One step of the countdown (normally run by its 500 ms timer).
    void _tick();
    bool _countdownRunning() const { return _timer.isActive(); }

signals:
    void changed();

private:
    using EndsOn = bool (*)(const ApiException&);
    // The start and the end of every operation: the busy flag, and on failure leaving the code
    // step when `endsOn` says the challenge is over, then the error text.
    void _begin();
    std::optional<QString> _finish(std::exception_ptr failure, EndsOn endsOn);
    void _enter(std::optional<LoginChallenge> next);
    void _countdown(int seconds);
    void _notify();

    Clock* _clock;
    QTimer _timer;
    qint64 _deadlineMs = 0;
    bool _disposed = false;
};
