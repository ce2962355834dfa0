// The connections page on a controller connected through the core simulator, with live connections
// through its proxy port: the list's order by each key, kept across polls with the selection, the
// pause, and what a row and its details tell (how long it is open, its process and inbound).
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>
#include <map>
#include <memory>

#include "../state/controller_fixture.h"
#include "controller_access.h"
#include "fake_clock.h"
#include "stats/connections_feed.h"
#include "string_list.h"
#include "ui/connections/connection_detail_dialog.h"
#include "ui/connections/connections_model.h"
#include "ui/connections/win_connections.h"
#include "ui/page/page_active.h"
#include "ui/widgets/info_row_delegate.h"

namespace {

// A loopback web server: "GET /N" is answered with the head of a long reply and its first N bytes,
// and the connection stays open. Every further request on it gets N bytes more.
class OpenWeb : public QObject {
public:
    OpenWeb() {
        _server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = _server.nextPendingConnection()) {
                auto pending = std::make_shared<QByteArray>();
                auto headSent = std::make_shared<bool>(false);
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket, pending, headSent] {
                    *pending += socket->readAll();
                    for (qsizetype end; (end = pending->indexOf("\r\n\r\n")) >= 0;) {
                        const QByteArray line = pending->left(pending->indexOf("\r\n"));
                        pending->remove(0, end + 4);
                        const int size = line.split(' ').value(1).mid(1).toInt();
                        if (!*headSent)
                            socket->write("HTTP/1.1 200 OK\r\nContent-Length: 1000000\r\n\r\n");
                        *headSent = true;
                        socket->write(QByteArray(size, 'x'));
                    }
                });
            }
        });
    }
    quint16 port() const { return _server.serverPort(); }

private:
    QTcpServer _server;
};

class ConnectionsPageTest : public ConnectionTest {
protected:
    void SetUp() override {
        ConnectionTest::SetUp();
        AppControllerDeps deps = makeDeps();
        deps.clock = &clock;
        deps.statsTick = 1h; // only the page asks for the list
        makeController(std::move(deps));
        probe(controller).settings().locale = QStringLiteral("en");
        runTask(controller->connect());
        ASSERT_TRUE(controller->api());
        window = new QWidget;
        auto* layout = new QVBoxLayout(window);
        page = new WinConnections(*controller, window, 1h); // polls when the test says
        layout->addWidget(page);
        window->resize(1000, 700);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
        // The page's first poll, at once when shown, is over before the test's own.
        ASSERT_TRUE(waitUntil([&] { return page->model()->hasSnapshot(); }, 5s));
    }
    void TearDown() override {
        delete window; // the page goes before the controller
        ConnectionTest::TearDown();
    }

    // Opens a connection through the proxy port asking for `download` bytes, its request `pad` bytes
    // longer than the others, its process named when `process` is given.
    QTcpSocket* open(const QByteArray& name, int download, int pad, const QByteArray& process = {}) {
        auto* socket = new QTcpSocket(window);
        socket->connectToHost(QHostAddress::LocalHost, quint16(controller->settings().mixedPort));
        EXPECT_TRUE(socket->waitForConnected(5000));
        QByteArray request = "GET http://127.0.0.1:" + QByteArray::number(web.port()) + "/" +
                             QByteArray::number(download) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
        if (!process.isEmpty())
            request += "X-Sim-Process: " + process + "\r\n";
        request += "X-Pad: " + QByteArray(pad, 'p') + "\r\n\r\n";
        socket->write(request);
        EXPECT_TRUE(waitUntil([&] { return socket->bytesAvailable() >= download; }, 5s));
        socket->readAll();
        // The simulator's start times are the wall clock's: the next one is later.
        QTest::qWait(5);
        sockets[name] = socket;
        return socket;
    }

    // One poll of the page, a second after the last one.
    void poll() {
        clock.advance(1s);
        runTask(page->tick());
    }

    // The connections' names in the order the page shows them.
    QStringList shown() const {
        QStringList names;
        const ConnectionsFilter* filter = page->filtered();
        for (int row = 0; row < filter->rowCount(); ++row) {
            const QString id = page->model()->at(filter->mapToSource(filter->index(row, 0)).row()).id;
            names << names_.value(id, QStringLiteral("?"));
        }
        return names;
    }

