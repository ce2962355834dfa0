/*
 * Shows the traffic statistics page: a recording switch and clear button, three summary cards, a
 * daily chart, and a filtered list of visited sites that grows as it is scrolled and can be
 * exported. Widgets are built once; refresh() rewrites every text and value from the current
 * strings, settings, filters and the last loaded StatsData. It runs on construction, on controller
 * changes, on filter changes and after each load. _load() reads recent days from the controller's
 * stats store asynchronously and merges requests that overlap, and a timer repeats it while the
 * page is active.
 */
#include "ui/stats/win_stats.h"
#include "ui/page/page_action.h"

#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "platform/errors.h"
#include "state/app_controller.h"
#include "stats/host_csv.h"
#include "stats/traffic_stats.h"
#include "ui/page/page_active.h"
#include "ui/page/screen_registry.h"
#include "ui/stats/daily_bars.h"
#include "ui/stats/host_list_model.h"
#include "ui/theme/fluent_icons.h"
#include "ui/theme/win_style.h"
#include "ui/theme/win_theme.h"
#include "ui/widgets/choice_box.h"
#include "ui/widgets/confirm_dialog.h"
#include "ui/widgets/format.h"
#include "ui/widgets/info_bar.h"
#include "ui/widgets/keyboard_activation.h"
#include "ui/widgets/legend.h"
#include "ui/widgets/progress_ring.h"
#include "ui/widgets/settings_row.h"
#include "ui/widgets/toggle_switch.h"

namespace {

constexpr int kSearchWidth = 220;
constexpr int kChartHeight = 140;
// The direct colour for the chart and its legend; it has the same value DailyBars uses by default.
const QColor kDirectColor(0x3D, 0xAA, 0x6A);
// Days per range choice, by combobox index; the three summary cards also sum over these spans.
constexpr int kRanges[] = {1, 7, 30};
// Sort and route choices by combobox index; their order must match the choice lists set in
// refresh.
constexpr StatsSort kSorts[] = {StatsSort::traffic, StatsSort::count, StatsSort::recent};
constexpr StatsRoute kRoutes[] = {StatsRoute::all, StatsRoute::proxy, StatsRoute::direct};

QString splitText(const AppStrings& s, const StatsSum& sum) {
    // Gives "proxy label, bytes, direct label, bytes", with three spaces between the two halves.
    return s.statsProxy + u' ' + formatBytes(sum.proxy) + QStringLiteral("   ") + s.statsDirect + u' ' +
           formatBytes(sum.direct);
}

QString directionText(qint64 down, qint64 up) {
    return QStringLiteral("↓ ") + formatBytes(down) + QStringLiteral("   ↑ ") + formatBytes(up);
}

} // namespace

WinStats::WinStats(AppController& controller, QWidget* parent)
    : QWidget(parent)
    , _controller(controller) {
    // The role is set before any child exists; changeEvent guards against the restyle this causes.
    setWidgetRole(this, WidgetRole::page);
    build();
    activateButtonsOnEnter(this);
    // The timer drives the periodic reload; setActive starts and stops it as the page's activity
    // changes.
    _timer.setInterval(kReloadEvery);
    connect(&_timer, &QTimer::timeout, this, [this] {
        // Activity is read again when the timer fires, so a tick that arrives while the page is
        // inactive does not load.
        if (PageActive::read(this))
            _load();
    });
    // Settings and connection changes only redraw from the data already loaded; they do not start
    // a read.
    _controller.whenChanged(ControllerChange::settings | ControllerChange::connection, this,
                            [this] { refresh(); });
    // The callback keeps the timer in step with activity; its returned value is the starting
    // state, so a page that is already active starts its timer now.
    _active = PageActive::of(this, [this](bool active) { setActive(active); });
    if (_active)
        _timer.start();
    applyTheme();
    // The first refresh runs without data, so the body shows the progress ring until the first
    // load completes.
    refresh();
    _load();
}

