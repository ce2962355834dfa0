#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <optional>
#include <qcoro/qcorotask.h>

#include "panel/login_result.h"
#include "panel/session.h"

class Clock;
struct Settings;

// The signed-in account as the panel knows it, its session and plan, and the panel steps that make
// and keep them: the API base chosen at start-up, sign-in, the stored session restored and checked,
// the plan and subscription URL fetched again, sign-out. What a sign-in means for the rest of the
// client (the account's own files, the lists, listeners) is the owner's, told through `signedIn`.
class AccountSession : public QObject {
    Q_OBJECT
public:
    // A cached API zone younger than this is used without a probe.
    static constexpr qint64 apiZoneMaxAgeMs = 24LL * 60 * 60 * 1000;

    struct Hooks {
        // The settings the API zone is kept in.
        std::function<const Settings&()> settings;
        // The zone (its host, when it was found) stored in the settings and saved; an empty host
        // forgets it.
        std::function<QCoro::Task<void>(QString host, qint64 at)> saveZone;
        // A sign-in completed: the session and plan are in place.
        std::function<void()> signedIn;
    };

    AccountSession(Hooks hooks, Clock& clock, QObject* parent = nullptr);

    const std::optional<Session>& session() const { return _session; }
    const std::optional<PlanInfo>& plan() const { return _plan; }

    // Start-up choice of the panel base: a cached zone younger than a day, else a probe.
    QCoro::Task<void> selectApiBase();
    // Start-up: the stored session (none on any failure).
    QCoro::Task<void> restore();
    // Start-up, with a session: plan and subscription URL refreshed, device trusted; a session the
    // panel rejects is erased, any other failure keeps it.
    QCoro::Task<void> check();

    // A challenge when the panel wants a code, none when signed in. Errors propagate.
    QCoro::Task<std::optional<LoginChallenge>> login(QString email, QString password);
    QCoro::Task<std::optional<LoginChallenge>> verify(LoginChallenge challenge, QString code);
    std::optional<LoginChallenge> apply(LoginResult result);

    // The signed-in account's plan and subscription URL fetched again and saved with its session;
    // returns the URL. None when nobody, or another account, is signed in by the time the panel
    // answers. The panel's errors propagate.
    QCoro::Task<std::optional<QString>> renew();
    // The stored session erased, then the session and plan forgotten.
    QCoro::Task<void> signOut();

private:
    // Tests put a session or plan in place as a sign-in would.
    friend class AppControllerTestAccess;

    // The panel's answer to a sign-in step, applied once it comes.
    QCoro::Task<std::optional<LoginChallenge>> _applyAnswer(QCoro::Task<LoginResult> answer);
    void _forget();

    Hooks _hooks;
    Clock& _clock;
    std::optional<Session> _session;
    std::optional<PlanInfo> _plan;
};
