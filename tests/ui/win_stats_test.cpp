// The statistics page on a store filled from day files: paging of the site list, the recording-off
// states, the chart's segments, reloading only while on screen, and clearing.
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <tuple>

#include "controller_access.h"
#include "page_fixture.h"
#include "stats/host_csv.h"
#include "stats/traffic_stats.h"
#include "ui/page/page_active.h"
#include "ui/stats/daily_bars.h"
#include "ui/stats/host_list_model.h"
#include "ui/stats/win_stats.h"
#include "ui/widgets/confirm_dialog.h"
#include "ui/widgets/format.h"
#include "ui/widgets/toggle_switch.h"

using test_support::runTask;

namespace {

// A day file as the store writes it: `hosts` rows with falling traffic, every other one direct.
void writeDay(const QString& dataDir, const QDate& date, int hosts) {
    // Example with hosts = 3: site00 is proxied with up 1030 and down 103000, site01 is direct
    // with 1020 and 102000, and site02 is proxied with 1010 and 101000. Day up is 3060, and pUp is
    // 2040 from the even rows only.
    DayStats day(dateKey(date));
    for (int i = 0; i < hosts; ++i) {
        // The two-digit zero padding keeps alphabetical order equal to index order, for example
        // site07 before site10.
        HostStat& row = day.host(QStringLiteral("site%1.example").arg(i, 2, 10, QLatin1Char('0')));
        row.count = 1 + i % 3;
        // Traffic shrinks as i grows, so site00 always has the most bytes and a by-traffic sort
        // follows the index.
        row.up = 1000 + 10 * (hosts - i);
        row.down = 100000 + 1000 * (hosts - i);
        row.lastSeen = QDateTime(date, QTime(12, 0)).toSecsSinceEpoch();
        row.via = i % 2 ? QStringLiteral("DIRECT") : QStringLiteral("HK 01");
        // Only proxied rows carry a proxied byte count, and it covers both directions of that row.
        row.proxied = i % 2 ? 0 : row.up + row.down;
        day.up += row.up;
        day.down += row.down;
        if (!(i % 2)) {
            day.pUp += row.up;
            day.pDown += row.down;
        }
    }
    // The page reads stats/<dateKey>.json under the data directory, so the file is written where
    // the store expects it.
    const QString folder = QDir(dataDir).filePath(QStringLiteral("stats"));
    QDir().mkpath(folder);
    QFile file(QDir(folder).filePath(day.date + QStringLiteral(".json")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(day.toJson());
}

struct WinStatsTest : PageFixture {
    // Owned by window through Qt parenting and set by build(); null until build() runs.
    QWidget* host = nullptr;
    PageActive* active = nullptr;
    WinStats* page = nullptr;

    // The page is wrapped in its own PageActive, started as active, so tests can hide and show it
    // without any shell.
    void build() {
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        host = new QWidget(&window);
        active = new PageActive(host, true);
        auto* hostLayout = new QVBoxLayout(host);
        hostLayout->setContentsMargins(0, 0, 0, 0);
        page = new WinStats(*controller, host);
        hostLayout->addWidget(page);
        layout->addWidget(host);
        showWindow();
        // Loading runs asynchronously after the window is shown; at least one finished load is
        // needed before rows and labels can be checked.
        ASSERT_TRUE(QTest::qWaitFor([&] { return page->loadCount() >= 1; }, 5000));
    }
    void scrollToEnd() {
        // Without the short wait, the scroll bar's maximum would not yet include the rows just
        // added, and scrolling would not reach the end.
        QTest::qWait(50); // rows just added are laid out first
        QScrollBar* bar = page->scrollArea()->verticalScrollBar();
        // Reaching the bottom of the scroll area reveals the next step of 20 rows.
        bar->setValue(bar->maximum());
    }
};

TEST_F(WinStatsTest, FortyFiveSitesAreRevealedTwentyAtATimeAndAFilterChangeStartsOver) {
    writeDay(dir.path(), QDate::currentDate(), 45);
    build();
    // All 45 sites are counted, but only the first step of 20 is put into the model.
    EXPECT_EQ(page->total(), 45);
    EXPECT_EQ(page->shown(), 20);
    EXPECT_EQ(page->model()->rowCount(), 20);
    EXPECT_TRUE(page->countLine()->isVisible());
    EXPECT_EQ(page->countLine()->text(), QStringLiteral("45 in total, showing 20. Scroll down for more"));
    // The first rows are the biggest hosts.
    EXPECT_EQ(page->model()->index(0).data(HostKeyRole).toString(), QStringLiteral("site00.example"));

    // First scroll: 20 becomes 40.
    scrollToEnd();
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->shown() == 40; }, 3000));
    EXPECT_EQ(page->countLine()->text(), QStringLiteral("45 in total, showing 40. Scroll down for more"));

