/*
 * Converts the panel's stored session and device identity to and from JSON text, and reads plan
 * figures out of a panel answer. Reading is lenient: a malformed session or identity yields
 * nullopt instead of throwing, and a number that cannot be read becomes 0. The device id is 32
 * random bytes written as 64 lowercase hex digits, which is exactly the form fromJson accepts.
 */
#include "panel/session.h"

#include <QRandomGenerator>
#include <QRegularExpression>
#include <cmath>
#include <limits>

#include "platform/json_reader.h"

using nlohmann::ordered_json;

QString panelJsonText(const ordered_json& value) {
    return JsonReader::textOf(value);
}

namespace {
// An absent key gives an empty string, which fromJson then treats as a missing field.
QString member(const ordered_json& object, const char* key) {
    const auto it = object.find(key);
    return it == object.end() ? QString() : panelJsonText(*it);
}
} // namespace

QByteArray Session::toJson() const {
    ordered_json out = ordered_json::object();
    out["email"] = email.toStdString();
    out["auth_data"] = authData.toStdString();
    out["subscribe_url"] = subscribeUrl.toStdString();
    return QByteArray::fromStdString(out.dump());
}

// Rejects text that is not a JSON object and any session without auth_data or subscribe_url; an
// empty email is accepted.
std::optional<Session> Session::fromJson(const QByteArray& text) {
    const auto object = JsonReader::parseObject(text);
    if (!object)
        return std::nullopt;
    Session session{member(*object, "email"), member(*object, "auth_data"), member(*object, "subscribe_url")};
    if (session.authData.isEmpty() || session.subscribeUrl.isEmpty())
        return std::nullopt;
    return session;
}

// Integers are taken as they are, except that an unsigned value above the qint64 maximum is
// clamped to it. Floats are truncated toward zero (3.9 gives 3, -3.9 gives -3); non-finite values
// give 0. Floats beyond ±9.2e18, just inside the qint64 range, are clamped so the cast cannot
// overflow. Strings are trimmed and parsed as decimal (" 42 " gives 42, "4.5" gives 0). Booleans,
// null, arrays and objects give 0.
qint64 PlanInfo::_toInt(const ordered_json& value) {
    if (value.is_number_integer()) {
        if (value.is_number_unsigned() &&
            value.get<std::uint64_t>() > std::uint64_t(std::numeric_limits<qint64>::max()))
            return std::numeric_limits<qint64>::max();
        return value.get<qint64>();
    }
    if (value.is_number_float()) {
        const double number = std::trunc(value.get<double>());
        if (!std::isfinite(number))
            return 0;
        if (number >= 9.2e18 || number <= -9.2e18)
            return number > 0 ? std::numeric_limits<qint64>::max() : std::numeric_limits<qint64>::min();
        return static_cast<qint64>(number);
    }
    if (value.is_string()) {
        bool ok = false;
        const qint64 parsed = QString::fromStdString(value.get<std::string>()).trimmed().toLongLong(&ok, 10);
        return ok ? parsed : 0;
    }
    return 0;
}

PlanInfo PlanInfo::fromData(const ordered_json& data) {
    PlanInfo plan;
    if (!data.is_object())
        return plan;
    const auto number = [&](const char* key) {
        const auto it = data.find(key);
        return it == data.end() ? qint64(0) : _toInt(*it);
    };
    plan.uploaded = number("u");
    plan.downloaded = number("d");
    plan.transferEnable = number("transfer_enable");
    // expiredAt is assigned only when the key is present and not null, so an absent or null date
    // leaves the field at its default.
    const auto expired = data.find("expired_at");
    if (expired != data.end() && !expired->is_null())
        plan.expiredAt = _toInt(*expired);
    const auto planObject = data.find("plan");
    if (planObject != data.end() && planObject->is_object()) {
        const auto name = planObject->find("name");
        if (name != planObject->end() && !name->is_null())
            plan.planName = panelJsonText(*name);
    }
    return plan;
}

QByteArray DeviceIdentity::toJson() const {
    ordered_json out = ordered_json::object();
    out["id"] = id.toStdString();
    QStringList keys(trustedFor.begin(), trustedFor.end());
    keys.sort(); // a set has no order; sorting keeps the stored text stable
    ordered_json list = ordered_json::array();
    for (const auto& key : keys)
        list.push_back(key.toStdString());
    out["trustedFor"] = std::move(list);
    return QByteArray::fromStdString(out.dump());
}

std::optional<DeviceIdentity> DeviceIdentity::fromJson(const QByteArray& text) {
    const auto object = JsonReader::parseObject(text);
    if (!object)
        return std::nullopt;
    // The id must be exactly 64 lowercase hex digits; an uppercase or shorter id rejects the whole
    // identity. Elements of trustedFor are converted to text, and a trustedFor that is not an
    // array is ignored.
    static const QRegularExpression idPattern(
        QRegularExpression::anchoredPattern(QStringLiteral("[0-9a-f]{64}")));
    DeviceIdentity identity;
    identity.id = member(*object, "id");
    if (!idPattern.match(identity.id).hasMatch())
        return std::nullopt;
    const auto trusted = object->find("trustedFor");
    if (trusted != object->end() && trusted->is_array())
        for (const auto& element : *trusted)
            identity.trustedFor.insert(panelJsonText(element));
    return identity;
}

DeviceIdentity DeviceIdentity::generate() {
    // QRandomGenerator::system() draws from the operating system's secure source.
    QByteArray bytes(32, Qt::Uninitialized);
    // 32 bytes are filled as 8 words of 32 bits, and toHex writes them as 64 lowercase digits.
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(bytes.data()), bytes.size() / 4);
    return DeviceIdentity{QString::fromLatin1(bytes.toHex()), {}};
}

QString DeviceIdentity::accountKey(const QString& email) {
    const QByteArray bytes = email.trimmed().toLower().toUtf8();
    quint32 hash = 0x811C9DC5u;
    for (const char byte : bytes) {
        hash ^= static_cast<quint8>(byte);
        hash *= 16777619u;
    }
    return QStringLiteral("%1").arg(hash, 8, 16, QLatin1Char('0'));
}
