/*
 * Builds the nodes page: a search box and test button in the header, an order box with the test's
 * progress in a row below, and a RadioListView over a NodeListModel that has the automatic row.
 * Controller changes to lists, settings or the connection run refresh, which pushes strings,
 * order, nodes and the chosen node into the model and then calls refreshTest; filter edits and
 * delay progress run refreshTest alone, which keeps the test button's text, icon and enabled state
 * and the progress label in step. Choosing and reordering do not touch the model themselves: the
 * page follows the controller's change notifications.
 */
#include "ui/nodes/win_nodes.h"
#include "ui/page/page_action.h"

#include <QAction>
#include <QEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QStyleHints>
#include <QVBoxLayout>
#include <algorithm>
#include <iterator>

#include "platform/errors.h"
#include "state/app_controller.h"
#include "ui/nodes/node_delay_action.h"
#include "ui/nodes/node_list_model.h"
#include "ui/nodes/radio_list_view.h"
#include "ui/nodes/radio_row_delegate.h"
#include "ui/nodes/win_groups.h"
#include "ui/page/screen_registry.h"
#include "ui/theme/fluent_icons.h"
#include "ui/theme/win_style.h"
#include "ui/theme/win_theme.h"
#include "ui/widgets/choice_box.h"
#include "ui/widgets/empty_hint.h"
#include "ui/widgets/info_bar.h"
#include "ui/widgets/progress_ring.h"
#include "ui/widgets/radio_tile.h"

namespace {
// Width of the search box, and the size of the test button's icon and of the ring that replaces
// it.
constexpr int kFilterWidth = 220;
constexpr int kIconSize = 16;
// The order box's choices, in the order they are listed.
constexpr NodeSort kSorts[] = {NodeSort::order, NodeSort::name, NodeSort::delay};

// Fills the {done} and {total} placeholders of a progress string, e.g. 3 and 10 in
// "{done}/{total}" give "3/10".
QString counted(QString text, qsizetype done, qsizetype total) {
    return text.replace(QStringLiteral("{done}"), QString::number(done))
        .replace(QStringLiteral("{total}"), QString::number(total));
}
} // namespace

WinNodes::WinNodes(AppController& controller, QWidget* parent)
    : ListPage(parent)
    , _controller(controller)
    , _filterEdit(addSearchBox(kFilterWidth))
    , _testButton(new QPushButton(this))
    , _sortBox(new ChoiceBox(int(std::size(kSorts)), this))
    , _progress(plainLabel({}, this, TextRole::caption))
    , _testRing(new ProgressRing(kIconSize, _testButton))
    , _list(new RadioListView(RadioTile::kHeight, body()))
    , _model(new NodeListModel(true, this))
    , _delayAction(new NodeDelayAction(controller, this)) {
    setWidgetRole(_testButton, WidgetRole::accentButton);
    _testButton->setIconSize(QSize(kIconSize, kIconSize));
    // The ring takes the icon's place while the test runs.
    auto* ringLayout = new QHBoxLayout(_testButton);
    ringLayout->setContentsMargins(12, 0, 0, 0);
    ringLayout->addWidget(_testRing, 0, Qt::AlignVCenter);
    ringLayout->addStretch();
    // Hidden until refreshIcons shows it for a running test.
    _testRing->hide();
    _testRing->setOnAccent(true);
    header()->addWidget(_testButton);
    // The order and the test's progress get a row of their own under the header, as on the
    // connections page: beside the search box the order left it too little room at the smallest
    // window. The progress sits at its right end, so the list does not move when it shows.
    setSecondaryText(_progress);
    // Hidden until the controller has a progress to show; refreshTest shows it.
    _progress->hide();
    auto* order = new QHBoxLayout;
    order->setSpacing(8);
    order->addWidget(_sortBox, 0, Qt::AlignVCenter);
    order->addStretch(1);
    order->addWidget(_progress, 0, Qt::AlignVCenter);
    column()->addLayout(order);
    // Keyboard order follows reading order: the header row, then the order row.
    setTabOrder(_filterEdit, _testButton);
    setTabOrder(_testButton, _sortBox);
    setEmptyIcon(0xF29F);

    _list->setModel(_model);
    // The view turns the rings on the action's frames and the model asks the same action which
    // rows are under test.
    _list->setDelayAction(_delayAction);
    _model->setDelayAction(_delayAction);
    body()->addWidget(_list);
    addBody();

    connect(_filterEdit, &QLineEdit::textChanged, this, [this] {
        // The model gets the trimmed, lower-cased text setFilter expects; the button's count of
        // shown nodes then follows.
        _model->setFilter(filter());
        refreshTest();
    });
    connect(_sortBox, &QComboBox::activated, this,
            [this](int index) { setSort(kSorts[std::clamp(index, 0, int(std::size(kSorts)) - 1)]); });
    connect(_testButton, &QPushButton::clicked, this, [this] { pressTest(); });
    connect(_list, &RadioListView::chooseRequested, this,
            [this](const QModelIndex& index) { choose(index.row()); });
    connect(_list, &RadioListView::testRequested, this,
            [this](const QModelIndex& index) { _delayAction->press(index.data(NameRole).toString()); });
    _controller.whenChanged(ControllerChange::lists | ControllerChange::settings |
                                ControllerChange::connection,
                            this, [this] { refresh(); });
    // Progress only touches the button and the progress label, never the rows.
    connect(&_controller, &AppController::delayProgressChanged, this, [this] { refreshTest(); });
    // refreshTest redraws the icons only when the running state it shows changes, so the first
    // icons are drawn here.
    refreshIcons();
    refresh();
}

