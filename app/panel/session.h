#pragma once

#include <QString>
#include <optional>

// The signed-in account: what the client keeps between runs (in the secure store).
struct Session {
    QString email;        // as typed at sign-in; "" when the stored record lacks it
    QString authData;     // authorization value issued by the panel (a secret)
    QString subscribeUrl; // absolute URL of the subscription profile (a secret)
};

// Plan figures shown on the home and account screens.
struct PlanInfo {
    qint64 uploaded = 0;
    qint64 downloaded = 0;
    qint64 transferEnable = 0;
    std::optional<qint64> expiredAt; // Unix seconds; none = unlimited
    std::optional<QString> planName;
};
