/*
 * Checks HotkeyBridge against a FakeHotkeyNative that listens on an "app/hotkey" MethodChannel,
 * records each call and answers through a settable callback. Registration sends the hotkey's
 * modifier flags and virtual key over the channel and resolves to true only on a boolean true
 * reply. Presses travel the other way as "pressed" invocations, which the bridge forwards to its
 * current handler. Each test attaches the channel with setChannel first, unless the
 * missing-channel path is under test.
 */
#include <gtest/gtest.h>

#include "desktop/hotkey_bridge.h"
#include "fake_hotkey_native.h"
#include "run_task.h"

using test_support::runTask;

namespace {

Hotkey ctrlAltK() {
    Hotkey h;
    h.key = QStringLiteral("K");
    h.ctrl = true;
    h.alt = true;
    return h;
}

class HotkeyBridgeTest : public ::testing::Test {
protected:
    MethodChannel channel{QStringLiteral("app/hotkey")};
    // Declared after channel because it is constructed from it, and members initialise in
    // declaration order.
    FakeHotkeyNative native{channel};
    HotkeyBridge bridge;
};

TEST_F(HotkeyBridgeTest, RegisterSendsWindowsFlagsAndVirtualKey) {
    bridge.setChannel(&channel);
    Hotkey ctrlShiftF10;
    ctrlShiftF10.key = QStringLiteral("F10");
    ctrlShiftF10.ctrl = true;
    ctrlShiftF10.shift = true;
    Hotkey altWin7;
    altWin7.key = QStringLiteral("7");
    altWin7.alt = true;
    altWin7.win = true;

    EXPECT_TRUE(runTask(bridge.registerHotkey(ctrlShiftF10)));
    EXPECT_TRUE(runTask(bridge.registerHotkey(altWin7)));
    ASSERT_EQ(native.calls.size(), 2);
    EXPECT_EQ(native.calls[0].method, QStringLiteral("register"));
    // 6 is Ctrl (2) plus Shift (4) in the Windows modifier flags, and 121 is the F10 virtual key.
    // In the second call, 9 is Alt (1) plus Win (8), and 55 is the character code of "7".
    EXPECT_EQ(native.calls[0].modifiers, 6);
    EXPECT_EQ(native.calls[0].key, 121);
    EXPECT_EQ(native.calls[1].modifiers, 9);
    EXPECT_EQ(native.calls[1].key, 55);
}

TEST_F(HotkeyBridgeTest, OnlyTheBooleanTrueCountsAsRegistered) {
    bridge.setChannel(&channel);
    struct Case {
        const char* name;
        std::function<void(MethodResult)> reply;
        bool expected;
    } cases[] = {
        {"true", [](MethodResult r) { r.success(true); }, true},
        {"false", [](MethodResult r) { r.success(false); }, false},
        {"integer 1", [](MethodResult r) { r.success(qint64(1)); }, false},
        {"text true", [](MethodResult r) { r.success(QStringLiteral("true")); }, false},
        {"null", [](MethodResult r) { r.success(); }, false},
        {"error", [](MethodResult r) { r.error(QStringLiteral("x"), QStringLiteral("y")); }, false},
        {"not implemented", [](MethodResult r) { r.notImplemented(); }, false},
        {"dropped unanswered", [](MethodResult) {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // native.answer is replaced for each case, so each registration sees only that case's
        // reply. The dropped case leaves the MethodResult unanswered, and the registration must
        // still come back false.
        native.answer = [&c](MethodResult r, bool) { c.reply(std::move(r)); };
        EXPECT_EQ(runTask(bridge.registerHotkey(ctrlAltK())), c.expected);
    }
}

TEST_F(HotkeyBridgeTest, WithoutChannelOrNativeSideRegistrationIsFalseAndUnregisterSilent) {
    EXPECT_FALSE(runTask(bridge.registerHotkey(ctrlAltK())));
    runTask(bridge.unregister());
    EXPECT_TRUE(native.calls.isEmpty());

    MethodChannel bare(QStringLiteral("app/hotkey")); // no native handler at all
    bridge.setChannel(&bare);
    EXPECT_FALSE(runTask(bridge.registerHotkey(ctrlAltK())));
    runTask(bridge.unregister());

    // A channel released by its window detaches by itself.
    auto shortLived = std::make_unique<MethodChannel>(QStringLiteral("app/hotkey"));
    bridge.setChannel(shortLived.get());
    // Destroying the channel clears the bridge's pointer, so the next registration fails just as
    // it does with no channel at all.
    shortLived.reset();
    EXPECT_EQ(bridge.channel(), nullptr);
    EXPECT_FALSE(runTask(bridge.registerHotkey(ctrlAltK())));
}

TEST_F(HotkeyBridgeTest, PressesRunTheCurrentHandlerOnly) {
    int first = 0;
    int second = 0;
    // The handler may come before the channel exists.
    bridge.setHandler([&] { ++first; });
    bridge.setChannel(&channel);

    QList<MethodReply> replies;
    auto record = [&](const MethodReply& r) { replies.append(r); };
    channel.invokeApp(QStringLiteral("pressed"), QVariant(), record);
    EXPECT_EQ(first, 1);

    bridge.setHandler([&] { ++second; });
    channel.invokeApp(QStringLiteral("pressed"), QVariant(), record);
    // An unknown method still gets a successful null reply, as both presses do, which is why three
    // replies are expected.
    channel.invokeApp(QStringLiteral("somethingElse"), QVariant(), record);
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 1);
    ASSERT_EQ(replies.size(), 3);
    for (const auto& r : replies) {
        EXPECT_TRUE(r.isSuccess());
        EXPECT_TRUE(r.value.isNull());
    }
}

TEST_F(HotkeyBridgeTest, PressesBeforeAnyHandlerAreAnsweredAndIgnored) {
    bridge.setChannel(&channel);
    std::optional<MethodReply> reply;
    channel.invokeApp(QStringLiteral("pressed"), QVariant(), [&](const MethodReply& r) { reply = r; });
    // No receiver installed yet: the channel itself answers.
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->kind, MethodReply::Kind::notImplemented);
}

} // namespace