    // Each filter change goes back to 20 rows.
    page->sortBox()->setCurrentIndex(1);
    EXPECT_EQ(page->sort(), StatsSort::count);
    EXPECT_EQ(page->shown(), 20);
    scrollToEnd();
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->shown() == 40; }, 3000));
    // Total stays 45 because "SITE" matches every site whatever its case; the shown count still
    // drops back to 20.
    page->searchEdit()->setText(QStringLiteral("SITE"));
    EXPECT_EQ(page->shown(), 20);
    EXPECT_EQ(page->total(), 45);

    scrollToEnd();
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->shown() == 40; }, 3000));
    scrollToEnd();
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->shown() == 45; }, 3000));
    EXPECT_FALSE(page->countLine()->isVisible());
    QTest::qWait(50);
    // The steps ran 20, 40 and then 60; the limit goes past 45 once, and no further step follows
    // once the whole list is shown.
    EXPECT_EQ(page->limit(), 60); // one more step was taken, none beyond the end of the list

    // With route index 2, only odd indices 1, 3, up to 43 remain, which makes 22 sites.
    page->routeBox()->setCurrentIndex(2); // direct only: the odd sites
    EXPECT_EQ(page->total(), 22);
    EXPECT_EQ(page->shown(), 20);
    page->rangeBox()->setCurrentIndex(2);
    EXPECT_EQ(page->rangeDays(), 30);
}

struct RecordingCase {
    const char* name;
    bool recording;
    // A non-negative value is the age in days of the single day file written for the case.
    int savedDaysAgo; // -1: nothing saved
    bool info;
    bool clearEnabled;
    // Member pointer into AppStrings, read from the English strings to compare the empty-list
    // text.
    QString AppStrings::*message; // null: the list has rows
};

struct WinStatsRecording : WinStatsTest, ::testing::WithParamInterface<RecordingCase> {};

TEST_P(WinStatsRecording, DecidesTheInfoBarTheClearButtonAndTheListMessage) {
    const RecordingCase& c = GetParam();
    probe(controller).settings().statsEnabled = c.recording;
    // Three sites are enough to tell a filled list from an empty one.
    if (c.savedDaysAgo >= 0)
        writeDay(dir.path(), QDate::currentDate().addDays(-c.savedDaysAgo), 3);
    build();
    EXPECT_EQ(page->recordSwitch()->isChecked(), c.recording);
    EXPECT_EQ(page->offInfo()->isVisible(), c.info);
    EXPECT_EQ(page->clearButton()->isEnabled(), c.clearEnabled);
    EXPECT_EQ(page->emptyText()->isVisible(), c.message != nullptr);
    if (c.message) {
        // Only the English strings are compared; the fixture is expected to run in English here.
        EXPECT_EQ(page->emptyText()->text(), AppStrings::en().*c.message);
    } else {
        EXPECT_EQ(page->model()->rowCount(), 3);
    }
}

