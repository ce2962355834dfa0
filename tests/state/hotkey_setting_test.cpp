/*
 * Checks how AppController stores, saves and registers a global hotkey through a HotkeyBridge
 * whose MethodChannel is answered by FakeHotkeyNative. The fake records every register and
 * unregister call, holds the combination it last accepted in registered, and refuses any
 * combination listed in taken. Each test builds a controller over a fresh TempDataDir and runs
 * init before anything else. It then compares settings(), the saved settings.json and the fake's
 * calls to see what reached disk and what reached the native side.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "desktop/hotkey_bridge.h"
#include "fake_hotkey_native.h"
#include "fake_process_runner.h"
#include "fake_system_proxy.h"
#include "run_task.h"
#include "state/app_controller.h"
#include "temp_data_dir.h"

using test_support::runTask;

namespace {

// Only key, Ctrl and Alt are set; shift and win keep their defaults, which the saved JSON shows as
// false.
Hotkey make(const char* key, bool ctrl, bool alt) {
    Hotkey h;
    h.key = QString::fromLatin1(key);
    h.ctrl = ctrl;
    h.alt = alt;
    return h;
}

class HotkeySettingTest : public ::testing::Test {
protected:
    // The bridge gets the channel before makeController hands it to a controller, so the register
    // call made during init already reaches the fake.
    void SetUp() override { bridge.setChannel(&channel); }

    std::unique_ptr<AppController> makeController() {
        AppControllerDeps deps;
        deps.processRunner = std::make_shared<FakeProcessRunner>();
        const QString path = dir.path();
        deps.locateDataDir = [path] { return path; };
        deps.systemProxy = std::make_shared<FakeSystemProxy>();
        deps.hotkeyBridge = &bridge;
        return std::make_unique<AppController>(std::move(deps));
    }

    nlohmann::ordered_json storedHotkey() const {
        return nlohmann::ordered_json::parse(
            dir.read(QStringLiteral("settings.json")).toStdString())["hotkey"];
    }

    // Declaration order matters: the channel is built before native, which is constructed from it.
    TempDataDir dir;
    MethodChannel channel{QStringLiteral("app/hotkey")};
    FakeHotkeyNative native{channel};
    HotkeyBridge bridge;
};

TEST_F(HotkeySettingTest, AcceptedCombinationIsStoredSavedAndNotified) {
    auto c = makeController();
    runTask(c->init());
    int notifications = 0;
    QObject::connect(c.get(), &AppController::changed, [&] { ++notifications; });

    EXPECT_TRUE(runTask(c->setHotkey(make("K", true, true))));
    EXPECT_EQ(c->settings().hotkey, make("K", true, true));
    EXPECT_GE(notifications, 1);
    // The saved object carries all five fields in this order, with false for the modifiers left
    // unset.
    EXPECT_EQ(storedHotkey().dump(), R"({"key":"K","ctrl":true,"alt":true,"shift":false,"win":false})");
    ASSERT_TRUE(native.registered.has_value());
    // The bridge sends 3 as the mask for Ctrl plus Alt, and 75 is the character code of 'K'.
    EXPECT_EQ(native.registered->modifiers, 3);
    EXPECT_EQ(native.registered->key, 75);
}

TEST_F(HotkeySettingTest, RefusedCombinationReRegistersThePreviousAndChangesNothing) {
    auto c = makeController();
    runTask(c->init());
    ASSERT_TRUE(runTask(c->setHotkey(make("K", true, true))));
    const QByteArray savedBefore = dir.read(QStringLiteral("settings.json"));
    native.taken.append({2, 'J'}); // Ctrl + J belongs to another program
    // Clearing the log after the first success leaves only the calls made by the refused change.
    native.calls.clear();

    EXPECT_FALSE(runTask(c->setHotkey(make("J", true, false))));
    EXPECT_EQ(c->settings().hotkey, make("K", true, true));
    EXPECT_EQ(dir.read(QStringLiteral("settings.json")), savedBefore);
    // Two calls are expected: the refused register of Ctrl+J, then a register of the previous
    // Ctrl+Alt+K so the old hotkey is live again.
    ASSERT_EQ(native.calls.size(), 2);
    EXPECT_EQ(native.calls[1].key, 'K');
    ASSERT_TRUE(native.registered.has_value());
    EXPECT_EQ(native.registered->key, 'K');
}

TEST_F(HotkeySettingTest, RefusalWithoutPreviousLeavesNothingRegistered) {
    auto c = makeController();
    runTask(c->init());
    native.taken.append({2, 'J'});
    EXPECT_FALSE(runTask(c->setHotkey(make("J", true, false))));
    EXPECT_FALSE(c->settings().hotkey.has_value());
    // Only the refused register happens, because with no previous hotkey there is nothing to
    // register again.
    EXPECT_EQ(native.calls.size(), 1);
    EXPECT_FALSE(native.registered.has_value());
}

TEST_F(HotkeySettingTest, ClearingUnregistersAndSavesNull) {
    auto c = makeController();
    runTask(c->init());
    ASSERT_TRUE(runTask(c->setHotkey(make("K", true, false))));
    EXPECT_TRUE(runTask(c->setHotkey(std::nullopt)));
    EXPECT_FALSE(c->settings().hotkey.has_value());
    EXPECT_FALSE(native.registered.has_value());
    // Clearing is sent as an unregister call, and the settings file then holds null for hotkey.
    EXPECT_EQ(native.calls.last().method, QStringLiteral("unregister"));
    EXPECT_TRUE(storedHotkey().is_null());
}

TEST_F(HotkeySettingTest, StartUpRegistersTheStoredHotkeyAndKeepsItWhenRefused) {
    dir.write(QStringLiteral("settings.json"),
              R"({"hotkey":{"key":"F5","ctrl":false,"alt":true,"shift":false,"win":true}})");
    // The taken entry equals the stored combination, so the single register made at start-up is
    // refused.
    native.taken.append({9, 116}); // refused this time
    auto c = makeController();
    runTask(c->init());
    ASSERT_EQ(native.calls.size(), 1);
    EXPECT_EQ(native.calls[0].method, QStringLiteral("register"));
    EXPECT_EQ(native.calls[0].modifiers, 9);
    EXPECT_EQ(native.calls[0].key, 116);
    // A refused start-up registration neither stops init from finishing nor drops the stored
    // hotkey, whose label lists Alt, then Win, then the key.
    EXPECT_TRUE(c->ready());
    ASSERT_TRUE(c->settings().hotkey.has_value());
    EXPECT_EQ(c->settings().hotkey->label(), QStringLiteral("Alt + Win + F5"));
}

TEST_F(HotkeySettingTest, StartUpWithoutStoredHotkeyCallsNothing) {
    auto c = makeController();
    runTask(c->init());
    // Without a stored hotkey, init sends nothing over the channel.
    EXPECT_TRUE(native.calls.isEmpty());
}

} // namespace
