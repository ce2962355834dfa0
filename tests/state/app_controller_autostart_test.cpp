// The controller's logon autostart: the switch of the settings screen and the start-up check.
#include <QSignalSpy>
#include <gtest/gtest.h>

#include "desktop/auto_start.h"
#include "fake_process_runner.h"
#include "fake_system_proxy.h"
#include "platform/errors.h"
#include "run_task.h"
#include "state/app_controller.h"
#include "temp_data_dir.h"

using test_support::runTask;

namespace {

// A logon start that lives in memory and can be told to fail.
class FakeAutoStart : public AutoStart {
public:
    // isEnabled reports this state, and setEnabled overwrites it only when no failure is set.
    bool exists = false;
    std::optional<QString> failure; // setEnabled raises this
    // Every call appends its name, in call order, so tests can assert the exact sequence the
    // controller used.
    QStringList calls;

    QCoro::Task<bool> isEnabled() override {
        calls << QStringLiteral("isEnabled");
        co_return exists;
    }
    QCoro::Task<void> setEnabled(bool enabled) override {
        calls << QStringLiteral("setEnabled(%1)").arg(enabled);
        // Throws before exists changes, so a failed switch leaves the previous state in place.
        if (failure)
            throw KarviException(*failure);
        exists = enabled;
        co_return;
    }
    QCoro::Task<void> ensureCurrent() override {
        calls << QStringLiteral("ensureCurrent");
        co_return;
    }
};

// The fixture builds the controller but does not run init, so each test decides whether start-up
// runs at all.
struct Fixture {
    TempDataDir dir;
    std::shared_ptr<FakeAutoStart> autoStart = std::make_shared<FakeAutoStart>();
    std::unique_ptr<AppController> controller;

    Fixture() {
        AppControllerDeps deps;
        deps.processRunner = std::make_shared<FakeProcessRunner>();
        deps.systemProxy = std::make_shared<FakeSystemProxy>();
        deps.locateDataDir = [path = dir.path()] { return path; };
        deps.autoStart = autoStart;
        controller = std::make_unique<AppController>(std::move(deps));
    }
};

// In both states start-up reads the state once and marks the controller ready. ensureCurrent
// follows only when logon start is on, so an off entry is never created.
TEST(AppControllerAutoStart, StartUpReadsTheStateAndRepairsOnlyWhenOn) {
    for (bool on : {false, true}) {
        SCOPED_TRACE(on ? "on" : "off");
        Fixture f;
        f.autoStart->exists = on;
        runTask(f.controller->init());
        EXPECT_TRUE(f.controller->ready());
        EXPECT_EQ(f.controller->autoStart(), on);
        const QStringList expected =
            on ? QStringList{QStringLiteral("isEnabled"), QStringLiteral("ensureCurrent")}
               : QStringList{QStringLiteral("isEnabled")};
        EXPECT_EQ(f.autoStart->calls, expected);
    }
}

// On success the controller writes the new state, reads it back, and signals changed once. On
// failure the fake's message reaches the caller unchanged, with no read-back and no signal.
TEST(AppControllerAutoStart, SetAutoStartRereadsTheStateOrPropagatesTheFailure) {
    Fixture f;
    QSignalSpy changed(f.controller.get(), &AppController::changed);
    runTask(f.controller->setAutoStart(true));
    EXPECT_TRUE(f.controller->autoStart());
    EXPECT_EQ(f.autoStart->calls,
              (QStringList{QStringLiteral("setEnabled(1)"), QStringLiteral("isEnabled")}));
    EXPECT_EQ(changed.count(), 1);

    // Sets a failure, so every setEnabled from here on throws with this text.
    f.autoStart->failure = QStringLiteral("schtasks: ERROR: Access is denied.");
    f.autoStart->calls.clear();
    try {
        runTask(f.controller->setAutoStart(false));
        ADD_FAILURE() << "no error";
    } catch (const KarviException& e) {
        EXPECT_EQ(e.message(), *f.autoStart->failure);
    }
    EXPECT_TRUE(f.controller->autoStart()); // not re-read, not notified
    EXPECT_EQ(f.autoStart->calls, QStringList{QStringLiteral("setEnabled(0)")});
    EXPECT_EQ(changed.count(), 1);
}

} // namespace
