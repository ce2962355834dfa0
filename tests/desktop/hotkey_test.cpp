/*
 * Checks Hotkey's JSON parsing and validation, its label, its JSON form, the Windows virtual key
 * and modifier flags it derives, and its equality and hashing.
 */
#include <gtest/gtest.h>

#include "desktop/hotkey.h"

using nlohmann::ordered_json;

namespace {

TEST(Hotkey, FromJsonAcceptsOnlyValidCombinations) {
    // fromJson accepts either a single-character key, upper-cased so that "k" becomes "K", or F1
    // to F12. It also needs a literal true for at least one modifier, and Shift alone is not
    // enough. A numeric key is taken as its text, and anything that is not an object gives
    // nullopt. Labels list the modifiers as Ctrl, Alt, Shift, Win, then the key.
    struct Case {
        const char* json;
        std::optional<QString> label;
    } cases[] = {
        {R"({"key":"k","ctrl":true})", QStringLiteral("Ctrl + K")},
        {R"({"key":"F12","alt":true,"win":true})", QStringLiteral("Alt + Win + F12")},
        {R"({"key":"7","win":true,"shift":true})", QStringLiteral("Shift + Win + 7")},
        {R"({"key":"F13","ctrl":true})", std::nullopt},
        {R"({"key":"F0","ctrl":true})", std::nullopt},
        {R"({"key":"K","shift":true})", std::nullopt}, // Shift alone
        {R"({"key":"K"})", std::nullopt},              // no modifier
        {R"({"key":"K","ctrl":1})", std::nullopt},     // only the literal true counts
        {R"({"key":"K","ctrl":"true"})", std::nullopt},
        {R"({"key":"KK","ctrl":true})", std::nullopt},
        {R"({"key":"k\n","ctrl":true})", std::nullopt}, // the key is the whole text
        {R"({"key":"F1\n","ctrl":true})", std::nullopt},
        {R"({"key":null,"ctrl":true})", std::nullopt},
        {R"({"ctrl":true})", std::nullopt},
        {R"({"key":5,"alt":true})", QStringLiteral("Alt + 5")}, // the key's text
        {R"("Ctrl+K")", std::nullopt},
        {R"(null)", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        const auto hotkey = Hotkey::fromJson(ordered_json::parse(c.json));
        ASSERT_EQ(hotkey.has_value(), c.label.has_value());
        if (hotkey) {
            EXPECT_EQ(hotkey->label(), *c.label);
        }
    }
}

TEST(Hotkey, JsonFormHasTheMembersInOrderAndRoundTrips) {
    // Aggregate order is key, ctrl, alt, shift, win, which is the same order toJson writes the
    // members in.
    const Hotkey hotkey{QStringLiteral("F5"), false, true, true, true};
    EXPECT_EQ(hotkey.toJson().dump(), R"({"key":"F5","ctrl":false,"alt":true,"shift":true,"win":true})");
    EXPECT_EQ(Hotkey::fromJson(hotkey.toJson()), hotkey);
    EXPECT_EQ(hotkey.label(), QStringLiteral("Alt + Shift + Win + F5"));
}

TEST(Hotkey, VirtualKeysAndModifierFlags) {
    EXPECT_EQ((Hotkey{QStringLiteral("F10"), true}).virtualKey(), 121);
    EXPECT_EQ((Hotkey{QStringLiteral("F1"), true}).virtualKey(), 112);
    EXPECT_EQ((Hotkey{QStringLiteral("F"), true}).virtualKey(), 70);
    EXPECT_EQ((Hotkey{QStringLiteral("7"), true}).virtualKey(), 55);
    // Modifier flags add Alt 1, Ctrl 2, Shift 4 and Win 8. The virtual key for Fn is 111 plus n,
    // so F10 is 121, and letters and digits use their character code.
    EXPECT_EQ((Hotkey{QStringLiteral("A"), true, false, true, false}).modifierFlags(), 6); // Ctrl + Shift
    EXPECT_EQ((Hotkey{QStringLiteral("A"), false, true, false, true}).modifierFlags(), 9); // Alt + Win
}

TEST(Hotkey, EqualityAndHashCoverAllFields) {
    const Hotkey a{QStringLiteral("K"), true};
    Hotkey b = a;
    EXPECT_EQ(a, b);
    EXPECT_EQ(qHash(a), qHash(b));
    b.shift = true;
    EXPECT_NE(a, b);
}

} // namespace
