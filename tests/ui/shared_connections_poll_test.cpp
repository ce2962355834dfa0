// The home screen's traffic monitor, the statistics store and the connections page on a controller
// connected through the core simulator: one "/connections" request per second between them, the same
// list for all three, and none at all once none of them reads.
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QVBoxLayout>

#include "../state/controller_fixture.h"
#include "controller_access.h"
#include "fake_clock.h"
#include "platform/app_lifecycle.h"
#include "stats/connections_feed.h"
#include "stats/traffic_monitor.h"
#include "stats/traffic_stats.h"
#include "ui/connections/connections_model.h"
#include "ui/connections/win_connections.h"
#include "ui/home/win_home.h"
#include "ui/page/page_active.h"

namespace {

// A loopback web server that answers a request with a few bytes and keeps the connection open.
class OpenWeb : public QObject {
public:
    OpenWeb() {
        _server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = _server.nextPendingConnection())
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket] {
                    if (socket->readAll().contains("\r\n\r\n"))
                        socket->write("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" +
                                      QByteArray(3000, 'x'));
                });
        });
    }
    QByteArray url() const { return "http://127.0.0.1:" + QByteArray::number(_server.serverPort()) + "/"; }

private:
    QTcpServer _server;
};

class SharedPollTest : public ConnectionTest {
protected:
    void SetUp() override {
        ConnectionTest::SetUp();
        AppControllerDeps deps = makeDeps();
        deps.clock = &clock;
        deps.statsTick = 1h; // the test makes each reader read
        deps.lifecycle = &lifecycle;
        makeController(std::move(deps));
        probe(controller).createStatsStore();
    }
    void TearDown() override {
        delete window; // the pages go before the controller
        ConnectionTest::TearDown();
    }

    // GET /connections the simulator has answered so far.
    int listed() { return simGet(QStringLiteral("/sim/requests"))["connections"].get<int>(); }

    // The three readers in one shown window: the page on a PageActive of its own.
    void buildPages() {
        window = new QWidget;
        auto* layout = new QVBoxLayout(window);
        home = new WinHome(*controller, {}, window, 1h); // samples only when the test says
        layout->addWidget(home);
        auto* host = new QWidget(window);
        pageActive = new PageActive(host, true);
        auto* hostLayout = new QVBoxLayout(host);
        page = new WinConnections(*controller, host, 1h); // polls at once when shown, then when told
        hostLayout->addWidget(page);
        layout->addWidget(host);
        window->resize(900, 1200);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    }

    // One reader's turn, 300 ms after the previous one.
    void read(char reader) {
        clock.advance(300ms);
        switch (reader) {
        case 'm':
            runTask(home->monitor()._sample());
            break;
        case 's':
            runTask(controller->stats()->_tick());
            break;
        case 'p':
            runTask(page->tick());
            break;
        }
    }

    FakeClock clock{QDateTime::currentDateTime()};
    AppLifecycle lifecycle;
    QWidget* window = nullptr;
    WinHome* home = nullptr;
    WinConnections* page = nullptr;
    PageActive* pageActive = nullptr;
};

