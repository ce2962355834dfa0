#pragma once

#include <optional>

#include "platform/errors.h"

// A failure of a panel call, with the readable message built from the answer (or the transport
// failure) and the HTTP status when there was one.
class ApiException : public KarviException {
public:
    explicit ApiException(QString message, std::optional<int> statusCode = std::nullopt,
                          bool ticketConsumed = false)
        : KarviException(std::move(message))
        , statusCode(statusCode)
        , ticketConsumed(ticketConsumed) {}

    std::optional<int> statusCode;
    // A verification code was accepted but the sign-in could not be completed afterwards.
    bool ticketConsumed = false;

    // "[status] message", or the message alone without a status.
    QString toString() const;
    // The panel refuses the authorization value: 401, or 403 unless the body is an HTML page of an
    // intermediary.
    bool isUnauthorized() const;
    // The verification challenge is over: used up, rate limited, or the ticket is gone.
    bool endsChallenge() const;
    // The ticket itself can no longer be used.
    bool ticketDead() const;
};

// The account must finish setting up two-step verification on the website first.
class TwoFactorSetupRequired : public KarviException {
public:
    TwoFactorSetupRequired()
        : KarviException(QStringLiteral("two-step verification setup required")) {}
};
