// The statistics page after real traffic through the core simulator: two hosts, one through a node
// and one sent direct by a rule, reach the site list and the chart; clearing empties both.
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QVBoxLayout>

#include "controller_access.h"
#include "end_to_end_fixture.h"
#include "stats/traffic_stats.h"
#include "ui/stats/daily_bars.h"
#include "ui/stats/host_list_model.h"
#include "ui/stats/win_stats.h"
#include "ui/widgets/confirm_dialog.h"
#include "ui/widgets/format.h"
#include "ui/widgets/toggle_switch.h"

using namespace std::chrono_literals;
using test_support::runTask;
using test_support::waitUntil;

namespace {

QModelIndex rowOf(HostListModel* model, const QString& key) {
    for (int row = 0; row < model->rowCount(); ++row)
        if (model->index(row).data(HostKeyRole).toString() == key)
            return model->index(row);
    return {};
}

TEST_F(EndToEnd, StatsPageShowsRealTrafficAndClearingEmptiesIt) {
    runTask(controller->addCustomRule(
                {QStringLiteral("IP-CIDR"), QStringLiteral("127.0.0.2/32"), QStringLiteral("DIRECT"), true}),
            30s);
    probe(controller).settings().locale = QStringLiteral("en");
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* page = new WinStats(*controller, &window);
    layout->addWidget(page);
    window.resize(1000, 800);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    ASSERT_TRUE(waitUntil([&] { return page->loadCount() >= 1; }));
    EXPECT_EQ(page->emptyText()->text(), AppStrings::en().statsRecordingOff);

    // Recording on through the page's switch, then connect.
    QTest::mouseClick(page->recordSwitch(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return controller->settings().statsEnabled; }));
    EXPECT_TRUE(page->recordSwitch()->isChecked());
    EXPECT_EQ(page->emptyText()->text(), AppStrings::en().statsNothingYet);
    signInAndConnect();
    const std::shared_ptr<TrafficStats> store = controller->stats();
    ASSERT_TRUE(store->attached());
    ASSERT_TRUE(waitUntil([&] { return store->lastUpTotal.has_value(); }, 10s));

    SizedWeb proxied(QStringLiteral("127.0.0.1"), 60000);
    SizedWeb direct(QStringLiteral("127.0.0.2"), 4000);
    auto clients = fetchThroughProxy({&proxied, &direct});
    ASSERT_EQ(clients.size(), 2);
    const ConnectionsSnapshot core = runTask(controller->api()->getConnections());
    ASSERT_TRUE(waitUntil([&] { return store->lastDownTotal == core.downloadTotal; }, 10s));

    runTask(page->_load());
    HostListModel* model = page->model();
    ASSERT_EQ(model->rowCount(), 2);
    const QModelIndex viaNode = rowOf(model, QStringLiteral("127.0.0.1"));
    const QModelIndex viaDirect = rowOf(model, QStringLiteral("127.0.0.2"));
    ASSERT_TRUE(viaNode.isValid());
    ASSERT_TRUE(viaDirect.isValid());
    EXPECT_EQ(viaNode.row(), 0); // by traffic
    EXPECT_TRUE(viaDirect.data(HostSubtitleRole).toString().startsWith(AppStrings::en().statsDirect));
    // Announced on the log and listed too: one visit.
    EXPECT_TRUE(viaNode.data(HostDetailRole).toString().startsWith(QStringLiteral("1 visit   ")));
    EXPECT_TRUE(page->list()->isVisible());
    EXPECT_FALSE(page->emptyText()->isVisible());

    // A connection that opens and closes between two polls still reaches the site list.
    {
        SizedWeb brief(QStringLiteral("127.0.0.3"), 3000);
        auto shortClients = fetchThroughProxy({&brief});
        ASSERT_EQ(shortClients.size(), 1);
        shortClients.clear();
        ASSERT_TRUE(waitUntil(
            [&] { return store->current && store->current->hosts.find(QStringLiteral("127.0.0.3")); }, 10s));
        EXPECT_EQ(store->current->hosts.find(QStringLiteral("127.0.0.3"))->count, 1);
        runTask(page->_load());
        ASSERT_EQ(model->rowCount(), 3);
        ASSERT_TRUE(rowOf(model, QStringLiteral("127.0.0.3")).isValid());
    }

    // Today's bar: both segments, the proxied one from the node's connection.
    const QList<DailyBars::Bar> bars = page->chart()->bars();
    ASSERT_EQ(bars.size(), 30);
    EXPECT_FALSE(bars.last().stub);
    EXPECT_GT(bars.last().proxy.height(), bars.last().direct.height());
    EXPECT_GT(bars.last().direct.height(), 0);
    EXPECT_TRUE(bars[0].stub);
    const DayStats& today = *page->chart()->days().last();
    EXPECT_TRUE(
        page->barToolTip(today).contains(QStringLiteral("Proxy ") + formatBytes(today.pUp + today.pDown)));
    EXPECT_EQ(page->totalLabel(0)->text(), formatBytes(today.up + today.down));

    // The direct filter keeps only the direct host.
    page->routeBox()->setCurrentIndex(2);
    ASSERT_EQ(model->rowCount(), 1);
    EXPECT_EQ(model->index(0).data(HostKeyRole).toString(), QStringLiteral("127.0.0.2"));
    // A search that matches nothing says so.
    page->searchEdit()->setText(QStringLiteral("no-such-site"));
    EXPECT_EQ(model->rowCount(), 0);
    EXPECT_EQ(page->emptyText()->text(), AppStrings::en().statsNoMatch);
    page->searchEdit()->clear();
    page->routeBox()->setCurrentIndex(0);

    // Clear, confirmed, once the connections are gone: the list and the chart are empty.
    clients.clear();
    ASSERT_TRUE(
        waitUntil([&] { return runTask(controller->api()->getConnections()).connections.isEmpty(); }, 10s));
    QTest::mouseClick(page->clearButton(), Qt::LeftButton);
    ConfirmDialog* dialog = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (dialog = window.findChild<ConfirmDialog*>()) != nullptr; }));
    QTest::mouseClick(dialog->confirmButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return model->rowCount() == 0; }, 10s));
    EXPECT_TRUE(page->chart()->bars().last().stub);
    EXPECT_EQ(page->emptyText()->text(), AppStrings::en().statsNothingYet);
    EXPECT_FALSE(page->clearButton()->isEnabled());
}

} // namespace
