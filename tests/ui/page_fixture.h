/*
 * Gives each UI test an AppController that has finished init, keeps its data in the test's own
 * temporary directory and uses a fake system proxy, plus a 900 × 640 parent window. SetUp awaits
 * init before it forces the locale. Tests call showWindow before anything that needs the window on
 * screen.
 */
#pragma once

#include <QTest>
#include <QWidget>
#include <gtest/gtest.h>
#include <memory>

#include "controller_access.h"
#include "fake_system_proxy.h"
#include "run_task.h"
#include "state/app_controller.h"
#include "temp_data_dir.h"
#include "ui/widgets/info_bar.h"

// A signed-out controller on a temporary data directory, English texts, and a shown window that
// pages are built into.
struct PageFixture : ::testing::Test {
    TempDataDir dir;
    std::unique_ptr<AppController> controller;
    QWidget window;

    void SetUp() override {
        AppControllerDeps deps;
        const QString path = dir.path();
        deps.locateDataDir = [path] { return path; };
        deps.systemProxy = std::make_shared<FakeSystemProxy>();
        controller = std::make_unique<AppController>(std::move(deps));
        test_support::runTask(controller->init());
        // Set after init has finished, so nothing init loads can replace it.
        probe(controller).settings().locale = QStringLiteral("en");
        window.resize(900, 640);
    }

    void showWindow() {
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }

    QList<InfoBar*> bars() const { return window.findChildren<InfoBar*>(); }
};
