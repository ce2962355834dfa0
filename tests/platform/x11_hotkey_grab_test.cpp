/*
 * Tests the X11 global hotkey grab in two layers. The pure mappings turn the app's key codes and
 * modifier bits into X keysyms and masks, and pull integer arguments out of channel maps. The
 * fixture tests start an Xvfb display, serve a grab on an "app/hotkey" channel and count the
 * "pressed" calls it sends back. They drive real key events through xdotool and skip when Xvfb or
 * xdotool is missing. On the channel, register answers true or false, unregister answers an empty
 * value, and any other method fails with reply kind 2.
 */
#include <QtGlobal>
// Linux only: the X11 key grab.
#ifdef Q_OS_LINUX

#include <QProcess>
#include <QStandardPaths>
#include <QVariantMap>
#include <gtest/gtest.h>

#include "platform/linux/x11_hotkey_grab.h"
#include "platform/method_channel.h"
#include "run_task.h"
#include "xvfb_server.h"

using test_support::waitUntil;

namespace {

// Builds the map that register reads, with the modifier bits under "modifiers" and the key code
// under "key".
QVariantMap combo(qint64 modifiers, qint64 key) {
    return {{QStringLiteral("modifiers"), modifiers}, {QStringLiteral("key"), key}};
}

TEST(X11HotkeyMapping, KeysAndModifiers) {
    // Letters come in as uppercase codes and map to lowercase keysyms ('K' 0x4b gives 0x6b), while
    // digits keep their own code.
    EXPECT_EQ(X11HotkeyGrab::keysymOf('K'), 0x6bu);
    EXPECT_EQ(X11HotkeyGrab::keysymOf('0'), 0x30u);
    // Codes 112 to 123 are F1 to F12 and keep their offset: 123 - 112 = 11 = 0xffc9 - 0xffbe.
    EXPECT_EQ(X11HotkeyGrab::keysymOf(112), 0xffbeu); // F1
    EXPECT_EQ(X11HotkeyGrab::keysymOf(123), 0xffc9u); // F12
    // 124 is past F12, and lowercase 'a', 0 and 27 are not mapped; 0x10000 + 'K' shows that bits
    // above 16 are not masked away.
    for (int other : {0, 124, int('a'), 27, 0x10000 + 'K'})
        EXPECT_FALSE(X11HotkeyGrab::keysymOf(other).has_value()) << other;
    // Alt -> Mod1 (8), Ctrl -> Control (4), Shift -> Shift (1), Win -> Mod4 (64).
    EXPECT_EQ(X11HotkeyGrab::modifierMaskOf(1), 8);
    EXPECT_EQ(X11HotkeyGrab::modifierMaskOf(2), 4);
    EXPECT_EQ(X11HotkeyGrab::modifierMaskOf(4), 1);
    EXPECT_EQ(X11HotkeyGrab::modifierMaskOf(8), 64);
    // 0x4000 | 3 is Alt plus Ctrl plus the flag, so the mask is 8 + 4 = 12.
    EXPECT_EQ(X11HotkeyGrab::modifierMaskOf(0x4000 | 3), 12); // the no-repeat flag adds nothing
}

TEST(X11HotkeyMapping, IntegerArguments) {
    const QString key = QStringLiteral("key");
    // An integer value is read, and 0x100000000 + 75 gives 75, its low 32 bits. A string, a
    // boolean, a missing key or an argument that is not a map gives 0.
    EXPECT_EQ(X11HotkeyGrab::intArgument(combo(3, 75), key), 75);
    EXPECT_EQ(X11HotkeyGrab::intArgument(QVariantMap{{key, qint64(0x100000000LL + 75)}}, key), 75);
    EXPECT_EQ(X11HotkeyGrab::intArgument(QVariantMap{{key, 75}}, key), 75);
    EXPECT_EQ(X11HotkeyGrab::intArgument(QVariantMap{{key, QStringLiteral("75")}}, key), 0);
    EXPECT_EQ(X11HotkeyGrab::intArgument(QVariantMap{{key, true}}, key), 0);
    EXPECT_EQ(X11HotkeyGrab::intArgument(QVariantMap{}, key), 0);
    EXPECT_EQ(X11HotkeyGrab::intArgument(QVariant(qint64(75)), key), 0);
}

// With DISPLAY unset the grab has no server, yet register still succeeds as a reply and only
// answers false. DISPLAY is put back before the assertions, so a failing assertion cannot leave it
// unset for later tests.
TEST(X11HotkeyGrabChannel, WithoutDisplayRegisterIsFalse) {
    const QByteArray saved = qgetenv("DISPLAY");
    qunsetenv("DISPLAY");
    X11HotkeyGrab grab;
    MethodChannel channel(QStringLiteral("app/hotkey"));
    grab.serve(channel);
    std::optional<MethodReply> reply;
    // The reply is read right after this call, so the test needs invokeNative to answer before it
    // returns.
    channel.invokeNative(QStringLiteral("register"), combo(3, 'K'), [&](const MethodReply& r) { reply = r; });
    if (!saved.isEmpty())
        qputenv("DISPLAY", saved);
    ASSERT_TRUE(reply && reply->isSuccess());
    EXPECT_EQ(reply->value, QVariant(false));
}

class X11HotkeyGrabTest : public ::testing::Test {
protected:
    void SetUp() override {
        // An empty display name means the Xvfb server did not come up.
        if (xvfb.display().isEmpty())
            GTEST_SKIP() << "Xvfb is not available";
        grab = std::make_unique<X11HotkeyGrab>(xvfb.display());
        grab->serve(channel);
        // Every call the grab makes to the app is answered with success, and only "pressed" is
        // counted.
        channel.setAppHandler([this](const QString& method, const QVariant&, MethodResult result) {
            if (method == QLatin1String("pressed"))
                ++presses;
            result.success();
        });
    }

