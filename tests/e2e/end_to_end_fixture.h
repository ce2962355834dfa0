#pragma once

// Both simulators and a controller on a temporary data directory that signs in and connects the
// way the user does.
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>
#include <chrono>
#include <gtest/gtest.h>
#include <memory>

#include "controller_access.h"
#include "core/core_manager.h"
#include "desktop/elevation.h"
#include "fake_secure_store.h"
#include "fake_system_proxy.h"
#include "panel_test_support.h"
#include "run_task.h"
#include "state/app_controller.h"
#include "temp_data_dir.h"

// A web server on one loopback address that answers a GET with `size` bytes and keeps the
// connection open.
class SizedWeb : public QObject {
public:
    SizedWeb(const QString& address, int size)
        : size(size) {
        _server.listen(QHostAddress(address), 0);
        const QByteArray reply = "HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(size) +
                                 "\r\n\r\n" + QByteArray(size, 'x');
        QObject::connect(&_server, &QTcpServer::newConnection, this, [this, reply] {
            while (QTcpSocket* socket = _server.nextPendingConnection())
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket, reply] {
                    if (socket->readAll().contains("\r\n\r\n"))
                        socket->write(reply);
                });
        });
    }
    QUrl url() const {
        return QUrl(QStringLiteral("http://%1:%2/file")
                        .arg(_server.serverAddress().toString())
                        .arg(_server.serverPort()));
    }
    const int size;

private:
    QTcpServer _server;
};

class EndToEnd : public ::testing::Test {
protected:
    // `accounts`: the panel simulator's accounts file.
    explicit EndToEnd(const QString& accounts = QStringLiteral(KARVI_FIXTURES_DIR "/e2e/accounts.json"))
        : panel(accounts) {}

    void SetUp() override {
        using namespace std::chrono_literals;
        using test_support::runTask;
        ASSERT_TRUE(panel.started());
        qputenv("KARVI_CORE_PATH", KARVI_BINARY_DIR "/bin/karvi-core-sim");
        panel_test::configurePanel(panel.origin(), store);
        CoreManagerOptions options;
        options.executableDir = dir.path();
        options.pollInterval = 50ms;
        options.stopGrace = 1000ms;
        core = std::make_unique<CoreManager>(options);
        AppControllerDeps deps;
        const QString path = dir.path();
        deps.locateDataDir = [path] { return path; };
        deps.secureStore = store;
        deps.coreManager = core.get();
        deps.systemProxy = proxy;
        deps.isElevated = [this] { return elevated; };
        deps.detectDnsSuffixes = []() -> QCoro::Task<QStringList> { co_return QStringList(); };
        deps.statsTick = 100ms;
        // A free ephemeral port: test programs run in parallel and must not race for the default one.
        deps.pickControllerPort = []() -> QCoro::Task<int> {
            QTcpServer server;
            server.listen(QHostAddress::LocalHost, 0);
            co_return server.serverPort();
        };
        configure(deps);
        controller = std::make_unique<AppController>(std::move(deps));
        runTask(controller->init(), 30s);
        QTcpServer portProbe;
        portProbe.listen(QHostAddress::LocalHost, 0);
        probe(controller).settings().mixedPort = portProbe.serverPort();
    }
    // A fixture's own changes to the controller's services, before it is built.
    virtual void configure(AppControllerDeps&) {}

    void TearDown() override {
        using namespace std::chrono_literals;
        using test_support::runTask;
        runTask(controller->handleExit(), 30s);
        qunsetenv("KARVI_CORE_PATH");
    }

    void signInAndConnect() {
        using namespace std::chrono_literals;
        using test_support::runTask;
        using test_support::waitUntil;
        ASSERT_TRUE(controller->ready());
        ASSERT_FALSE(controller->session().has_value());
        const auto challenge = runTask(
            controller->login(QStringLiteral("e2e@example.test"), QStringLiteral("pw-e2e-Secret9")), 30s);
        ASSERT_FALSE(challenge.has_value());
        ASSERT_TRUE(controller->session().has_value());
        // The subscription arrives in the background and is cached.
        ASSERT_TRUE(waitUntil([&] { return dir.exists(QStringLiteral("profile.yaml")); }, 15s));
        ASSERT_TRUE(waitUntil([&] { return !controller->nodes().isEmpty(); }, 5s));
        runTask(controller->connect(), 30s);
        ASSERT_EQ(controller->state(), VpnState::connected);
    }

    // GETs each server's file through the client's local proxy port and waits until every reply has
    // arrived; the connections stay open while the sockets live. Empty when a step failed.
    QList<std::shared_ptr<QTcpSocket>> fetchThroughProxy(std::initializer_list<const SizedWeb*> webs) {
        using test_support::waitUntil;
        QList<std::shared_ptr<QTcpSocket>> clients;
        for (const SizedWeb* web : webs) {
            auto client = std::make_shared<QTcpSocket>();
            client->connectToHost(QHostAddress::LocalHost,
                                  static_cast<quint16>(controller->settings().mixedPort));
            if (!client->waitForConnected(5000)) {
                ADD_FAILURE() << "the local proxy port does not accept";
                return {};
            }
            const QUrl url = web->url();
            client->write("GET " + url.toEncoded() + " HTTP/1.1\r\nHost: " + url.authority().toUtf8() +
                          "\r\n\r\n");
            clients << client;
        }
        const bool arrived = waitUntil(
            [&] {
                int i = 0;
                for (const SizedWeb* web : webs)
                    if (clients[i++]->bytesAvailable() <= web->size)
                        return false;
                return true;
            },
            std::chrono::seconds(10));
        if (!arrived) {
            ADD_FAILURE() << "the replies did not arrive through the local proxy port";
            return {};
        }
        return clients;
    }

    panel_test::PanelSimulator panel;
    TempDataDir dir;
    std::shared_ptr<FakeSecureStore> store = std::make_shared<FakeSecureStore>();
    std::shared_ptr<FakeSystemProxy> proxy = std::make_shared<FakeSystemProxy>();
    std::unique_ptr<CoreManager> core;
    std::unique_ptr<AppController> controller;
    // Whether the client runs with the rights TUN needs: the machine's own answer unless a test says.
    bool elevated = Elevation::isElevated();
};
