#include "ui/connections/win_connections.h"
#include "ui/page/page_action.h"

#include <QAction>
#include <QComboBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <iterator>

#include "platform/errors.h"
#include "state/app_controller.h"
#include "stats/connections_feed.h"
#include "ui/connections/connection_detail_dialog.h"
#include "ui/connections/connections_model.h"
#include "ui/page/page_active.h"
#include "ui/page/screen_registry.h"
#include "ui/theme/fluent_icons.h"
#include "ui/theme/win_style.h"
#include "ui/theme/win_theme.h"
#include "ui/widgets/choice_box.h"
#include "ui/widgets/empty_hint.h"
#include "ui/widgets/info_bar.h"
#include "ui/widgets/info_row_delegate.h"

namespace {
constexpr int kFilterWidth = 220;
constexpr int kIconSize = 16;
constexpr int kRowHeight = 56;
// The sort box's choices, in the order they are listed.
constexpr ConnectionSort kSortKeys[] = {ConnectionSort::core, ConnectionSort::start, ConnectionSort::download,
                                        ConnectionSort::upload, ConnectionSort::speed};
} // namespace

WinConnections::WinConnections(AppController& controller, QWidget* parent,
                               std::chrono::milliseconds pollPeriod)
    : ListPage(parent)
    , _controller(controller)
    , _totals(plainLabel({}, this, TextRole::caption))
    , _filterEdit(addSearchBox(kFilterWidth))
    , _sortBox(new ChoiceBox(int(std::size(kSortKeys)), this))
    , _direction(new QToolButton(this))
    , _pause(new QPushButton(this))
    , _closeAll(new QPushButton(this))
    , _list(new InfoListView(kRowHeight, false, body()))
    , _model(new ConnectionsModel(this))
    , _filter(new ConnectionsFilter(_model, this)) {
    // The totals go under the title.
    header()->removeWidget(title());
    auto* heading = new QVBoxLayout;
    heading->setSpacing(2);
    heading->addWidget(title());
    setSecondaryText(_totals);
    heading->addWidget(_totals);
    header()->insertLayout(0, heading, 1);
    header()->setAlignment(_filterEdit, Qt::AlignVCenter);
    _pause->setCheckable(true);
    _pause->setIconSize(QSize(kIconSize, kIconSize));
    header()->addWidget(_pause, 0, Qt::AlignVCenter);
    _closeAll->setIconSize(QSize(kIconSize, kIconSize));
    header()->addWidget(_closeAll, 0, Qt::AlignVCenter);
    // The order controls get a row of their own under the header: beside the search box they left it
    // too little room in a window of the usual width.
    setWidgetRole(_direction, WidgetRole::subtleButton);
    _direction->setIconSize(QSize(kIconSize, kIconSize));
    _direction->setFocusPolicy(Qt::StrongFocus);
    auto* order = new QHBoxLayout;
    order->setSpacing(8);
    order->addWidget(_sortBox, 0, Qt::AlignVCenter);
    order->addWidget(_direction, 0, Qt::AlignVCenter);
    order->addStretch(1);
    column()->addLayout(order);
    // Keyboard order follows reading order: the header row, then the order row.
    setTabOrder(_filterEdit, _pause);
    setTabOrder(_pause, _closeAll);
    setTabOrder(_closeAll, _sortBox);
    setTabOrder(_sortBox, _direction);
    setEmptyIcon(0xE895);

    _list->setModel(_filter);
    body()->addWidget(_list);
    addBody();

    _timer.setInterval(pollPeriod);
    connect(&_timer, &QTimer::timeout, this, [this] { tick(); });
    connect(_filterEdit, &QLineEdit::textChanged, this, [this] {
        _filter->setQuery(filter());
        refresh();
    });
    connect(_sortBox, &QComboBox::activated, this, [this](int index) {
        // The key chosen again keeps its direction; another one starts with the largest first.
        const ConnectionSort key = kSortKeys[std::clamp(index, 0, int(std::size(kSortKeys)) - 1)];
        setSort(key, key == _filter->sortKey() ? _filter->descending() : true);
    });
    connect(_direction, &QToolButton::clicked, this,
            [this] { setSort(_filter->sortKey(), !_filter->descending()); });
    connect(_pause, &QPushButton::toggled, this, [this](bool checked) { setPaused(checked); });
    connect(_closeAll, &QPushButton::clicked, this, [this] { closeAll(); });
    connect(_list, &InfoListView::openRequested, this,
            [this](const QModelIndex& index) { openDetails(index.row()); });
    connect(_list, &InfoListView::buttonClicked, this, [this](const QModelIndex& index, int) {
        const QModelIndex source = _filter->mapToSource(index);
        if (source.isValid())
            closeConnection(_model->at(source.row()).id);
    });
    _controller.whenChanged(ControllerChange::connection | ControllerChange::settings, this,
                            [this] { refresh(); });
    refreshIcons();
    refresh();
    setActive(PageActive::of(this, [this](bool active) { setActive(active); }));
}