QString WinNodes::filter() const {
    // trimmed() drops every Unicode blank, the ideographic space an input method types included.
    return _filterEdit->text().trimmed().toLower();
}

QComboBox* WinNodes::sortBox() const {
    return _sortBox;
}

bool WinNodes::running() const {
    const std::optional<AppController::DelayProgress> progress = _controller.delayProgress();
    // A test counts as running while this page's own test is under way or while the controller
    // reports one, whoever started it.
    return _testing || (progress && progress->running);
}

void WinNodes::refresh() {
    const AppStrings& s = _controller.strings();
    const Settings& settings = _controller.settings();
    // The title counts all nodes, not just those the filter shows.
    title()->setText(s.navProxies + QStringLiteral(" (") + QString::number(_controller.nodes().size()) +
                     QStringLiteral(")"));
    _filterEdit->setPlaceholderText(s.nodeFilter);
    _filterEdit->setAccessibleName(s.nodeFilter);
    const auto sort = std::find(std::begin(kSorts), std::end(kSorts), settings.nodesSort);
    _sortBox->setChoices({s.nodeSortOrder, s.nodeSortName, s.nodeSortDelay}, int(sort - std::begin(kSorts)),
                         s.nodeSortBy);
    emptyHint()->setText(s.noNodes);
    _list->setAccessibleName(s.nodeList);
    _list->setAccessibleDescription(s.nodeListKeys);
    _list->rowDelegate()->setTestToolTip(s.delayTest);
    // Locale and order are set before the nodes, so the nodes are placed under the current rules.
    _model->setSortLocale(QLocale(settings.locale));
    _model->setSort(settings.nodesSort);
    _model->setNodes(_controller.nodes());
    // Every row can be chosen on this page; with no chosen node in the settings the automatic row
    // is the selected one.
    _model->setState(settings.node, true, _controller.delays(), s.autoRecommended);
    // A filter that hides every node still shows the list; the empty hint is only for no nodes at
    // all.
    body()->setCurrentWidget(_controller.nodes().isEmpty() ? static_cast<QWidget*>(emptyHint()) : _list);
    refreshTest();
}

void WinNodes::refreshTest() {
    const AppStrings& s = _controller.strings();
    const bool busy = running();
    const bool filtered = !filter().isEmpty();
    QString text = s.delayTest;
    // Running wins over filtered: while any test runs the button offers to cancel it.
    if (busy)
        text = s.delayTestCancel;
    else if (filtered)
        text =
            QString(s.delayTestShown).replace(QStringLiteral("{n}"), QString::number(_model->nodeRowCount()));
    _testButton->setText(text);
    _testButton->setAccessibleName(text);
    // A filter that shows no node leaves nothing to test.
    _testButton->setEnabled(busy || !filtered || _model->nodeRowCount() > 0);

    const std::optional<AppController::DelayProgress> progress = _controller.delayProgress();
    QString shown;
    // After a test ends the label switches to the finished wording for as long as the controller
    // keeps a progress.
    if (progress)
        shown = counted(progress->running ? s.delayTesting : s.delayTested, progress->done, progress->total);
    _progress->setText(shown);
    _progress->setVisible(progress.has_value());
    _testButton->setAccessibleDescription(busy ? shown : QString());
    // Icons are redrawn only when the running state flips, not on each progress step.
    if (busy != _showsRunning) {
        _showsRunning = busy;
        refreshIcons();
    }
}

