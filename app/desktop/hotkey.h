#pragma once

#include <QHashFunctions>
#include <QString>
#include <nlohmann/json.hpp>
#include <optional>

// A global connect/disconnect key combination: one letter, digit or F1-F12 with modifiers.
struct Hotkey {
    QString key; // "A"-"Z", "0"-"9" or "F1"-"F12"
    bool ctrl = false;
    bool alt = false;
    bool shift = false;
    bool win = false;

    // The key pattern, case-sensitive (callers upper-case first).
    static bool isValidKey(const QString& text);
    // The stored form; none for anything that is not a valid combination.
    static std::optional<Hotkey> fromJson(const nlohmann::ordered_json& value);
    // {"key", "ctrl", "alt", "shift", "win"} in this order.
    nlohmann::ordered_json toJson() const;
    // "Ctrl + Alt + K": modifiers in the order Ctrl, Alt, Shift, Win, then the key.
    QString label() const;
    // The Windows virtual-key code of the key.
    int virtualKey() const;
    // The Windows modifier flags: Alt 1, Ctrl 2, Shift 4, Win 8.
    int modifierFlags() const;

    bool operator==(const Hotkey&) const = default;
};

size_t qHash(const Hotkey& hotkey, size_t seed = 0) noexcept;
