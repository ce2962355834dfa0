#pragma once

#include <QString>
#include <variant>

#include "panel/session.h"

enum class ChallengeKind {
    twoFactor, // authenticator or recovery code
    emailCode, // code e-mailed to verify this device
};

// The panel wants a code before it signs the user in.
struct LoginChallenge {
    ChallengeKind kind = ChallengeKind::twoFactor;
    QString email;       // as typed, kept to complete the session
    QString ticket;      // opaque, never empty
    QString sentTo;      // where the e-mail code went; empty for twoFactor
    int resendAfter = 0; // seconds before another e-mail code may be asked for; 0 for twoFactor
};

// Signed in.
struct LoginDone {
    Session session;
    PlanInfo plan;
};

using LoginResult = std::variant<LoginChallenge, LoginDone>;