QString WinConnections::filter() const {
    return _filterEdit->text().trimmed().toLower();
}

void WinConnections::setSort(ConnectionSort key, bool descending) {
    _filter->setOrder(key, descending);
    refreshSortBox();
    refreshIcons();
}

void WinConnections::setPaused(bool paused) {
    if (paused == _paused)
        return;
    _paused = paused;
    _pause->setChecked(paused);
    refresh();
    refreshIcons();
    if (!paused) {
        // The counters are from before the pause: the first list after it shows no speeds rather
        // than the whole pause's growth as one second's.
        _model->forgetCounters();
        pollNow();
    }
}

void WinConnections::refreshSortBox() {
    const AppStrings& s = _controller.strings();
    const auto at = std::find(std::begin(kSortKeys), std::end(kSortKeys), _filter->sortKey());
    _sortBox->setChoices(
        {s.connSortCore, s.connSortStart, s.connSortDownload, s.connSortUpload, s.connSortSpeed},
        int(at - std::begin(kSortKeys)), s.connSortBy);
    const bool sorted = _filter->sortKey() != ConnectionSort::core;
    const QString direction = _filter->descending() ? s.connSortDescending : s.connSortAscending;
    _direction->setEnabled(sorted);
    _direction->setAccessibleName(direction);
    _direction->setToolTip(direction);
}

void WinConnections::setActive(bool active) {
    if (active) {
        if (!_timer.isActive()) {
            _timer.start();
            // The first poll comes at once, from the event loop (the page may still be being built).
            QTimer::singleShot(0, this, [this] { tick(); });
        }
    } else {
        _timer.stop();
        _model->forgetCounters();
    }
}

void WinConnections::refresh() {
    const AppStrings& s = _controller.strings();
    QString heading = s.navConnections;
    if (_model->hasSnapshot())
        heading += QStringLiteral(" (") + QString::number(_model->rowCount()) + QStringLiteral(")");
    title()->setText(heading);
    _totals->setVisible(_model->hasSnapshot());
    _totals->setText(
        ConnectionsModel::bytesText(_model->downloadTotal(), _model->uploadTotal(), QStringLiteral("   ")));
    _filterEdit->setPlaceholderText(s.nodeFilter);
    _filterEdit->setAccessibleName(s.nodeFilter);
    refreshSortBox();
    _pause->setText(_paused ? s.connPaused : s.connPause);
    _pause->setAccessibleName(s.connPause);
    _model->setStrings(s);
    _closeAll->setText(s.connCloseAll);
    _closeAll->setAccessibleName(s.connCloseAll);
    _closeAll->setEnabled(_model->rowCount() > 0);
    _list->setAccessibleName(s.connList);
    _list->setAccessibleDescription(s.rowListKeys);
    _model->setCloseToolTip(s.connCloseOne);
    if (!_controller.api()) {
        emptyHint()->setText(s.availableAfterConnecting);
        body()->setCurrentWidget(emptyHint());
    } else if (_filter->rowCount() == 0) {
        emptyHint()->setText(s.connNone);
        body()->setCurrentWidget(emptyHint());
    } else {
        body()->setCurrentWidget(_list);
    }
}