// Saving five days ago while off still shows the info bar and enables clearing, yet the list of
// the default range shows the recording-off text, because nothing falls within that range.
INSTANTIATE_TEST_SUITE_P(
    States, WinStatsRecording,
    ::testing::Values(
        RecordingCase{"OffNothingSaved", false, -1, false, false, &AppStrings::statsRecordingOff},
        RecordingCase{"OffSavedToday", false, 0, true, true, nullptr},
        RecordingCase{"OffSavedBeforeTodaysRange", false, 5, true, true, &AppStrings::statsRecordingOff},
        RecordingCase{"OnNothingSaved", true, -1, false, false, &AppStrings::statsNothingYet}),
    [](const ::testing::TestParamInfo<RecordingCase>& info) { return std::string(info.param.name); });

TEST_F(WinStatsTest, AnEmptyListTellsNoMatchFromNothingRecordedAndNamesUnattributedTraffic) {
    probe(controller).settings().statsEnabled = true;
    writeDay(dir.path(), QDate::currentDate(), 3);
    build();
    ASSERT_EQ(page->model()->rowCount(), 3);
    // writeDay makes the day totals equal the sum of the rows, so no traffic is left without a
    // site.
    EXPECT_FALSE(page->unattributedLine()->isVisible()); // every byte belongs to a site

    // A search that matches none of the sites.
    page->searchEdit()->setText(QStringLiteral("nothing-like-this"));
    EXPECT_EQ(page->model()->rowCount(), 0);
    EXPECT_TRUE(page->emptyText()->isVisible());
    // The sites exist but the search hides them, so the text says there is no match rather than
    // nothing recorded.
    EXPECT_EQ(page->emptyText()->text(), AppStrings::en().statsNoMatch);
    page->searchEdit()->clear();
    page->rangeBox()->setCurrentIndex(1);
    EXPECT_FALSE(page->emptyText()->isVisible());

    // A range without any site says nothing was recorded, whatever the filters.
    page->rangeBox()->setCurrentIndex(0);
    // A day file with no hosts replaces today's file; _load is then run directly instead of
    // waiting for the timer.
    writeDay(dir.path(), QDate::currentDate(), 0);
    runTask(page->_load());
    page->searchEdit()->setText(QStringLiteral("x"));
    // With no site in the range at all, the nothing-recorded text wins over the no-match text,
    // even with a search set.
    EXPECT_EQ(page->emptyText()->text(), AppStrings::en().statsNothingYet);
    page->searchEdit()->clear();
}

