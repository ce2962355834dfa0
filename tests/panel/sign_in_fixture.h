/*
 * Sets up each sign-in test. It starts the panel simulator on the accounts fixture with raw
 * request bodies recorded, and points the panel client at it with a fake secure store. It then
 * builds a signed-out AppController and a LoginFlow that share one fake clock. The helpers read
 * the simulator's /sim/stats endpoint to count trust calls, codes sent and requests by path. SetUp
 * fixes the order: the controller is built before the second configurePanel call, and the flow
 * only after that.
 */
#pragma once

// A signed-out controller and its LoginFlow against karvi-panel-sim (which keeps the raw request
// bodies), with fakes for the secure store and the clock.
#include <gtest/gtest.h>

#include "controller_access.h"
#include "fake_clock.h"
#include "fake_process_runner.h"
#include "fake_secure_store.h"
#include "panel_test_support.h"
#include "run_task.h"
#include "state/app_controller.h"
#include "state/login_flow.h"

using namespace panel_test;
using test_support::runTask;

inline const QString plainEmail = QStringLiteral("plain@example.test");
inline const QString plainPassword = QStringLiteral("pw-plain-Secret1");

// One request as the simulator received it.
struct SentRequest {
    QString path;
    QByteArray body;
    QString contentType;
};

class SignInTest : public ::testing::Test {
protected:
    void SetUp() override {
        // An ASSERT in SetUp ends the test before any body runs, and the simulator's output
        // explains why it failed to start.
        ASSERT_TRUE(sim.started()) << sim.output().toStdString();
        store = std::make_shared<FakeSecureStore>();
        configurePanel(sim.origin(), store);
        // English panel texts let the tests compare error strings such as "incorrect code";
        // TearDown puts zh-CN back so no later test inherits en-US.
        PanelApi::setLanguage(QStringLiteral("en-US"));
        AppControllerDeps deps;
        deps.processRunner = std::make_shared<FakeProcessRunner>();
        deps.secureStore = store;
        deps.clock = &clock;
        controller = std::make_unique<AppController>(std::move(deps));
        probe(controller).settings().locale = QStringLiteral("en");
        configurePanel(sim.origin(), store); // the controller installed its store; keep the fake
        // The flow gets the same FakeClock as the controller, so clock.advance followed by _tick
        // drives its resend countdown without real waiting.
        flow = std::make_unique<LoginFlow>(*controller, &clock);
    }
    void TearDown() override { PanelApi::setLanguage(QStringLiteral("zh-CN")); }

    int trustCalls(const QString& email) {
        const auto stats = sim.control(QStringLiteral("/sim/stats"));
        // The default of 0 makes an address with no trust call yet read as zero instead of failing
        // the lookup.
        return stats["trust_calls"].value(email.toStdString(), 0);
    }
    int requestsTo(const QString& path) { return static_cast<int>(sentTo(path).size()); }
    // The requests the simulator received at `path`, in order.
    QList<SentRequest> sentTo(const QString& path) {
        QList<SentRequest> sent;
        const auto stats = sim.control(QStringLiteral("/sim/stats"));
        // Stats list every recorded request; only exact path matches are kept, in the order the
        // simulator logged them.
        for (const auto& request : stats["requests"]) {
            if (request["path"] != path.toStdString())
                continue;
            // Bodies arrive base64-encoded so arbitrary bytes survive JSON; decoding gives back
            // the exact bytes that were sent.
            const std::string body = request["body_base64"].get<std::string>();
            sent << SentRequest{path, QByteArray::fromBase64(QByteArray::fromStdString(body)),
                                QString::fromStdString(request["content_type"].get<std::string>())};
        }
        return sent;
    }
    int codesSent() { return sim.control(QStringLiteral("/sim/stats"))["codes_sent"].get<int>(); }

    // The --record-bodies argument is what fills the body_base64 and content_type fields that
    // sentTo reads.
    PanelSimulator sim{fixture(QStringLiteral("accounts.json")), {QStringLiteral("--record-bodies")}};
    std::shared_ptr<FakeSecureStore> store;
    FakeClock clock;
    std::unique_ptr<AppController> controller;
    std::unique_ptr<LoginFlow> flow;
};