    // Learns the ids of the connections: by process, and the one without a process.
    void learnIds() {
        ConnectionsModel* model = page->model();
        for (int row = 0; row < model->rowCount(); ++row) {
            const ConnectionInfo& info = model->at(row);
            names_[info.id] = info.process.isEmpty()                    ? QStringLiteral("b")
                              : info.process == QStringLiteral("alpha") ? QStringLiteral("a")
                                                                        : QStringLiteral("c");
        }
    }

    // The upload counter the core has now for a connection.
    qint64 coreUpload(const char* name) {
        const ConnectionsSnapshot list = runTask(controller->api()->getConnections());
        for (const ConnectionInfo& info : list.connections)
            if (names_.value(info.id) == QLatin1String(name))
                return info.upload;
        return -1;
    }

    // The model row of the connection with this process.
    int rowOfProcess(const QString& process) const {
        for (int row = 0; row < page->model()->rowCount(); ++row)
            if (page->model()->at(row).process == process)
                return row;
        return -1;
    }

    QDialog* dialogOf(int row) {
        page->openDetails(row);
        return page->detailDialog();
    }

    FakeClock clock{QDateTime::currentDateTime()};
    OpenWeb web;
    QWidget* window = nullptr;
    WinConnections* page = nullptr;
    std::map<QByteArray, QTcpSocket*> sockets;
    QHash<QString, QString> names_; // connection id -> "a", "b", "c"
};

TEST_F(ConnectionsPageTest, SortsByEachKeyBothWaysAndKeepsOrderAndSelectionAcrossPolls) {
    // a: oldest, most downloaded, smallest request; b: no process, largest request; c: newest.
    open("a", 3000, 0, "alpha");
    open("b", 1000, 2000);
    open("c", 2000, 1000, "gamma");
    poll();
    ASSERT_EQ(page->model()->rowCount(), 3);
    learnIds();
    ASSERT_EQ(names_.size(), 3);
    // Speeds: c grows by 500 bytes, a by 100, b not at all.
    const qint64 cBefore = coreUpload("c");
    const qint64 aBefore = coreUpload("a");
    sockets["c"]->write(QByteArray(500, 'u'));
    sockets["a"]->write(QByteArray(100, 'u'));
    ASSERT_TRUE(
        waitUntil([&] { return coreUpload("c") == cBefore + 500 && coreUpload("a") == aBefore + 100; }, 5s));
    poll();
    const QStringList coreOrder = shown();
    EXPECT_EQ(page->sortBox()->currentText(), QStringLiteral("Core order"));
    EXPECT_FALSE(page->directionButton()->isEnabled());

    struct Case {
        ConnectionSort key;
        bool descending;
        QStringList order;
    } cases[] = {
        {ConnectionSort::speed, true, list({"c", "a", "b"})},
        {ConnectionSort::speed, false, list({"b", "a", "c"})},
        {ConnectionSort::start, true, list({"c", "b", "a"})},
        {ConnectionSort::start, false, list({"a", "b", "c"})},
        {ConnectionSort::download, true, list({"a", "c", "b"})},
        {ConnectionSort::download, false, list({"b", "c", "a"})},
        {ConnectionSort::upload, true, list({"b", "c", "a"})},
        {ConnectionSort::upload, false, list({"a", "c", "b"})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.key) << (c.descending ? " descending" : " ascending"));
        // Through the controls, as the user does: the key from the box (it starts descending), the
        // direction from the button.
        const int index = int(c.key);
        page->sortBox()->setCurrentIndex(index);
        emit page->sortBox()->activated(index);
        EXPECT_TRUE(page->directionButton()->isEnabled());
        if (!c.descending)
            QTest::mouseClick(page->directionButton(), Qt::LeftButton);
        EXPECT_EQ(page->filtered()->descending(), c.descending);
        emit page->sortBox()->activated(index); // the same key again keeps the direction
        EXPECT_EQ(page->filtered()->descending(), c.descending);
        EXPECT_EQ(page->directionButton()->accessibleName(),
                  c.descending ? QStringLiteral("Descending") : QStringLiteral("Ascending"));
        EXPECT_EQ(shown(), c.order);
        // The next poll, counters unchanged, keeps it (the speeds, first in the table, would all
        // be 0 after it).
        if (c.key != ConnectionSort::speed) {
            poll();
            EXPECT_EQ(shown(), c.order) << "after a poll";
        }
        page->setSort(ConnectionSort::core);
    }
    EXPECT_EQ(shown(), coreOrder);

    // Sorted by download, largest first, with c selected: b downloads 4000 bytes more and moves to
    // the top at the next poll; the selection stays on c.
    page->setSort(ConnectionSort::download, true);
    ASSERT_EQ(shown(), list({"a", "c", "b"}));
    page->list()->setCurrentIndex(page->filtered()->index(1, 0));
    sockets["b"]->write("GET /4000 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    ASSERT_TRUE(waitUntil([&] { return sockets["b"]->bytesAvailable() >= 4000; }, 5s));
    poll();
    EXPECT_EQ(shown(), list({"b", "a", "c"}));
    const QModelIndex current = page->list()->currentIndex();
    ASSERT_TRUE(current.isValid());
    EXPECT_EQ(current.row(), 2);
    EXPECT_EQ(names_.value(page->model()->at(page->filtered()->mapToSource(current).row()).id),
              QStringLiteral("c"));
    EXPECT_TRUE(page->list()->selectionModel()->isSelected(current));

    // A filter keeps the order of what it leaves.
    page->filterEdit()->setText(QStringLiteral("127.0.0.1"));
    EXPECT_EQ(shown(), list({"b", "a", "c"}));
}