void WinStats::build() {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(32, 28, 32, 0);
    layout->setSpacing(16);
    // The page's title, and at its right the export of the site list: the list's own header row has
    // no room left for it at the smallest window.
    auto* titleRow = new QHBoxLayout;
    titleRow->setSpacing(12);
    _title = plainLabel({}, this, TextRole::title);
    titleRow->addWidget(_title, 1);
    _exportButton = new QPushButton(this);
    _exportButton->setObjectName(QStringLiteral("statsExport"));
    _exportButton->setAutoDefault(false);
    titleRow->addWidget(_exportButton, 0, Qt::AlignVCenter);
    connect(_exportButton, &QPushButton::clicked, this, &WinStats::exportSites);
    layout->addLayout(titleRow);

    // Index 0 holds the ring page and index 1 the scroll area; refresh picks one by whether data
    // is loaded.
    _body = new QStackedWidget(this);
    auto* ringPage = new QWidget(_body);
    auto* ringLayout = new QVBoxLayout(ringPage);
    _ring = new ProgressRing(48, ringPage);
    ringLayout->addWidget(_ring, 0, Qt::AlignCenter);
    _body->addWidget(ringPage);

    _scroll = pageScrollArea(_body, false);
    _scroll->setObjectName(QStringLiteral("statsScroll"));
    auto* content = new QWidget(_scroll);
    setWidgetRole(content, WidgetRole::page);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 8, 24);
    column->setSpacing(16);
    column->addWidget(buildSettingsCard());

    _offInfo = new QFrame(content);
    _offInfo->setObjectName(QStringLiteral("statsOffInfo"));
    setWidgetRole(_offInfo, WidgetRole::card);
    auto* infoLayout = new QHBoxLayout(_offInfo);
    infoLayout->setContentsMargins(16, 10, 16, 10);
    infoLayout->setSpacing(10);
    _offInfoIcon = new QLabel(_offInfo);
    _offInfoIcon->setFixedSize(16, 16);
    _offInfoText = plainLabel({}, _offInfo);
    _offInfoText->setWordWrap(true);
    infoLayout->addWidget(_offInfoIcon, 0, Qt::AlignTop);
    infoLayout->addWidget(_offInfoText, 1);
    column->addWidget(_offInfo);

    column->addWidget(buildSummaryCards());
    column->addWidget(buildChartCard());
    column->addWidget(buildListHeader());

    _countLine = plainLabel({}, content, TextRole::caption);
    _countLine->setObjectName(QStringLiteral("statsCountLine"));
    setSecondaryText(_countLine);
    column->addWidget(_countLine);

    _listCard = makeCard(content);
    auto* listLayout = new QVBoxLayout(_listCard);
    listLayout->setContentsMargins(0, 4, 0, 4);
    _model = new HostListModel(this);
    _list = new QListView(_listCard);
    _list->setObjectName(QStringLiteral("statsSiteList"));
    _list->setModel(_model);
    _list->setItemDelegate(new HostRowDelegate(_list));
    _list->setUniformItemSizes(true);
    _list->setMouseTracking(true);
    _list->setSelectionMode(QAbstractItemView::NoSelection);
    _list->setFrameShape(QFrame::NoFrame);
    // The list never scrolls itself; refresh gives it a fixed height that fits all shown rows.
    _list->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _list->viewport()->setAutoFillBackground(false);
    _list->setAutoFillBackground(false);
    // The page scrolls, not the list: the list is as tall as its rows.
    _list->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    listLayout->addWidget(_list);
    column->addWidget(_listCard);

    _unattributedLine = plainLabel({}, content, TextRole::caption);
    _unattributedLine->setObjectName(QStringLiteral("statsUnattributed"));
    _unattributedLine->setWordWrap(true);
    setSecondaryText(_unattributedLine);
    column->addWidget(_unattributedLine);

    _emptyText = plainLabel({}, content);
    _emptyText->setObjectName(QStringLiteral("statsEmpty"));
    _emptyText->setAlignment(Qt::AlignCenter);
    _emptyText->setWordWrap(true);
    setSecondaryText(_emptyText);
    _emptyText->setContentsMargins(0, 24, 0, 24);
    column->addWidget(_emptyText);
    column->addStretch();

    _scroll->setWidget(content);
    _body->addWidget(_scroll);
    layout->addWidget(_body, 1);

    // Scrolling and a change of the scroll range, such as a resize or new content, can both bring
    // the last row into view, so both run the check for more rows.
    connect(_scroll->verticalScrollBar(), &QScrollBar::valueChanged, this, &WinStats::checkEndReached);
    connect(_scroll->verticalScrollBar(), &QScrollBar::rangeChanged, this, &WinStats::checkEndReached);
}