    // Folds a reply into one comparable value: the value on success, "kind N" on failure, and an
    // empty value when no reply came before invokeNative returned.
    QVariant call(const QString& method, const QVariant& arguments) {
        std::optional<MethodReply> reply;
        channel.invokeNative(method, arguments, [&](const MethodReply& r) { reply = r; });
        EXPECT_TRUE(reply.has_value());
        if (!reply)
            return {};
        if (!reply->isSuccess())
            return QStringLiteral("kind %1").arg(int(reply->kind));
        return reply->value;
    }

    // Presses keys with xdotool on the test's display; false when xdotool is missing.
    bool xdotool(const QStringList& arguments) {
        // xdotool is looked up on the search path.
        const QString program = QStandardPaths::findExecutable(QStringLiteral("xdotool"));
        if (program.isEmpty())
            return false;
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Points xdotool at the Xvfb display, so the keys never reach the user's own session.
        env.insert(QStringLiteral("DISPLAY"), xvfb.display());
        p.setProcessEnvironment(env);
        p.start(program, arguments);
        // Waits up to 10 s, but the exit status is not checked. The result only says whether
        // xdotool was found.
        p.waitForFinished(10000);
        return true;
    }

    XvfbServer xvfb;
    MethodChannel channel{QStringLiteral("app/hotkey")};
    std::unique_ptr<X11HotkeyGrab> grab;
    int presses = 0;
};

// Key 0, a missing map and 0xDE (no keysym) answer false. 0x4000 | 10 (Ctrl + Win with the
// no-repeat flag) with 121 (F10) is accepted.
TEST_F(X11HotkeyGrabTest, RegisterAnswersAndUnknownMethodsAreNotImplemented) {
    EXPECT_EQ(call(QStringLiteral("register"), combo(3, 'K')), QVariant(true));
    EXPECT_EQ(call(QStringLiteral("register"), combo(3, 0)), QVariant(false));            // key 0
    EXPECT_EQ(call(QStringLiteral("register"), QVariant()), QVariant(false));             // no map
    EXPECT_EQ(call(QStringLiteral("register"), combo(2, 0xDE)), QVariant(false));         // not a key of ours
    EXPECT_EQ(call(QStringLiteral("register"), combo(0x4000 | 10, 121)), QVariant(true)); // Ctrl+Win+F10
    EXPECT_EQ(call(QStringLiteral("unregister"), QVariant()), QVariant());
    EXPECT_EQ(call(QStringLiteral("press"), QVariant()), QStringLiteral("kind 2"));
}

// A second grab on the same display holds Ctrl+Alt+K, so ours is refused for that combination
// while Ctrl+Alt+J still works.
TEST_F(X11HotkeyGrabTest, AnotherClientsCombinationIsRefusedAndFreedOnUnregister) {
    X11HotkeyGrab other(xvfb.display());
    ASSERT_TRUE(other.grab(3, 'K'));
    EXPECT_EQ(call(QStringLiteral("register"), combo(3, 'K')), QVariant(false));
    EXPECT_EQ(call(QStringLiteral("register"), combo(3, 'J')), QVariant(true));
    other.ungrab();
    // A waitUntil whose check is always false just sleeps for the full 50 ms. This gives the other
    // client's release time to reach the server before we try again.
    waitUntil([] { return false; }, std::chrono::milliseconds(50));
    EXPECT_EQ(call(QStringLiteral("register"), combo(3, 'K')), QVariant(true));
    // ... and ours now blocks the other client.
    EXPECT_FALSE(other.grab(3, 'K'));
}

// Each successful key stroke must raise presses by exactly one. The count carries across the steps
// below: 1, then 2, and it stays 2.
TEST_F(X11HotkeyGrabTest, OnePressPerKeyDownWithOrWithoutNumLockAndNoneAfterUnregister) {
    ASSERT_EQ(call(QStringLiteral("register"), combo(3, 'K')), QVariant(true));
    if (!xdotool({QStringLiteral("key"), QStringLiteral("ctrl+alt+k")}))
        GTEST_SKIP() << "xdotool is not available";
    EXPECT_TRUE(waitUntil([&] { return presses == 1; }, std::chrono::seconds(5)));

    // With NumLock on the combination still works.
    xdotool({QStringLiteral("key"), QStringLiteral("Num_Lock"), QStringLiteral("ctrl+alt+k"),
             QStringLiteral("Num_Lock")});
    EXPECT_TRUE(waitUntil([&] { return presses == 2; }, std::chrono::seconds(5)));

    // Other keys and the bare key do nothing.
    xdotool({QStringLiteral("key"), QStringLiteral("ctrl+alt+j"), QStringLiteral("k")});
    // Sleeps 200 ms so that any stray press would be counted before the check.
    waitUntil([] { return false; }, std::chrono::milliseconds(200));
    EXPECT_EQ(presses, 2);

    // After unregister the same combination must no longer reach the handler.
    EXPECT_EQ(call(QStringLiteral("unregister"), QVariant()), QVariant());
    xdotool({QStringLiteral("key"), QStringLiteral("ctrl+alt+k")});
    waitUntil([] { return false; }, std::chrono::milliseconds(200));
    EXPECT_EQ(presses, 2);
}

TEST_F(X11HotkeyGrabTest, HeldKeyCountsOnce) {
    // Modifier 2 is Ctrl and 112 is F1.
    ASSERT_EQ(call(QStringLiteral("register"), combo(2, 112)), QVariant(true)); // Ctrl + F1
    // Held for several auto-repeat periods of this server (150 ms delay, 30 ms interval).
    if (!xdotool({QStringLiteral("keydown"), QStringLiteral("ctrl+F1")}))
        GTEST_SKIP() << "xdotool is not available";
    // Holding for 500 ms spans several auto-repeat periods. Repeated key events must still be
    // counted as one press.
    waitUntil([] { return false; }, std::chrono::milliseconds(500));
    xdotool({QStringLiteral("keyup"), QStringLiteral("F1"), QStringLiteral("keyup"), QStringLiteral("ctrl")});
    waitUntil([] { return false; }, std::chrono::milliseconds(200));
    EXPECT_EQ(presses, 1);
    // Released and pressed again: a new press.
    xdotool({QStringLiteral("key"), QStringLiteral("ctrl+F1")});
    EXPECT_TRUE(waitUntil([&] { return presses == 2; }, std::chrono::seconds(5)));
}

} // namespace

#endif // Q_OS_LINUX
