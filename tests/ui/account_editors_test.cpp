// The account page's pure helpers: a hotkey from a key press, and which addresses the LAN line
// offers to other devices.
#include <QKeyEvent>
#include <QTest>
#include <gtest/gtest.h>

#include "state/app_strings.h"
#include "ui/account/account_editors.h"

namespace {

// Calls hotkeyFromKeyEvent, lanAddressEntries, LanAddresses and PortBox directly. Each test builds
// its input in memory, feeds it in through plain calls or synthetic key events, and compares the
// resulting text or emitted value against fixed expectations.
TEST(HotkeyFromKeyEvent, TakesLettersDigitsAndFunctionKeysWithTheHeldModifiers) {
    // A null label means the press must give no hotkey, so one table covers both accepted and
    // rejected keys.
    struct Case {
        int key;
        Qt::KeyboardModifiers modifiers;
        const char* label; // null: no hotkey
    };
    const Case cases[] = {
        {Qt::Key_K, Qt::ControlModifier | Qt::AltModifier, "Ctrl + Alt + K"},
        {Qt::Key_7, Qt::MetaModifier | Qt::ShiftModifier, "Shift + Win + 7"},
        {Qt::Key_F12, Qt::AltModifier, "Alt + F12"},
        {Qt::Key_F5, Qt::NoModifier, "F5"}, // the box, not this function, asks for a modifier
        {Qt::Key_Control, Qt::ControlModifier, nullptr},
        {Qt::Key_Shift, Qt::ShiftModifier, nullptr},
        {Qt::Key_F13, Qt::ControlModifier, nullptr},
        {Qt::Key_Space, Qt::ControlModifier, nullptr},
        {Qt::Key_Exclam, Qt::ControlModifier | Qt::ShiftModifier, nullptr},
    };
    for (const Case& c : cases) {
        // Names the failing row in the output; every rejected row shows as "none".
        SCOPED_TRACE(c.label ? c.label : "none");
        const QKeyEvent event(QEvent::KeyPress, c.key, c.modifiers);
        const std::optional<Hotkey> hotkey = hotkeyFromKeyEvent(event);
        // ASSERT ends the test on a mismatch, so label() below is only read when a hotkey exists
        // and one was expected.
        ASSERT_EQ(hotkey.has_value(), c.label != nullptr);
        if (hotkey) {
            EXPECT_EQ(hotkey->label(), QString::fromLatin1(c.label));
        }
    }
}

TEST(LanAddressEntries, KeepsPrivateIpv4RangesOnly) {
    const QList<LanAddress> addresses{
        {QStringLiteral("eth0"), QStringLiteral("192.168.1.5")},
        {QStringLiteral("tun"), QStringLiteral("100.64.0.1")},
        {QStringLiteral("tun2"), QStringLiteral("100.127.255.254")},
        {QStringLiteral("docker0"), QStringLiteral("172.16.0.1")},
        {QStringLiteral("br"), QStringLiteral("172.31.255.255")},
        {QStringLiteral("wg"), QStringLiteral("10.0.0.2")},
        {QStringLiteral("link"), QStringLiteral("169.254.10.1")},
        {QStringLiteral("pub"), QStringLiteral("203.0.113.9")},
        {QStringLiteral("edge1"), QStringLiteral("172.32.0.1")},
        {QStringLiteral("edge2"), QStringLiteral("100.128.0.1")},
        {QStringLiteral("edge3"), QStringLiteral("192.169.0.1")},
        {QStringLiteral("v6"), QStringLiteral("fe80::1")},
        {QStringLiteral("odd"), QStringLiteral("10.0.0")},
        {QStringLiteral("odd2"), QStringLiteral("10.0.0.256")},
    };
    // Kept entries stay in input order, each written as the address followed by the interface name
    // in full-width parentheses.
    EXPECT_EQ(lanAddressEntries(addresses),
              (QStringList{QStringLiteral("192.168.1.5（eth0）"), QStringLiteral("100.64.0.1（tun）"),
                           QStringLiteral("100.127.255.254（tun2）"), QStringLiteral("172.16.0.1（docker0）"),
                           QStringLiteral("172.31.255.255（br）"), QStringLiteral("10.0.0.2（wg）")}));
}

TEST(LanAddresses, NameTheRunningPortAndAChangedPortAsApplyingOnNextConnect) {
    LanAddresses line;
    // A fixed one-address list is set as the source, so the expected text names eth0 and
    // 192.168.1.5.
    line.setSource([] { return QList<LanAddress>{{QStringLiteral("eth0"), QStringLiteral("192.168.1.5")}}; });
    const AppStrings& en = AppStrings::of(QStringLiteral("en"));
    // With 7689 running and 7789 given as the second port, a second line says 7789 applies on next
    // connect. Passing nullopt below leaves only the first line.
    line.present(7689, 7789, en);
    EXPECT_EQ(line.text(), QStringLiteral("Use on other devices: 192.168.1.5:7689（eth0）\n"
                                          "Local proxy port 7789 · Applies on next connect"));
    line.present(7689, std::nullopt, en);
    EXPECT_EQ(line.text(), QStringLiteral("Use on other devices: 192.168.1.5:7689（eth0）"));
}

TEST(PortBox, TakesDigitsOnly) {
    PortBox box([] { return 7689; });
    box.clear();
    // Of these characters only the ASCII 8, 0, 0 and 1 get through, giving "8001".
    for (const QChar c : QStringLiteral("8a0-0 1\u4e00\uff13")) { // also an ideograph and a full-width 3
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
        QCoreApplication::sendEvent(&box, &press);
    }
    EXPECT_EQ(box.text(), QStringLiteral("8001"));
    box.clear();
    box.insert(QStringLiteral("port 12345678")); // a paste keeps its digits, at most five
    EXPECT_EQ(box.text(), QStringLiteral("12345"));
    std::optional<QString> submitted;
    // The slot keeps the emitted text, so the test can check that Return submits exactly what the
    // box holds.
    QObject::connect(&box, &PortBox::submitted, [&](const QString& text) { submitted = text; });
    box.setText(QStringLiteral("9000"));
    QTest::keyClick(&box, Qt::Key_Return);
    EXPECT_EQ(submitted, QStringLiteral("9000"));
}

} // namespace