TEST_F(SharedPollTest, ThreeReadersOneRequestASecondAndTheSameList) {
    runTask(controller->connect());
    runTask(controller->setStatsEnabled(true));
    ASSERT_TRUE(controller->stats()->attached());
    buildPages();
    const TrafficMonitor& monitor = home->monitor();
    ConnectionsModel* model = page->model();

    // A connection through the local proxy port that stays open, its first bytes relayed.
    OpenWeb web;
    QTcpSocket browser;
    browser.connectToHost(QHostAddress::LocalHost, quint16(controller->settings().mixedPort));
    ASSERT_TRUE(browser.waitForConnected(5000));
    browser.write("GET " + web.url() + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    ASSERT_TRUE(waitUntil([&] { return browser.bytesAvailable() >= 3000; }, 5s));
    // The page's first poll, at once when it came on screen, is from before those bytes.
    clock.advance(1s);

    // Whichever reader comes first in the second polls; the others take its list.
    const char* orders[] = {"msp", "psm", "spm"};
    for (const char* order : orders) {
        SCOPED_TRACE(order);
        clock.advance(100ms); // a second from the first turn of the last round
        const int before = listed();
        for (const char* reader = order; *reader; ++reader)
            read(*reader);
        EXPECT_EQ(listed(), before + 1);
        ASSERT_EQ(model->rowCount(), 1);
        EXPECT_EQ(monitor.connectionCount, 1);
        EXPECT_GE(monitor.downTotal, 3000);
        EXPECT_EQ(model->downloadTotal(), monitor.downTotal);
        EXPECT_EQ(model->uploadTotal(), monitor.upTotal);
        EXPECT_EQ(controller->stats()->lastDownTotal, monitor.downTotal);
        EXPECT_EQ(controller->stats()->lastUpTotal, monitor.upTotal);
    }
    const HostStat* counted = controller->stats()->current->hosts.find(QStringLiteral("127.0.0.1"));
    ASSERT_TRUE(counted);
    EXPECT_EQ(counted->count, 1);
    EXPECT_GE(counted->down, 3000);

    // The store takes a list the page has not shown yet; then the connection is closed on the page:
    // what the page shows next was polled after the close, not that list of a moment before.
    clock.advance(900ms);
    int before = listed();
    runTask(controller->stats()->_tick());
    ASSERT_EQ(listed(), before + 1);
    runTask(page->closeConnection(model->at(0).id));
    EXPECT_TRUE(waitUntil([&] { return model->rowCount() == 0; }, 5s));
    EXPECT_EQ(listed(), before + 2);

    // The page goes off screen: the monitor and the store go on, one request a second.
    pageActive->setActive(false);
    EXPECT_FALSE(page->polling());
    clock.advance(100ms);
    before = listed();
    read('p');
    read('s');
    read('m');
    EXPECT_EQ(listed(), before + 1);
    EXPECT_EQ(controller->stats()->lastDownTotal, monitor.downTotal);

    // Statistics off: the monitor alone.
    runTask(controller->setStatsEnabled(false));
    EXPECT_FALSE(controller->stats()->attached());
    clock.advance(100ms);
    before = listed();
    read('s');
    read('p');
    read('m');
    EXPECT_EQ(listed(), before + 1);

    // Hidden in the tray: no reader's timer runs, and a turn of each finds nothing to ask for.
    window->hide();
    ASSERT_TRUE(monitor.timer);
    EXPECT_FALSE(monitor.timer->isActive());
    EXPECT_FALSE(page->polling());
    EXPECT_FALSE(controller->stats()->attached());
    before = listed();
    const quint64 polls = controller->connectionsFeed()->polls();
    for (int second = 0; second < 3; ++second) {
        clock.advance(1s);
        runTask(controller->stats()->_tick());
        runTask(page->tick());
    }
    EXPECT_EQ(listed(), before);
    EXPECT_EQ(controller->connectionsFeed()->polls(), polls);
}

TEST_F(SharedPollTest, AfterReconnectingTheReadersShareTheNewCoresList) {
    runTask(controller->connect());
    runTask(controller->setStatsEnabled(true));
    buildPages();
    read('m');
    read('p');
    const std::shared_ptr<ClashApi> first = controller->api();
    ASSERT_TRUE(page->model()->hasSnapshot());

    // Disconnected: each reader reacts as it always has (the page clears its list), and none asks.
    runTask(controller->disconnect());
    const quint64 polls = controller->connectionsFeed()->polls();
    read('m');
    read('p');
    read('s');
    EXPECT_FALSE(page->model()->hasSnapshot());
    EXPECT_EQ(controller->connectionsFeed()->polls(), polls);

    // Connected again at once (within the second of the last list): the new core is asked.
    runTask(controller->connect());
    ASSERT_NE(controller->api(), first);
    read('p');
    read('m');
    EXPECT_EQ(controller->connectionsFeed()->polls(), polls + 1);
    EXPECT_EQ(listed(), 1); // the new simulator's count
    EXPECT_TRUE(page->model()->hasSnapshot());
    EXPECT_EQ(home->monitor().downTotal, page->model()->downloadTotal());
}

} // namespace