QWidget* WinStats::buildSettingsCard() {
    QFrame* frame = makeCard(this);
    auto* layout = new QVBoxLayout(frame);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // The switch and button are made without a parent; each SettingsRow takes its control.
    _recordSwitch = new ToggleSwitch;
    _recordSwitch->setObjectName(QStringLiteral("statsRecordSwitch"));
    _recordRow = new SettingsRow(0xE81C, _recordSwitch, frame);
    layout->addWidget(_recordRow);
    layout->addWidget(makeDivider(frame));
    _clearButton = new QPushButton;
    _clearButton->setObjectName(QStringLiteral("statsClear"));
    _clearButton->setAutoDefault(false);
    _clearRow = new SettingsRow(0xE74D, _clearButton, frame);
    layout->addWidget(_clearRow);
    // The coroutine's refresh sets the switch back to the controller's setting once the change is
    // done.
    connect(_recordSwitch, &ToggleSwitch::toggled, this, [this](bool on) { _setRecording(on); });
    connect(_clearButton, &QPushButton::clicked, this, [this] { _clear(); });
    return frame;
}

QWidget* WinStats::buildSummaryCards() {
    auto* row = new QWidget(this);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    for (size_t i = 0; i < 3; ++i) {
        QFrame* frame = makeCard(row);
        frame->setObjectName(QStringLiteral("statsCard%1").arg(i));
        auto* cardLayout = new QVBoxLayout(frame);
        cardLayout->setContentsMargins(16, 12, 16, 12);
        cardLayout->setSpacing(4);
        _cardLabel[i] = plainLabel({}, frame, TextRole::caption);
        setSecondaryText(_cardLabel[i]);
        _cardTotal[i] = plainLabel({}, frame, TextRole::subtitle);
        _cardSplit[i] = plainLabel({}, frame, TextRole::caption);
        _cardDirection[i] = plainLabel({}, frame, TextRole::caption);
        setSecondaryText(_cardDirection[i]);
        for (QLabel* label : {_cardLabel[i], _cardTotal[i], _cardSplit[i], _cardDirection[i]})
            cardLayout->addWidget(label);
        layout->addWidget(frame, 1);
    }
    return row;
}

QWidget* WinStats::buildChartCard() {
    QFrame* frame = makeCard(this);
    auto* layout = new QVBoxLayout(frame);
    layout->setContentsMargins(16, 12, 16, 12);
    layout->setSpacing(12);
    auto* header = new QHBoxLayout;
    _chartTitle = plainLabel({}, frame, TextRole::bodyStrong);
    _proxyLegend = new Legend(currentTheme().accentColor(), {}, TextRole::caption, frame);
    _directLegend = new Legend(kDirectColor, {}, TextRole::caption, frame);
    header->addWidget(_chartTitle);
    header->addStretch();
    header->addWidget(_proxyLegend);
    header->addSpacing(12);
    header->addWidget(_directLegend);
    layout->addLayout(header);
    _chart = new DailyBars(kChartHeight, frame);
    _chart->setObjectName(QStringLiteral("statsChart"));
    _chart->setToolTipFunction([this](const DayStats& day) { return barToolTip(day); });
    layout->addWidget(_chart);
    return frame;
}

QWidget* WinStats::buildListHeader() {
    auto* row = new QWidget(this);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 8, 0, 0);
    layout->setSpacing(8);
    _listTitle = plainLabel({}, row, TextRole::bodyStrong);
    layout->addWidget(_listTitle);
    layout->addStretch();
    _rangeBox = new ChoiceBox(3, row);
    _rangeBox->setObjectName(QStringLiteral("statsRange"));
    _sortBox = new ChoiceBox(3, row);
    _sortBox->setObjectName(QStringLiteral("statsSort"));
    _routeBox = new ChoiceBox(3, row);
    _routeBox->setObjectName(QStringLiteral("statsRoute"));
    for (QComboBox* box : {_rangeBox, _sortBox, _routeBox})
        layout->addWidget(box);
    _search = new QLineEdit(row);
    _search->setObjectName(QStringLiteral("statsSearch"));
    _search->setMinimumWidth(kSearchWidth / 2);
    _search->setMaximumWidth(kSearchWidth);
    _search->setClearButtonEnabled(true);
    layout->addWidget(_search);

    connect(_rangeBox, &QComboBox::currentIndexChanged, this, [this](int index) {
        // -1, meaning no current item, or any other index falls back to the first choice.
        _rangeDays = index >= 0 && index < 3 ? kRanges[index] : 1;
        filtersChanged();
    });
    connect(_sortBox, &QComboBox::currentIndexChanged, this, [this](int index) {
        _sort = index >= 0 && index < 3 ? kSorts[index] : StatsSort::traffic;
        filtersChanged();
    });
    connect(_routeBox, &QComboBox::currentIndexChanged, this, [this](int index) {
        _route = index >= 0 && index < 3 ? kRoutes[index] : StatsRoute::all;
        filtersChanged();
    });
    connect(_search, &QLineEdit::textChanged, this, [this](const QString& text) {
        // Every keystroke filters again and resets the list to its first page.
        _query = text;
        filtersChanged();
    });
    return row;
}