TEST_F(ConnectionsPageTest, PauseFreezesTheListAndResumingPollsAtOnce) {
    open("a", 1000, 0, "alpha");
    poll();
    ASSERT_EQ(page->model()->rowCount(), 1);
    const qint64 before = page->model()->at(0).download;

    QTest::mouseClick(page->pauseButton(), Qt::LeftButton);
    ASSERT_TRUE(page->paused());
    EXPECT_TRUE(page->pauseButton()->isChecked());
    EXPECT_EQ(page->pauseButton()->text(), QStringLiteral("Paused"));
    EXPECT_TRUE(page->polling()) << "the timer runs on; its polls leave the list alone";

    // A new connection and more bytes on the old one: the paused list shows neither, and asks
    // the core for nothing.
    sockets["a"]->write("GET /2000 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    ASSERT_TRUE(waitUntil([&] { return sockets["a"]->bytesAvailable() >= 2000; }, 5s));
    open("b", 500, 0);
    const quint64 polls = controller->connectionsFeed()->polls();
    for (int second = 0; second < 3; ++second)
        poll();
    EXPECT_EQ(controller->connectionsFeed()->polls(), polls);
    EXPECT_EQ(page->model()->rowCount(), 1);
    EXPECT_EQ(page->model()->at(0).download, before);

    // Resumed: the list is polled at once, without waiting for the timer, and shows no speed for
    // the growth over the pause.
    QTest::mouseClick(page->pauseButton(), Qt::LeftButton);
    EXPECT_FALSE(page->paused());
    EXPECT_EQ(page->pauseButton()->text(), QStringLiteral("Pause"));
    ASSERT_TRUE(waitUntil([&] { return page->model()->rowCount() == 2; }, 5s));
    const int a = rowOfProcess(QStringLiteral("alpha"));
    ASSERT_GE(a, 0);
    EXPECT_GE(page->model()->at(a).download, before + 2000);
    EXPECT_FALSE(page->model()->rateAt(a).has_value());

    // Paused, closing a connection still shows the list after the close.
    page->setPaused(true);
    runTask(page->closeConnection(page->model()->at(a).id));
    EXPECT_TRUE(waitUntil([&] { return page->model()->rowCount() == 1; }, 5s));

    // Disconnected while paused: the list goes at the next poll.
    runTask(controller->disconnect());
    poll();
    EXPECT_FALSE(page->model()->hasSnapshot());
}

TEST_F(ConnectionsPageTest, RowsAndDetailsShowAgeProcessAndInboundWhenGiven) {
    open("a", 100, 0, "alpha");
    open("b", 100, 0);
    // The page's clock runs ahead of the simulator's wall clock by what the test says (less the
    // moments the connections took to open).
    struct Case {
        std::chrono::seconds ahead;
        QString age;
    } cases[] = {
        {3min + 30s, QStringLiteral("3 min")},
        {2h + 5min + 30s, QStringLiteral("2 h 5 min")},
        {26h + 30s, QStringLiteral("1 d 2 h")},
    };
    const QDateTime base = clock.now();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.age.toStdString());
        clock.set(base.addSecs(c.ahead.count() - 1));
        poll();
        ConnectionsModel* model = page->model();
        ASSERT_EQ(model->rowCount(), 2);
        for (int row = 0; row < 2; ++row) {
            const QModelIndex index = model->index(row);
            const ConnectionInfo& info = model->at(row);
            EXPECT_TRUE(index.data(TrailingRole)
                            .toStringList()
                            .value(0)
                            .startsWith(c.age + QStringLiteral("  ·  ↓ ")))
                << index.data(TrailingRole).toStringList().value(0).toStdString();
            // The route, then the process when the core found one, then the inbound.
            QString route = ConnectionsModel::chainText(info.chains, QStringLiteral(" / "));
            if (!info.rule.isEmpty())
                route += QStringLiteral("  ·  ") + info.rule;
            const QString process =
                info.process.isEmpty() ? QString() : QStringLiteral("  ·  ") + info.process;
            EXPECT_EQ(index.data(SubtitleRole).toString(),
                      route + process + QStringLiteral("  ·  DEFAULT-MIXED"));
        }
    }

    for (int row = 0; row < 2; ++row) {
        auto* dialog = qobject_cast<ConnectionDetailDialog*>(dialogOf(row));
        ASSERT_NE(dialog, nullptr);
        const ConnectionInfo& info =
            page->model()->at(page->filtered()->mapToSource(page->filtered()->index(row, 0)).row());
        // The process row is left out when the core found none.
        EXPECT_EQ(dialog->value(QStringLiteral("Process")),
                  info.process.isEmpty() ? QString() : QStringLiteral("alpha"));
        EXPECT_EQ(dialog->value(QStringLiteral("Inbound")), QStringLiteral("DEFAULT-MIXED"));
        EXPECT_EQ(dialog->value(QStringLiteral("Open for")), QStringLiteral("1 d 2 h"));
        dialog->reject();
    }

    // In Chinese, the same.
    probe(controller).settings().locale = QStringLiteral("zh");
    controller->notifyListeners();
    poll();
    EXPECT_TRUE(page->model()
                    ->index(0)
                    .data(TrailingRole)
                    .toStringList()
                    .value(0)
                    .startsWith(QStringLiteral("1 天 2 小时  ·  ")));
    EXPECT_EQ(page->pauseButton()->text(), QStringLiteral("暂停"));
    EXPECT_EQ(page->sortBox()->currentText(), QStringLiteral("默认顺序"));
}

TEST_F(ConnectionsPageTest, TheHeadersControlsAreReachedByTabInReadingOrderWithNames) {
    open("a", 100, 0);
    poll(); // "Close all" is enabled with a connection listed
    page->filterEdit()->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->filterEdit()->hasFocus(); }, 2000));
    page->setSort(ConnectionSort::start); // the direction button takes focus only when enabled
    QList<QWidget*> reached;
    for (int i = 0; i < 4; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        reached << QApplication::focusWidget();
    }
    EXPECT_EQ(reached, (QList<QWidget*>{page->pauseButton(), page->closeAllButton(), page->sortBox(),
                                        page->directionButton()}));
    for (QWidget* control : reached)
        EXPECT_FALSE(control->accessibleName().isEmpty());
    // Space on the focused pause button pauses.
    page->pauseButton()->setFocus();
    QTest::keyClick(page->pauseButton(), Qt::Key_Space);
    EXPECT_TRUE(page->paused());
}

} // namespace