void WinNodes::refreshIcons() {
    const WinTheme& theme = currentTheme();
    if (_showsRunning) {
        // A transparent pixmap keeps the icon's space, so the text does not shift while the ring
        // sits there.
        QPixmap blank(kIconSize, kIconSize);
        blank.fill(Qt::transparent);
        _testButton->setIcon(QIcon(blank));
    } else {
        _testButton->setIcon(fluentIcon(QStringLiteral("timer"), theme.textOnAccent, kIconSize));
    }
    _testRing->setVisible(_showsRunning);
}

void WinNodes::pressTest() {
    if (!running()) {
        testAll();
        return;
    }
    // The second click of the double click that started the test leaves it running.
    if (_testStarted.isValid() &&
        _testStarted.elapsed() < QGuiApplication::styleHints()->mouseDoubleClickInterval())
        return;
    // Any later press cancels, whichever page started the running test.
    cancelTest();
}

QCoro::Task<void> WinNodes::testAll() {
    // A test already running, from this page or elsewhere, is not started again.
    if (running())
        co_return;
    // Each run gets a number; cancelTest bumps it, so a run that returns afterwards knows it was
    // cancelled.
    const quint64 press = ++_testRun;
    _testing = true;
    // The start time lets pressTest ignore the second click of a double click.
    _testStarted.start();
    refreshTest();
    std::optional<QStringList> names;
    // Under a filter only the nodes shown are passed, in the order shown; without one no list is
    // passed.
    if (!filter().isEmpty())
        names = _model->shownNodes();
    QCoro::Task<PageActionResult> run =
        runReported(this, _controller.testDelays(std::move(names)), [this](const QString& failure) {
            showInfo(this, _controller.strings().delayTest + QStringLiteral(": ") + failure, {}, true);
        });
    // If the page was destroyed during the test, no member may be touched, so the coroutine stops
    // here.
    if (!(co_await std::move(run)).pageAlive)
        co_return;
    // A cancel has already put the page back.
    if (press != _testRun)
        co_return;
    _testing = false;
    refreshTest();
}

void WinNodes::cancelTest() {
    // Bumping the run number makes a running testAll skip its own reset when it returns.
    ++_testRun;
    _testing = false;
    _controller.cancelDelayTests();
    refreshTest();
}

QCoro::Task<void> WinNodes::setSort(NodeSort sort) {
    // Picking the order already stored does nothing: no settings are written.
    if (sort == _controller.settings().nodesSort)
        co_return;
    Settings next = _controller.settings();
    next.nodesSort = sort;
    bool reconnect = false; // the order is the page's own: nothing waits for a reconnect
    QCoro::Task<PageActionResult> run =
        runReported(this, _controller.applySettings(std::move(next)), reconnect);
    co_await std::move(run);
}

QCoro::Task<void> WinNodes::choose(int row) {
    // An out-of-range row is ignored.
    if (row < 0 || row >= _model->rowCount())
        co_return;
    std::optional<QString> name;
    // Row 0 of a list with the automatic row passes no name, which selects the automatic choice.
    if (!(_model->hasAutoRow() && row == 0))
        name = _model->nameAt(row);
    // The core may refuse the node, and storing the choice may fail (the settings file).
    QCoro::Task<PageActionResult> run = runReported(this, _controller.selectNode(name));
    co_await std::move(run);
}

// Registers the factories the shell calls to build the nodes and groups pages with its controller
// and parent.
void registerNodePages() {
    ScreenRegistry& registry = ScreenRegistry::instance();
    registry.setShellPage(ShellPage::nodes, [](const ShellPageContext& context) {
        return new WinNodes(context.controller, context.parent);
    });
    registry.setShellPage(ShellPage::groups, [](const ShellPageContext& context) {
        return new WinGroups(context.controller, context.parent);
    });
}