int WinStats::shown() const {
    // With a limit of 50 and 30 hosts, 30 are shown.
    return int(std::min<qsizetype>(_limit, _hosts.size()));
}

void WinStats::filtersChanged() {
    // A new filter starts again from the first page of rows instead of keeping a grown limit.
    _limit = kPageStep;
    refresh();
}

QString WinStats::barToolTip(const DayStats& day) const {
    const AppStrings& s = _controller.strings();
    // Four lines: the date, the proxied up plus down, the direct total, and both directions.
    return QStringList{day.date, s.statsProxy + u' ' + formatBytes(addSaturating(day.pUp, day.pDown)),
                       s.statsDirect + u' ' + formatBytes(day.directTotal()), directionText(day.down, day.up)}
        .join(u'\n');
}

void WinStats::refresh() {
    const AppStrings& s = _controller.strings();
    const bool loaded = _data != nullptr;
    // Before the first load the page counts as empty.
    const bool empty = !loaded || _data->isEmpty();
    _title->setText(s.navTrafficStats);

    _recordRow->setTitle(s.statsRecord);
    _recordRow->setSubtitle(s.statsRecordHint);
    _recordSwitch->showState(_controller.settings().statsEnabled);
    _recordSwitch->setAccessibleName(s.statsRecord);
    _clearRow->setTitle(s.statsClear);
    _clearButton->setText(s.statsClear);
    // Clearing is offered only when loaded data holds something.
    _clearButton->setEnabled(!empty);
    _offInfoText->setText(s.statsRecordingOffInfo);
    // The recording-off notice shows only while old data remains; with no data, the empty text
    // explains instead.
    _offInfo->setVisible(!_controller.settings().statsEnabled && !empty);

    const QString labels[] = {s.statsToday, s.statsLast7, s.statsLast30};
    for (size_t i = 0; i < 3; ++i) {
        // Before the first load the cards show a default StatsSum.
        const StatsSum sum = loaded ? _data->sum(kRanges[i]) : StatsSum();
        _cardLabel[i]->setText(labels[i]);
        _cardTotal[i]->setText(formatBytes(addSaturating(sum.up, sum.down)));
        _cardSplit[i]->setText(splitText(s, sum));
        _cardDirection[i]->setText(directionText(sum.down, sum.up));
    }

    _chartTitle->setText(s.statsDailyTraffic);
    _proxyLegend->setLabel(s.statsProxy);
    _directLegend->setLabel(s.statsDirect);
    _chart->setDays(loaded ? _data->days : DayList());
    _chart->setAccessibleName(s.statsChart);

    _listTitle->setText(s.statsVisitedSites);
    // The current index is passed back so a choice survives relabelling.
    _rangeBox->setChoices({s.statsToday, s.statsLast7, s.statsLast30}, _rangeBox->currentIndex(),
                          s.statsRange);
    _sortBox->setChoices({s.statsByTraffic, s.statsByVisits, s.statsByTime}, _sortBox->currentIndex(),
                         s.statsSort);
    _routeBox->setChoices({s.statsAll, s.statsProxy, s.statsDirect}, _routeBox->currentIndex(), s.statsRoute);
    _search->setPlaceholderText(s.statsSearch);
    _search->setAccessibleName(s.statsSearch);
    _exportButton->setText(s.statsExport);
    _exportButton->setAccessibleName(s.statsExportTitle);
    _exportButton->setToolTip(s.statsExportTitle);
    _exportButton->setEnabled(loaded);

    // The range, sort, search and route together give the full matching list; shown() limits how
    // much of it the model gets.
    _hosts = loaded ? _data->hosts(_rangeDays, _sort, _query, _route) : QList<HostStat>();
    const int count = shown();
    // The count line appears only while the list is cut short; 120 matches with a limit of 50 put
    // 120 in {total} and 50 in {n}.
    _countLine->setVisible(count < _hosts.size());
    _countLine->setText(QString(s.statsShowing)
                            .replace(QStringLiteral("{total}"), QString::number(_hosts.size()))
                            .replace(QStringLiteral("{n}"), QString::number(count)));
    // Last-seen times are worded relative to the current time.
    _model->setRows(_hosts, count, s, QDateTime::currentDateTime());
    _list->setAccessibleName(s.statsSiteList);
    // The list is exactly as tall as its rows, for example 10 rows at 56 pixels give 560 plus
    // twice the frame width; the page's scroll area does the scrolling.
    _list->setFixedHeight(count * HostRowDelegate::kRowHeight + 2 * _list->frameWidth());
    // The list card is hidden when no row is shown.
    _listCard->setVisible(count > 0);

    // Traffic of the range no site can be named for belongs to the whole list, not to a filter.
    const bool filtered = _route != StatsRoute::all || !_query.trimmed().isEmpty();
    const StatsSum unattributed = loaded ? _data->unattributed(_rangeDays) : StatsSum();
    const qint64 unattributedBytes = addSaturating(unattributed.up, unattributed.down);
    // The unattributed line needs loaded data, no route or search filter, and a nonzero total.
    const bool showUnattributed = loaded && !filtered && unattributedBytes > 0;
    _unattributedLine->setVisible(showUnattributed);
    _unattributedLine->setText(
        QString(s.statsUnattributed).replace(QStringLiteral("{bytes}"), formatBytes(unattributedBytes)) +
        QStringLiteral("   ") + directionText(unattributed.down, unattributed.up));

    // An empty list says why: the filters match nothing of what the range holds, or there is
    // nothing (recording is off, or nothing was recorded yet).
    const bool rangeHasSites =
        loaded && filtered && !_data->hosts(_rangeDays, _sort, QString(), StatsRoute::all).isEmpty();
    // When the unattributed line shows, the range has traffic to report, so the empty text stays
    // hidden.
    _emptyText->setVisible(loaded && _hosts.isEmpty() && !showUnattributed);
    // Matches in the range that the filters exclude give the no-match text; otherwise the text
    // depends on whether recording is on.
    _emptyText->setText(rangeHasSites                         ? s.statsNoMatch
                        : _controller.settings().statsEnabled ? s.statsNothingYet
                                                              : s.statsRecordingOff);

    // The ring page stays until the first load has completed.
    _body->setCurrentIndex(loaded ? 1 : 0);
    if (loaded)
        QTimer::singleShot(0, this, &WinStats::checkEndReached);
}

