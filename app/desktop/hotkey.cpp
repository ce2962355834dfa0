/*
 * Checks, stores, shows and maps a global key combination. fromJson upper-cases the key and checks
 * it against isValidKey. It accepts only flags that are JSON true and needs Ctrl, Alt or Win.
 * toJson writes the same fields back. virtualKey and modifierFlags give the Windows codes, and
 * qHash covers the same fields that == compares.
 */
#include "desktop/hotkey.h"

#include <QRegularExpression>
#include <QStringList>

bool Hotkey::isValidKey(const QString& text) {
    // The whole text: "$" would also let a final line feed through.
    static const QRegularExpression re(
        QRegularExpression::anchoredPattern(QStringLiteral("[A-Z0-9]|F([1-9]|1[0-2])")));
    return re.match(text).hasMatch();
}

std::optional<Hotkey> Hotkey::fromJson(const nlohmann::ordered_json& value) {
    if (!value.is_object())
        return std::nullopt;
    Hotkey hotkey;
    const auto key = value.find("key");
    if (key != value.end() && !key->is_null()) {
        // A key that is not a string, such as the number 5, is taken from its JSON text "5" and so
        // passes as a digit key.
        const std::string text = key->is_string() ? key->get<std::string>() : key->dump();
        hotkey.key = QString::fromStdString(text).toUpper();
    }
    if (!isValidKey(hotkey.key))
        return std::nullopt;
    const auto flag = [&](const char* name) {
        const auto it = value.find(name);
        // Only a real boolean true counts, so "true" as a string or 1 reads as false.
        return it != value.end() && it->is_boolean() && it->get<bool>();
    };
    hotkey.ctrl = flag("ctrl");
    hotkey.alt = flag("alt");
    hotkey.shift = flag("shift");
    hotkey.win = flag("win");
    // Shift alone is not enough; one of Ctrl, Alt or Win is required.
    if (!hotkey.ctrl && !hotkey.alt && !hotkey.win)
        return std::nullopt;
    return hotkey;
}

nlohmann::ordered_json Hotkey::toJson() const {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["key"] = key.toStdString();
    out["ctrl"] = ctrl;
    out["alt"] = alt;
    out["shift"] = shift;
    out["win"] = win;
    return out;
}

QString Hotkey::label() const {
    QStringList parts;
    if (ctrl)
        parts << QStringLiteral("Ctrl");
    if (alt)
        parts << QStringLiteral("Alt");
    if (shift)
        parts << QStringLiteral("Shift");
    if (win)
        parts << QStringLiteral("Win");
    parts << key;
    return parts.join(QStringLiteral(" + "));
}

int Hotkey::virtualKey() const {
    // "F5" gives 111 + 5 = 116. A lone "F" is the letter F, 70, and other keys are their character
    // codes, such as "K" giving 75.
    if (key.size() >= 2 && key.startsWith(u'F'))
        return 111 + key.mid(1).toInt();
    return key.isEmpty() ? 0 : key.at(0).unicode();
}

int Hotkey::modifierFlags() const {
    return (alt ? 1 : 0) | (ctrl ? 2 : 0) | (shift ? 4 : 0) | (win ? 8 : 0);
}

size_t qHash(const Hotkey& hotkey, size_t seed) noexcept {
    return qHashMulti(seed, hotkey.key, hotkey.ctrl, hotkey.alt, hotkey.shift, hotkey.win);
}
