#pragma once

// A controller wired to the core simulator, a recording system proxy and a temporary data
// directory, signed in, with the fixture subscription cached.
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "controller_access.h"
#include "core/clash_api.h"
#include "core/core_manager.h"
#include "core/local_http.h"
#include "fake_process_runner.h"
#include "fake_secure_store.h"
#include "fake_system_proxy.h"
#include "platform/errors.h"
#include "run_task.h"
#include "state/app_controller.h"
#include "temp_data_dir.h"

using namespace std::chrono_literals;
using test_support::runTask;
using test_support::waitUntil;

inline QByteArray fixture(const char* name) {
    QFile file(QStringLiteral(KARVI_FIXTURES_DIR "/state/") + QString::fromLatin1(name));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name;
    return file.readAll();
}

// Test controllers take a free ephemeral port instead of the default one: test programs run in
// parallel, and two cores must not race for the same port.
inline QCoro::Task<int> freeControllerPort() {
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    co_return server.serverPort();
}

inline int freePort() {
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();
}

// A subscription of `count` proxies in one select group, each answering delay tests after 150 ms.
inline QByteArray generatedSubscription(int count) {
    QByteArray yaml = "proxies:\n";
    QByteArray members;
    for (int i = 1; i <= count; ++i) {
        yaml +=
            "  - {name: node-" + QByteArray::number(i) +
            ", type: ss, server: 127.0.0.1, port: 1, cipher: aes-128-gcm, password: x, x-sim-delay: 150}\n";
        members += (i > 1 ? ", node-" : "node-") + QByteArray::number(i);
    }
    yaml +=
        "proxy-groups:\n  - {name: Many, type: select, proxies: [" + members + "]}\nrules:\n  - MATCH,Many\n";
    return yaml;
}

class ConnectionTest : public ::testing::Test {
protected:
    void SetUp() override {
        qputenv("KARVI_CORE_PATH", KARVI_BINARY_DIR "/bin/karvi-core-sim");
        qputenv("KARVI_SIM_TIMEOUT_WAIT_MS", "600"); // a node that times out answers after 0.6 s
        CoreManagerOptions options;
        options.executableDir = dir.path();
        options.pollInterval = 50ms;
        options.stopGrace = 1000ms;
        options.tunTimeout = 3000ms;
        options.processRunner = runner;
        core = std::make_unique<CoreManager>(options);

        makeController(makeDeps());
        dir.write(QStringLiteral("profile.yaml"), fixture("subscription.yaml"));
    }

    // The controller's services: the simulator's core manager, the recording system proxy, fakes.
    AppControllerDeps makeDeps() {
        AppControllerDeps deps;
        const QString path = dir.path();
        deps.locateDataDir = [path] { return path; };
        deps.processRunner = runner;
        deps.secureStore = std::make_shared<FakeSecureStore>();
        deps.coreManager = core.get();
        deps.systemProxy = proxy;
        deps.isElevated = [this] { return elevated; };
        deps.detectDnsSuffixes = []() -> QCoro::Task<QStringList> {
            co_return QStringList{QStringLiteral("corp.example")};
        };
        deps.testCoreIdle = 400ms;
        deps.pickControllerPort = freeControllerPort;
        return deps;
    }

    // A signed-in controller on the data directory, with a free local proxy port.
    void makeController(AppControllerDeps deps) {
        controller = std::make_unique<AppController>(std::move(deps));
        probe(controller).setDataDir(dir.path());
        probe(controller).installCoreExitHandler();
        probe(controller).session() = Session{QStringLiteral("user@example.com"), QStringLiteral("auth"),
                                              QStringLiteral("http://127.0.0.1:1/sub")};
        probe(controller).settings().mixedPort = freePort();
    }

    void TearDown() override {
        runTask(controller->handleExit());
        qunsetenv("KARVI_CORE_PATH");
    }

    QString errorOf(QCoro::Task<void> task) {
        try {
            runTask(std::move(task));
        } catch (const KarviException& e) {
            return e.message();
        }
        return QString();
    }

    nlohmann::json simGet(const QString& path) {
        const QString address = controller->api() ? _controllerAddress() : QString();
        const auto reply = runTask(LocalHttp::send(
            LocalHttp::makeClient(), "GET", QUrl(QStringLiteral("http://") + address + path),
            {{"Authorization", "Bearer " + controller->controllerSecret().toUtf8()}}, {}, {}));
        return nlohmann::json::parse(reply.body.toStdString());
    }
    QString _controllerAddress() const {
        return QStringLiteral("127.0.0.1:%1").arg(controller->controllerPort());
    }

    TempDataDir dir;
    std::shared_ptr<FakeProcessRunner> runner = std::make_shared<FakeProcessRunner>();
    std::shared_ptr<FakeSystemProxy> proxy = std::make_shared<FakeSystemProxy>();
    std::unique_ptr<CoreManager> core;
    std::unique_ptr<AppController> controller;
    bool elevated = false;
};