void WinStats::checkEndReached() {
    const int count = shown();
    // Nothing to add when there is no data, every host is shown, none is shown, or the list is
    // hidden.
    if (!_data || count >= _hosts.size() || count == 0 || !_list->isVisible())
        return;
    // The last shown row, in the scroll area's viewport.
    const QRect last = _list->visualRect(_model->index(count - 1));
    // The row's top is mapped into the scroll viewport; at or below the viewport's height the row
    // is not yet in view.
    const QPoint top = _list->viewport()->mapTo(_scroll->viewport(), last.topLeft());
    if (top.y() >= _scroll->viewport()->height())
        return;
    // The limit at posting time guards the growth: two checks posted at a limit of 50 grow it
    // once, because the second finds the limit changed and returns.
    const int expected = _limit;
    QTimer::singleShot(0, this, [self = QPointer<WinStats>(this), expected] {
        if (!self || self->_limit != expected)
            return;
        // refresh posts another check, so a tall window keeps adding rows until the last one is
        // below the view or every host is shown.
        self->_limit += kPageStep;
        self->refresh();
    });
}

void WinStats::setActive(bool active) {
    // Only a change from inactive to active counts as returning.
    const bool returning = active && !_active;
    _active = active;
    if (active)
        _timer.start();
    else
        _timer.stop();
    // A returning page reloads if it had data; posted so it runs after the current event.
    if (returning && _data)
        QTimer::singleShot(0, this, [self = QPointer<WinStats>(this)] {
            if (self)
                self->_load();
        });
}