TEST_F(WinStatsTest, TrafficNoSiteCanBeNamedForIsShownAsSuchNotAsNothing) {
    probe(controller).settings().statsEnabled = true;
    DayStats day(dateKey(QDate::currentDate()));
    // The day totals are larger than the only row's bytes, so part of the traffic has no site.
    day.up = 500'000;
    day.down = 28'000'000;
    day.pDown = 28'000'000;
    HostStat& row = day.host(QStringLiteral("a.example"));
    row.count = 1;
    row.down = 3'000'000;
    const QString folder = QDir(dir.path()).filePath(QStringLiteral("stats"));
    QDir().mkpath(folder);
    QFile file(QDir(folder).filePath(day.date + QStringLiteral(".json")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(day.toJson());
    file.close();
    build();
    EXPECT_EQ(page->model()->rowCount(), 1);
    // Nine characters are "1 visit" and two spaces, which checks the singular form for a count of
    // one.
    EXPECT_EQ(page->model()->index(0).data(HostDetailRole).toString().left(9), QStringLiteral("1 visit  "));
    ASSERT_TRUE(page->unattributedLine()->isVisible());
    // Worked values: down 28,000,000 minus the row's 3,000,000 gives 25,000,000, and up 500,000
    // minus 0 gives 500,000. The total shown is 25,500,000.
    EXPECT_EQ(page->unattributedLine()->text(), QStringLiteral("Traffic not attributed to a site: ") +
                                                    formatBytes(25'500'000) + QStringLiteral("   ↓ ") +
                                                    formatBytes(25'000'000) + QStringLiteral("   ↑ ") +
                                                    formatBytes(500'000));
    // Filtered, the line goes: it belongs to no route and no search.
    page->routeBox()->setCurrentIndex(1);
    // Any route filter hides the line, since unattributed bytes have no route.
    EXPECT_FALSE(page->unattributedLine()->isVisible());
    page->routeBox()->setCurrentIndex(0);

    // Without any site at all, the line stands alone instead of "nothing recorded".
    row.down = 0;
    // Clearing the host map leaves only day totals, so the page has traffic but no rows.
    day.hosts = HostMap();
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(day.toJson());
    file.close();
    runTask(page->_load());
    EXPECT_EQ(page->model()->rowCount(), 0);
    EXPECT_TRUE(page->unattributedLine()->isVisible());
    // The unattributed line takes the place of the empty-list text instead of appearing beside it.
    EXPECT_FALSE(page->emptyText()->isVisible());
    QTest::qWait(50);
    window.grab().save(QStringLiteral("/tmp/wt-stats-unattributed.png"));
}

TEST(HostListModelRow, OneVisitIsSingularInEnglish) {
    HostStat host;
    host.key = QStringLiteral("a.example");
    const QDateTime now(QDate(2026, 3, 7), QTime(15, 30));
    // English uses "visit" for one and "visits" otherwise; the Chinese form is the same for every
    // count. Each detail continues after three spaces.
    for (const auto& [count, en, zh] :
         {std::tuple{1, "1 visit   ", "1 次   "}, std::tuple{2, "2 visits   ", "2 次   "},
          std::tuple{11, "11 visits   ", "11 次   "}}) {
        host.count = count;
        EXPECT_TRUE(
            HostListModel::rowOf(host, AppStrings::en(), now).detail.startsWith(QString::fromUtf8(en)))
            << count;
        EXPECT_TRUE(
            HostListModel::rowOf(host, AppStrings::zh(), now).detail.startsWith(QString::fromUtf8(zh)))
            << count;
    }
}

TEST_F(WinStatsTest, SummaryCardsAddUpTheRanges) {
    writeDay(dir.path(), QDate::currentDate(), 2);
    writeDay(dir.path(), QDate::currentDate().addDays(-3), 2);
    build();
    // The page's own data object provides the sums, so the cards are checked against the same
    // arithmetic the page uses.
    const StatsSum today = page->data()->sum(1);
    const StatsSum week = page->data()->sum(7);
    // The day three days back falls inside the 7-day sum but not the 1-day sum, so the week must
    // be larger.
    ASSERT_GT(week.up + week.down, today.up + today.down);
    EXPECT_EQ(page->totalLabel(0)->text(), formatBytes(today.up + today.down));
    EXPECT_EQ(page->totalLabel(1)->text(), formatBytes(week.up + week.down));
    EXPECT_EQ(page->splitLabel(1)->text(), QStringLiteral("Proxy ") + formatBytes(week.proxy) +
                                               QStringLiteral("   Direct ") + formatBytes(week.direct));
    EXPECT_EQ(page->directionLabel(0)->text(), QStringLiteral("↓ ") + formatBytes(today.down) +
                                                   QStringLiteral("   ↑ ") + formatBytes(today.up));
    // The chart always holds 30 days, whatever range the list uses.
    EXPECT_EQ(page->chart()->days().size(), 30);
}

TEST(HostListModelRow, ShowsTheExitTheTimeAndTheVisits) {
    const AppStrings& s = AppStrings::en();
    const QDateTime now(QDate(2026, 3, 7), QTime(15, 30));
    HostStat overflow;
    // The overflow row collects traffic beyond the named hosts; it shows only bytes, with no visit
    // count or subtitle.
    overflow.key = DayStats::overflowKey;
    overflow.up = 1024;
    overflow.down = 2048;
    HostStat direct;
    direct.key = QStringLiteral("intranet.local");
    direct.count = 3;
    direct.up = 10;
    direct.down = 20;
    direct.via = QStringLiteral("DIRECT");
    direct.lastSeen = QDateTime(QDate(2026, 3, 7), QTime(9, 5)).toSecsSinceEpoch();

    const HostListModel::Row a = HostListModel::rowOf(overflow, s, now);
    EXPECT_EQ(a.title, s.statsOverflow);
    EXPECT_EQ(a.subtitle, QString());
    EXPECT_EQ(a.detail,
              QStringLiteral("↓ ") + formatBytes(2048) + QStringLiteral("  ↑ ") + formatBytes(1024));

    const HostListModel::Row b = HostListModel::rowOf(direct, s, now);
    EXPECT_EQ(b.title, QStringLiteral("intranet.local"));
    // A direct exit is shown as "Direct", followed by the last-seen time formatted relative to
    // now.
    EXPECT_EQ(b.subtitle, QStringLiteral("Direct  ·  ") + StatsData::formatTime(direct.lastSeen, now));
    // Bytes are up plus down: 10 + 20 = 30.
    EXPECT_EQ(b.bytes, formatBytes(30));
    EXPECT_TRUE(b.detail.startsWith(QStringLiteral("3 visits   ↓ ")));
}

TEST(DailyBarsChart, SplitsEachBarAndRoundsOnlyTheTopSegment) {
    const auto day = [](const char* date, qint64 up, qint64 down, qint64 pUp, qint64 pDown) {
        auto d = std::make_shared<DayStats>(QString::fromLatin1(date));
        d->up = up;
        d->down = down;
        d->pUp = pUp;
        d->pDown = pDown;
        return std::shared_ptr<const DayStats>(d);
    };
    // 140 is the chart's maximum bar height in pixels, which the biggest day fills.
    DailyBars chart(140);
    chart.resize(300, chart.minimumSizeHint().height());
    chart.setColors(QColor(0x355CC2), QColor(0x3DAA6A));
    chart.setDays({day("2026-03-05", 100, 900, 0, 0),     // all direct, the biggest day
                   day("2026-03-06", 100, 400, 100, 150), // half proxied
                   day("2026-03-07", 0, 0, 0, 0)});       // no traffic
    const QList<DailyBars::Bar> bars = chart.bars();
    ASSERT_EQ(bars.size(), 3);
    // The first day's 1000 bytes are the largest, so its bar is a full 140; with no proxied bytes
    // it is all direct.
    EXPECT_DOUBLE_EQ(bars[0].whole.height(), 140);
    EXPECT_DOUBLE_EQ(bars[0].direct.height(), 140);
    EXPECT_TRUE(bars[0].proxy.isEmpty());
    // 500 of the 1000 bytes gives 70 pixels; its 250 proxied bytes take half of that, 35, and
    // direct takes the other 35.
    EXPECT_DOUBLE_EQ(bars[1].whole.height(), 70);
    EXPECT_DOUBLE_EQ(bars[1].direct.height(), 35);
    EXPECT_DOUBLE_EQ(bars[1].proxy.height(), 35);
    // Direct ends where proxy begins, so proxy is drawn at the bottom and direct above it.
    EXPECT_DOUBLE_EQ(bars[1].direct.bottom(), bars[1].proxy.top()); // direct sits on top
    // A zero-traffic day still gets a minimum-height stub, so every day stays visible on the axis.
    EXPECT_TRUE(bars[2].stub);
    EXPECT_DOUBLE_EQ(bars[2].whole.height(), DailyBars::kMinHeight);
    EXPECT_EQ(chart.dateLabels(),
              (QStringList{QStringLiteral("03/05"), QStringLiteral("03/06"), QStringLiteral("03/07")}));

    // Painted: the all-direct bar is green right under its top; its top corner is cut round (drawn
    // lighter than the fill), its bottom corner on the axis is square.
    QImage image(chart.size(), QImage::Format_ARGB32);
    image.fill(Qt::white);
    chart.render(&image);
    const QRectF top = bars[0].whole;
    const QColor green(0x3DAA6A);
    // One pixel below the top at the centre is solid fill in the second colour given to setColors.
    EXPECT_EQ(image.pixelColor(int(top.center().x()), int(top.top()) + 1), green);
    // At the top corner the round cut blends the fill with the white background, so the red
    // channel rises above the fill's.
    EXPECT_GT(image.pixelColor(int(top.left()) + 1, int(top.top())).red(), green.red() + 20);
    // The bottom corner at the axis is not rounded, so it keeps the exact fill colour.
    EXPECT_EQ(image.pixelColor(int(top.left()) + 1, int(top.bottom()) - 1), green);
    EXPECT_EQ(image.pixelColor(int(bars[1].proxy.center().x()), int(bars[1].proxy.center().y())),
              QColor(0x355CC2));
}

TEST_F(WinStatsTest, AHiddenPageStopsItsTimerAndReloadsWhenShownAgain) {
    build();
    EXPECT_TRUE(page->reloadTimerRunning());
    const int loads = page->loadCount();
    // Deactivating the page's PageActive must stop the reload timer, so no load happens while it
    // is hidden.
    active->setActive(false);
    EXPECT_FALSE(page->reloadTimerRunning());
    QTest::qWait(50);
    EXPECT_EQ(page->loadCount(), loads);
    // New data written while the page is hidden must not appear until the page is active again.
    writeDay(dir.path(), QDate::currentDate(), 4);
    active->setActive(true);
    // Becoming active again runs exactly one load right away and restarts the timer.
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->loadCount() == loads + 1; }, 3000));
    EXPECT_TRUE(page->reloadTimerRunning());
    EXPECT_EQ(page->model()->rowCount(), 4);
}

TEST_F(WinStatsTest, ClearingAsksFirstAndCancelKeepsTheRecords) {
    writeDay(dir.path(), QDate::currentDate(), 3);
    build();
    QTest::mouseClick(page->clearButton(), Qt::LeftButton);
    ConfirmDialog* dialog = nullptr;
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return (dialog = window.findChild<ConfirmDialog*>()) != nullptr; }, 2000));
    EXPECT_EQ(dialog->findChild<QLabel*>(QStringLiteral("confirmText"))->text(),
              AppStrings::en().statsClearConfirm);
    EXPECT_EQ(dialog->confirmButton()->text(), AppStrings::en().statsClear);
    // Cancel leaves both the model rows and today's day file.
    QTest::mouseClick(dialog->cancelButton(), Qt::LeftButton);
    QTest::qWait(50);
    EXPECT_EQ(page->model()->rowCount(), 3);
    EXPECT_TRUE(
        dir.exists(QStringLiteral("stats/") + dateKey(QDate::currentDate()) + QStringLiteral(".json")));

    QTest::mouseClick(page->clearButton(), Qt::LeftButton);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return (dialog = window.findChild<ConfirmDialog*>()) != nullptr; }, 2000));
    // Confirming deletes today's file, empties the list and disables clear, since there is nothing
    // left to clear.
    QTest::mouseClick(dialog->confirmButton(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->model()->rowCount() == 0; }, 3000));
    EXPECT_FALSE(page->clearButton()->isEnabled());
    EXPECT_FALSE(
        dir.exists(QStringLiteral("stats/") + dateKey(QDate::currentDate()) + QStringLiteral(".json")));
    // The confirmation info bar shows up asynchronously after the clear finishes.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !bars().isEmpty(); }, 2000));
    EXPECT_EQ(bars().last()->title(), AppStrings::en().statsCleared);
}