void WinConnections::refreshIcons() {
    const WinTheme& theme = currentTheme();
    _closeAll->setIcon(fluentIcon(QStringLiteral("dismiss"), theme.textPrimary, kIconSize));
    // Checked, the button is filled with the accent colour.
    _pause->setIcon(
        fluentIcon(QStringLiteral("pause"), _paused ? theme.textOnAccent : theme.textPrimary, kIconSize));
    _direction->setIcon(
        fluentIcon(_filter->descending() ? QStringLiteral("arrow_down") : QStringLiteral("arrow_up"),
                   theme.textPrimary, kIconSize));
    _list->viewport()->update();
}

void WinConnections::pollNow() {
    // The poll under way may have started before the change the caller wants to see.
    if (_inFlight)
        _again = true;
    else
        _poll(true);
}

QCoro::Task<void> WinConnections::tick() {
    return _poll(false);
}

QCoro::Task<void> WinConnections::_poll(bool fresh) {
    // A periodic poll that finds one under way is dropped, never queued.
    if (_inFlight)
        co_return;
    if (!PageActive::read(this))
        co_return;
    const std::shared_ptr<ClashApi> api = _controller.api();
    if (!api) {
        if (_model->hasSnapshot()) {
            _model->clear();
            refresh();
        }
        co_return;
    }
    // Paused, the list stays as it is; a poll asked for after a change of the user's own (a closed
    // connection) still shows it.
    if (_paused && !fresh)
        co_return;
    QPointer<WinConnections> self(this);
    _inFlight = true;
    std::optional<ConnectionsFeed::Reading> reading;
    try {
        reading = co_await _controller.connectionsFeed()->get(api, _seen, fresh);
    } catch (...) {
        // A failed fetch leaves the list as it was; the next poll tries again.
    }
    if (!self)
        co_return;
    _inFlight = false;
    // A list of a core that is no longer the connection's is not shown.
    // Nor is a periodic one that comes back after the user paused the list.
    if (reading && _controller.api() == api && !(_paused && !fresh)) {
        _seen = reading->serial;
        _model->setNow(reading->sentAt);
        _model->apply(*reading->snapshot);
        refresh();
        emit polled();
    }
    if (_again) {
        _again = false;
        _poll(true);
    }
}

QCoro::Task<void> WinConnections::closeThroughCore(QString id) {
    if (const std::shared_ptr<ClashApi> api = _controller.api()) {
        QCoro::Task<PageActionResult> run = runReported(this, api->closeConnection(id));
        co_await std::move(run);
    }
}

QCoro::Task<void> WinConnections::closeConnection(QString id) {
    QPointer<WinConnections> self(this);
    co_await closeThroughCore(id);
    if (self)
        pollNow();
}

QCoro::Task<void> WinConnections::closeAll() {
    QPointer<WinConnections> self(this);
    if (const std::shared_ptr<ClashApi> api = _controller.api()) {
        QCoro::Task<PageActionResult> run = runReported(this, api->closeAllConnections());
        co_await std::move(run);
    }
    if (self)
        pollNow();
}

QCoro::Task<void> WinConnections::closeFromDialog(QString id) {
    QPointer<WinConnections> self(this);
    co_await closeThroughCore(id);
    if (!self)
        co_return;
    if (_dialog && _dialog->connectionId() == id)
        _dialog->accept();
    pollNow();
}

void WinConnections::openDetails(int row) {
    const QModelIndex source = _filter->mapToSource(_filter->index(row, 0));
    if (!source.isValid())
        return;
    if (_dialog)
        _dialog->reject();
    auto* dialog = new ConnectionDetailDialog(_model->at(source.row()), _model->rateAt(source.row()),
                                              _model->ageAt(source.row()), _controller.strings(), window());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &ConnectionDetailDialog::closeConnectionRequested, this,
            [this](const QString& id) { closeFromDialog(id); });
    // Forgotten as soon as it closes; its deletion comes later.
    connect(dialog, &QDialog::finished, this, [this, dialog] {
        if (_dialog == dialog)
            _dialog = nullptr;
    });
    _dialog = dialog;
    dialog->open();
}

void registerConnectionsPage() {
    ScreenRegistry::instance().setShellPage(ShellPage::connections, [](const ShellPageContext& context) {
        return new WinConnections(context.controller, context.parent);
    });
}