QCoro::Task<void> WinStats::_load() {
    if (_loading) {
        // What is being read may predate the change that asked for this load.
        _loadAgain = true;
        co_return;
    }
    // The page may be destroyed while a read is awaited, so self is checked after each await.
    QPointer<WinStats> self(this);
    // A request that arrives during a read makes the loop read once more, so the data ends up
    // reflecting the latest request; several such requests still cause only one extra pass.
    do {
        _loading = true;
        _loadAgain = false;
        const std::shared_ptr<TrafficStats> store = _controller.stats();
        DayList days;
        // Without a store the day list stays empty, and the page still counts as loaded.
        if (store)
            days = co_await store->recent();
        if (!self)
            co_return;
        _loading = false;
        _data = std::make_shared<StatsData>(std::move(days));
        // Counts completed loads.
        ++_loadCount;
        refresh();
    } while (_loadAgain);
}

QCoro::Task<void> WinStats::_setRecording(bool on) {
    QCoro::Task<PageActionResult> run = runReported(this, _controller.setStatsEnabled(on));
    // refresh runs only if the page still exists and shows the controller's setting as it now
    // stands, whether or not the change succeeded.
    if ((co_await std::move(run)).pageAlive)
        refresh();
}

QCoro::Task<void> WinStats::_clear() {
    QPointer<WinStats> self(this);
    const AppStrings& s = _controller.strings();
    const bool confirmed =
        co_await askConfirmation(this, QString(), s.statsClearConfirm, s.cancel, s.statsClear);
    // The page may have gone while the dialog was open; a refusal or a gone page ends here.
    if (!self || !confirmed)
        co_return;
    co_await _controller.clearStats();
    if (!self)
        co_return;
    // The page reloads so it shows the cleared state before the message appears.
    co_await _load();
    if (self)
        showInfo(this, _controller.strings().statsCleared);
}

void WinStats::exportSites() {
    // Without loaded data there is nothing to export.
    if (!_data)
        return;
    // The list as it is now: a reload while the dialog is open does not change what is saved.
    const QList<HostStat> rows = _hosts;
    const QString suggested = SitesExport::suggestedPath(QDate::currentDate());
    QPointer<WinStats> self(this);
    // The rows are captured by value, and the QPointer means a page closed while the dialog is
    // open ignores the choice.
    SitesExport::Chosen chosen = [self, rows](const QString& path) {
        if (self)
            self->exportSitesTo(path, rows);
    };
    // When _exportChooser is set, it is called with the same path and callback instead of the
    // system dialog.
    if (_exportChooser) {
        _exportChooser(suggested, std::move(chosen));
        return;
    }
    const AppStrings& s = _controller.strings();
    SitesExport::chooseFile(this, s.statsExportTitle, s.statsCsvFiles, suggested, std::move(chosen));
}

bool WinStats::exportSitesTo(const QString& path, const QList<HostStat>& rows) {
    const AppStrings& s = _controller.strings();
    QString error;
    // On failure the message gives the native path and the error text, and the call returns false.
    if (!HostCsv::write(path, rows, s.statsOverflow, &error)) {
        showInfo(this, s.statsExportFailed, QDir::toNativeSeparators(path) + QStringLiteral(": ") + error,
                 true);
        return false;
    }
    // One row gets the singular text; otherwise the count fills {n}, so 12 rows give the plural
    // text with 12.
    showInfo(this,
             rows.size() == 1
                 ? s.statsExportedOne
                 : AppStrings::fill(s.statsExported, {{QStringLiteral("n"), QString::number(rows.size())}}),
             QDir::toNativeSeparators(path));
    return true;
}

void WinStats::applyTheme() {
    const WinTheme& theme = currentTheme();
    _proxyLegend->setColor(theme.accentColor());
    _chart->setColors(theme.accentColor(), kDirectColor);
    _chart->setLabelFont(theme.font(theme.typography.caption));
    _chart->setLabelColor(theme.textSecondary);
    const QIcon search = fluentIcon(QStringLiteral("search"), theme.textSecondary, 16);
    // The search action is added only once; later theme changes only give it a new icon, so icons
    // never pile up in the field.
    if (_searchAction)
        _searchAction->setIcon(search);
    else
        _searchAction = _search->addAction(search, QLineEdit::LeadingPosition);
    _offInfoIcon->setPixmap(fluentIcon(QStringLiteral("info"), theme.accentColor(), 16).pixmap(16, 16));
}

void WinStats::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // The page's role is set before its widgets exist, and restyles it at once.
    if ((event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) && _chart)
        applyTheme();
}

void registerStatsPage() {
    // WinShell::buildPage calls this factory the first time the statistics page is selected,
    // passing the page's host as parent.
    ScreenRegistry::instance().setShellPage(ShellPage::stats, [](const ShellPageContext& context) {
        return new WinStats(context.controller, context.parent);
    });
}