// The export saves every row of the list as filtered (not only those revealed), in its order, to
// the file the user picks; a failure says why, a cancelled choice does nothing.
TEST_F(WinStatsTest, ExportSavesTheWholeShownListAndReportsAFailure) {
    writeDay(dir.path(), QDate::currentDate(), 45);
    build();
    QString suggested;
    QString answer;
    // The chooser is replaced so no file dialog opens; leaving answer empty means chosen is never
    // called, just as with a cancelled dialog.
    page->setExportChooser([&](const QString& offered, const SitesExport::Chosen& chosen) {
        suggested = offered;
        if (!answer.isEmpty())
            chosen(answer);
    });
    page->routeBox()->setCurrentIndex(2); // direct only: 22 sites, 20 of them revealed
    ASSERT_EQ(page->total(), 22);
    ASSERT_EQ(page->shown(), 20);
    ASSERT_TRUE(page->exportButton()->isEnabled());
    EXPECT_EQ(page->exportButton()->text(), QStringLiteral("Export CSV…"));

    // Cancelled: nothing written, nothing said.
    QTest::mouseClick(page->exportButton(), Qt::LeftButton);
    // The suggested file name carries today's date and sits in some folder.
    EXPECT_TRUE(suggested.endsWith(QStringLiteral("/karvi-sites-") +
                                   QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd")) +
                                   QStringLiteral(".csv")))
        << suggested.toStdString();
    QTest::qWait(50);
    EXPECT_TRUE(bars().isEmpty());

    answer = dir.filePath(QStringLiteral("sites.csv"));
    QTest::mouseClick(page->exportButton(), Qt::LeftButton);
    ASSERT_TRUE(dir.exists(QStringLiteral("sites.csv")));
    const QByteArray written = dir.read(QStringLiteral("sites.csv"));
    // The file starts with the UTF-8 byte order mark the test names.
    EXPECT_TRUE(written.startsWith("\xEF\xBB\xBF")) << "UTF-8 with its byte order mark";
    const QStringList lines = QString::fromUtf8(written).split(QStringLiteral("\r\n"));
    // Lines end with CRLF, so splitting gives one empty string after the last line end.
    ASSERT_EQ(lines.size(), 1 + 22 + 1); // the header, the rows, nothing after the last line end
    EXPECT_EQ(lines.front(), HostCsv::columns().join(u','));
    EXPECT_TRUE(lines.back().isEmpty());
    // In the list's order (by traffic), direct sites only.
    EXPECT_TRUE(lines[1].startsWith(QStringLiteral("site01.example,"))) << lines[1].toStdString();
    EXPECT_TRUE(lines[22].startsWith(QStringLiteral("site43.example,"))) << lines[22].toStdString();
    for (qsizetype i = 1; i <= 22; ++i)
        EXPECT_TRUE(lines[i].endsWith(QStringLiteral(",DIRECT"))) << lines[i].toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !bars().isEmpty(); }, 2000));
    EXPECT_FALSE(bars().last()->isError());
    EXPECT_EQ(bars().last()->title(), QStringLiteral("Exported 22 sites"));
    EXPECT_EQ(bars().last()->content(), QDir::toNativeSeparators(answer));

    // A folder that is not there: an error with the file and the reason; the earlier file is kept.
    for (InfoBar* bar : bars())
        delete bar;
    // The earlier file's bytes are kept to prove the failed export leaves it untouched.
    const QByteArray saved = dir.read(QStringLiteral("sites.csv"));
    answer = dir.filePath(QStringLiteral("missing/sites.csv"));
    QTest::mouseClick(page->exportButton(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !bars().isEmpty(); }, 2000));
    EXPECT_TRUE(bars().last()->isError());
    // The error names the chosen path in native form, then a colon and a reason that cannot be
    // empty.
    EXPECT_EQ(bars().last()->title(), QStringLiteral("Export failed. No existing file was changed"));
    EXPECT_TRUE(bars().last()->content().startsWith(QDir::toNativeSeparators(answer) + QStringLiteral(": ")))
        << bars().last()->content().toStdString();
    EXPECT_GT(bars().last()->content().size(), QDir::toNativeSeparators(answer).size() + 2) << "a reason";
    EXPECT_EQ(dir.read(QStringLiteral("sites.csv")), saved);
}

} // namespace
