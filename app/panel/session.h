#pragma once

#include <QSet>
#include <QString>
#include <nlohmann/json.hpp>
#include <optional>

// The signed-in account: what the client keeps between runs (in the secure store).
struct Session {
    QString email;        // as typed at sign-in; "" when the stored record lacks it
    QString authData;     // authorization value issued by the panel (a secret)
    QString subscribeUrl; // absolute URL of the subscription profile (a secret)

    // {"email", "auth_data", "subscribe_url"}, in this order.
    QByteArray toJson() const;
    // None when the text is not a JSON object or lacks the authorization value or the URL.
    static std::optional<Session> fromJson(const QByteArray& text);
};

// Plan figures shown on the home and account screens.
struct PlanInfo {
    qint64 uploaded = 0;
    qint64 downloaded = 0;
    qint64 transferEnable = 0;
    std::optional<qint64> expiredAt; // Unix seconds; none = unlimited
    std::optional<QString> planName;

    // From the "data" object of the subscription answer; numbers are read leniently.
    static PlanInfo fromData(const nlohmann::ordered_json& data);
    // An integer as it is, another number truncated toward zero, a decimal text parsed; else 0.
    static qint64 _toInt(const nlohmann::ordered_json& value);
};

// This installation as the panel knows it: a permanent random id and the accounts for which the
// panel has been told to trust the device.
struct DeviceIdentity {
    QString id; // 64 lower-case hex digits
    QSet<QString> trustedFor;

    // {"id", "trustedFor"}, in this order.
    QByteArray toJson() const;
    // None unless the text is an object whose "id" is 64 lower-case hex digits.
    static std::optional<DeviceIdentity> fromJson(const QByteArray& text);
    // A fresh identity from the secure random source.
    static DeviceIdentity generate();
    // 8 hex digits: FNV-1a (32 bit) of the trimmed, lower-cased e-mail in UTF-8.
    static QString accountKey(const QString& email);
};

// A JSON value as text: a string as it is, null as "", anything else in its JSON form.
QString panelJsonText(const nlohmann::ordered_json& value);
