/*
 * Builds and runs the home page: an error banner, a connection card (status dot, connect switch,
 * mode buttons, local proxy address, TUN switch), four traffic tiles, a current-node card and a
 * plan card. The widgets are created once by _build and its helpers. _refresh then rewrites their
 * texts and states from the controller and the traffic monitor; it runs on controller changes,
 * monitor changes, theme changes and around each action. The actions (connect, test, subscription
 * refresh, TUN) await the controller, check that the page still exists, and report failures in
 * info bars. Traffic sampling runs only while the page is both selected and visible.
 */
#include "ui/home/win_home.h"

#include <QApplication>
#include <QClipboard>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>
#include <cmath>

#include "platform/errors.h"
#include "state/app_controller.h"
#include "stats/traffic_monitor.h"
#include "ui/page/connection_offers.h"
#include "ui/page/page_active.h"
#include "ui/page/screen_registry.h"
#include "ui/theme/fluent_icons.h"
#include "ui/theme/win_style.h"
#include "ui/theme/win_theme.h"
#include "ui/widgets/busy_button.h"
#include "ui/widgets/delay_text.h"
#include "ui/widgets/format.h"
#include "ui/widgets/info_bar.h"
#include "ui/widgets/keyboard_activation.h"
#include "ui/widgets/plain_text.h"
#include "ui/widgets/progress_ring.h"
#include "ui/widgets/stat.h"
#include "ui/widgets/toggle_switch.h"

namespace {

// Also colours the status dot while connecting or stopping.
const QColor kUploadColor(0xF7, 0x63, 0x0C);
const QColor kConnectedColor(0x0F, 0x7B, 0x0F);

// A label that cuts its text with an ellipsis instead of growing or wrapping; the whole text is
// its tooltip.
class ElidedLabel : public QLabel {
public:
    // Plain text only, so markup in a node name or description is shown as written.
    explicit ElidedLabel(QWidget* parent)
        : QLabel(parent) {
        setTextFormat(Qt::PlainText);
    }
    void setFullText(const QString& text) {
        _full = text;
        setPlainToolTip(this, text);
        setAccessibleName(text);
        updateText();
    }
    QString fullText() const { return _full; }
    // A zero minimum width lets layouts squeeze the label below its text's width; the height stays
    // one line of QLabel's.
    QSize minimumSizeHint() const override { return {0, QLabel::minimumSizeHint().height()}; }

protected:
    // Re-elides at each resize so the shown text always fits the new width.
    void resizeEvent(QResizeEvent* event) override {
        QLabel::resizeEvent(event);
        updateText();
    }

private:
    // Example: a long name in a 120 px label shows as its first characters plus an ellipsis;
    // widening the label shows more of it.
    void updateText() { setText(fontMetrics().elidedText(_full, Qt::ElideRight, width())); }
    QString _full;
};

// A small filled circle in one colour.
class Dot : public QWidget {
public:
    explicit Dot(QWidget* parent)
        : QWidget(parent) {
        setFixedSize(10, 10);
    }
    void setColor(const QColor& color) {
        // _refresh sets the colour on every change, so an unchanged colour skips the repaint.
        if (color == _color)
            return;
        _color = color;
        update();
    }

protected:
    // No pen, so only the antialiased fill is drawn, edge to edge of the 10 by 10 widget.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(_color);
        painter.drawEllipse(rect());
    }

private:
    QColor _color;
};

QFrame* card(QWidget* parent) {
    auto* frame = new QFrame(parent);
    setWidgetRole(frame, WidgetRole::card);
    return frame;
}

// The object name lets a button be looked up by name; the subtle role and auto-raise keep it flat
// until hovered.
QToolButton* iconButton(QWidget* parent, const char* name) {
    auto* button = new QToolButton(parent);
    button->setObjectName(QLatin1String(name));
    button->setAutoRaise(true);
    button->setCursor(Qt::PointingHandCursor);
    setWidgetRole(button, WidgetRole::subtleButton);
    return button;
}

} // namespace

namespace {

// Rethrows the captured exception to read its text: the project's own exception gives its message,
// a standard exception its what() decoded as UTF-8, and anything else an empty string.
QString errorMessage(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const KarviException& e) {
        return e.message();
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QString();
    }
}

// The order ties the mode buttons to the entries of modeTexts in _refresh and to _modeButtons'
// slots.
constexpr std::array<ProxyMode, 3> modes{ProxyMode::rule, ProxyMode::global, ProxyMode::direct};

} // namespace

// _build must come first: the change hooks, the theme and _refresh all touch the widgets it
// creates.
WinHome::WinHome(AppController& controller, std::function<void()> onOpenNodes, QWidget* parent,
                 std::chrono::milliseconds samplePeriod)
    : QWidget(parent)
    , _controller(controller)
    , _onOpenNodes(std::move(onOpenNodes))
    , _monitor(new TrafficMonitor(controller.trafficMonitorSource(), nullptr, samplePeriod, this)) {
    _build();
    activateButtonsOnEnter(this);
    _controller.whenChanged(ControllerChange::connection | ControllerChange::settings |
                                ControllerChange::lists | ControllerChange::account,
                            this, [this] { _refresh(); });
    connect(_monitor, &TrafficMonitor::changed, this, &WinHome::_refresh);
    // Starts from the page's current active state and follows it through setPageActive.
    _pageActive = PageActive::of(this, [this](bool active) { setPageActive(active); });
    _applyTheme();
    _refresh();
}

// The nodes callback captures the shell's select function by value, so it outlives the
// registration context.
void WinHome::registerAsHomePage() {
    ScreenRegistry::instance().setShellPage(ShellPage::home, [](const ShellPageContext& context) -> QWidget* {
        return new WinHome(
            context.controller, [select = context.select] { select(ShellPage::nodes); }, context.parent);
    });
}

// _banner stays null until _build has run, so a palette change arriving before then is skipped.
void WinHome::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange && _banner)
        _applyTheme();
}

// Colours baked into style sheets and icon pixmaps do not follow the palette, so each is rebuilt
// here from the current theme.
void WinHome::_applyTheme() {
    const WinTheme& theme = currentTheme();
    // The id selector keeps the background and rounding on the banner frame itself rather than on
    // its labels and buttons.
    _banner->setStyleSheet(QStringLiteral("#errorBanner { background: %1; border-radius: 4px; }")
                               .arg(theme.errorBackground.name()));
    _bannerIcon->setPixmap(fluentIcon(QStringLiteral("error_circle"), theme.errorIcon).pixmap(20, 20));
    _bannerClose->setIcon(fluentIcon(QStringLiteral("dismiss"), theme.textPrimary, 16));
    _proxyAddress->setIcon(fluentIcon(QStringLiteral("copy"), theme.accentColor(), 16));
    _nodesIcon->setIcon(fluentIcon(QStringLiteral("stack"), theme.textSecondary, 16));
    _nodeIcon->setPixmap(fluentIcon(QStringLiteral("globe"), theme.accentColor()).pixmap(20, 20));
    _allNodes->setIcon(fluentIcon(QStringLiteral("stack"), theme.textPrimary, 16));
    _refreshIcon->setIcon(fluentIcon(QStringLiteral("arrow_sync"), theme.textSecondary, 16));
    _divider->setStyleSheet(QStringLiteral("background: %1; border: none;").arg(theme.cardStroke.name()));
    // The dot's idle colour and the download tile's colour come from the theme, so a rebuilt theme
    // needs a refresh once the widgets exist.
    if (_dot)
        _refresh();
}

// Runs before the page's children, the monitor among them, are deleted.
WinHome::~WinHome() {
    _monitor->dispose();
}

// Repeated reports of the same state are ignored.
void WinHome::setPageActive(bool active) {
    if (active == _pageActive)
        return;
    _pageActive = active;
    _syncMonitor();
}

void WinHome::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    _syncMonitor();
}

void WinHome::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    _syncMonitor();
}

// Sampling only while this page is selected and on screen: no timer of ours runs while the window
// is hidden in the tray or another page is shown.
void WinHome::_syncMonitor() {
    // The sampling condition is met only when the page is both selected and visible.
    _monitor->active = _pageActive;
    const bool run = _pageActive && isVisible();
    // Three cases: no timer yet, so start() creates and starts one; a stopped timer is restarted;
    // otherwise, when sampling should not run, an existing timer is stopped.
    if (run && !_monitor->timer)
        _monitor->start();
    else if (run && !_monitor->timer->isActive())
        _monitor->timer->start();
    else if (!run && _monitor->timer)
        _monitor->timer->stop();
}

// Busy covers the core's own transitions and this page's own toggle still in flight, which may
// come before the state changes.
bool WinHome::_busy() const {
    return _controller.state() == VpnState::connecting || _controller.state() == VpnState::stopping ||
           _toggling;
}

void WinHome::_build() {
    auto* column = scrollingContent(this);
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(24, 20, 24, 24);
    layout->setSpacing(16);

    // Texts are filled in by _refresh, so a change of language only needs another refresh.
    _title = plainLabel(QString(), column, TextRole::title);
    layout->addWidget(_title);
    layout->addWidget(_buildBanner());
    layout->addWidget(_buildConnectionCard());
    layout->addWidget(_buildTiles());
    auto* columns = new QHBoxLayout();
    columns->setSpacing(16);
    columns->addWidget(_buildNodeCard(), 1);
    columns->addWidget(_buildPlanCard(), 1);
    layout->addLayout(columns);
    layout->addStretch();
}

QWidget* WinHome::_buildBanner() {
    _banner = new QFrame(this);
    // The object name is what the style sheet in _applyTheme selects on.
    _banner->setObjectName(QStringLiteral("errorBanner"));
    auto* layout = new QHBoxLayout(_banner);
    layout->setContentsMargins(12, 8, 8, 8);
    _bannerIcon = new QLabel(_banner);
    layout->addWidget(_bannerIcon, 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout();
    _bannerTitle = plainLabel(QString(), _banner, TextRole::bodyStrong);
    _bannerText = plainLabel(QString(), _banner);
    _bannerText->setWordWrap(true);
    // Selectable so the error text can be copied.
    _bannerText->setTextInteractionFlags(Qt::TextSelectableByMouse);
    texts->addWidget(_bannerTitle);
    texts->addWidget(_bannerText);
    layout->addLayout(texts, 1);
    _bannerClose = iconButton(_banner, "closeBanner");
    connect(_bannerClose, &QToolButton::clicked, this, &WinHome::_closeBanner);
    layout->addWidget(_bannerClose, 0, Qt::AlignTop);
    return _banner;
}

QWidget* WinHome::_buildConnectionCard() {
    QFrame* frame = card(this);
    auto* layout = new QVBoxLayout(frame);
    layout->setContentsMargins(20, 16, 20, 16);
    layout->setSpacing(12);

    auto* status = new QHBoxLayout();
    _dot = new Dot(frame);
    _stateText = plainLabel(QString(), frame, TextRole::subtitle);
    // Shown only while busy, beside the switch.
    _busyRing = new ProgressRing(20, frame);
    _connectSwitch = new ToggleSwitch(frame);
    _connectSwitch->setObjectName(QStringLiteral("connectSwitch"));
    // On `toggled`, not `clicked`: a screen reader's Toggle action flips the switch without a click.
    connect(_connectSwitch, &QAbstractButton::toggled, this, [this] { _toggle(); });
    status->addWidget(_dot);
    status->addWidget(_stateText);
    status->addStretch();
    status->addWidget(_busyRing);
    status->addWidget(_connectSwitch);
    layout->addLayout(status);

    auto* modeRow = new QHBoxLayout();
    _modeLabel = plainLabel(QString(), frame);
    modeRow->addWidget(_modeLabel);
    modeRow->addStretch();
    // Each button's object name is "mode-" plus the mode's name; the mode is captured by value for
    // its handler.
    for (size_t i = 0; i < modes.size(); ++i) {
        auto* button = new QPushButton(frame);
        button->setCheckable(true);
        button->setAutoDefault(false);
        button->setObjectName(QStringLiteral("mode-") + proxyModeName(modes[i]));
        const ProxyMode mode = modes[i];
        // toggled also fires when a button is unchecked; only a checked one sets the mode, and the
        // refresh that follows re-checks the controller's mode, so clicking the checked button
        // leaves it checked.
        connect(button, &QPushButton::toggled, this, [this, mode](bool on) {
            if (on)
                _controller.setMode(mode);
            _refresh(); // the checked button follows the controller, not the click
        });
        modeRow->addWidget(button);
        _modeButtons[i] = button;
    }
    layout->addLayout(modeRow);

    // One pixel line; its colour is set by _applyTheme.
    _divider = new QFrame(frame);
    _divider->setFixedHeight(1);
    layout->addWidget(_divider);

    auto* proxyRow = new QHBoxLayout();
    _proxyLabel = plainLabel(QString(), frame);
    // Clicking the address copies it to the clipboard.
    _proxyAddress = new QPushButton(frame);
    _proxyAddress->setObjectName(QStringLiteral("proxyAddress"));
    setWidgetRole(_proxyAddress, WidgetRole::linkButton);
    _proxyAddress->setAutoDefault(false);
    _proxyAddress->setCursor(Qt::PointingHandCursor);
    _proxyAddress->setLayoutDirection(Qt::RightToLeft); // the copy icon after the address
    connect(_proxyAddress, &QPushButton::clicked, this, &WinHome::_copyProxyAddress);
    // Shown only when a changed port waits for the next connect.
    _proxyPending = plainLabel(QString(), frame, TextRole::caption);
    _proxyPending->setObjectName(QStringLiteral("proxyPending"));
    setSecondaryText(_proxyPending);
    auto* proxyAddresses = new QVBoxLayout();
    proxyAddresses->setSpacing(0);
    // Absolute: the button lays itself out right to left (its icon after the text).
    proxyAddresses->addWidget(_proxyAddress, 0, Qt::AlignRight | Qt::AlignAbsolute);
    proxyAddresses->addWidget(_proxyPending, 0, Qt::AlignRight);
    proxyRow->addWidget(_proxyLabel);
    proxyRow->addStretch();
    proxyRow->addLayout(proxyAddresses);
    layout->addLayout(proxyRow);

    auto* tunRow = new QHBoxLayout();
    auto* tunTexts = new QVBoxLayout();
    tunTexts->setSpacing(2);
    _tunLabel = plainLabel(QString(), frame);
    // Elided so a long description cannot widen the card; its full text is its tooltip.
    auto* description = new ElidedLabel(frame);
    setTextRole(description, TextRole::caption);
    setSecondaryText(description);
    _tunDescription = description;
    tunTexts->addWidget(_tunLabel);
    tunTexts->addWidget(_tunDescription);
    _tunSwitch = new ToggleSwitch(frame);
    _tunSwitch->setObjectName(QStringLiteral("tunSwitch"));
    // The switch reports the user's choice; the shown state comes back from the settings in
    // _refresh.
    connect(_tunSwitch, &QAbstractButton::toggled, this, [this](bool on) { _setTun(on); });
    tunRow->addLayout(tunTexts, 1);
    tunRow->addWidget(_tunSwitch);
    layout->addLayout(tunRow);
    return frame;
}

// Four equal-width tiles in one row; _refresh fills them in order: upload, download, active
// connections, session traffic.
QWidget* WinHome::_buildTiles() {
    auto* row = new QWidget(this);
    auto* layout = new QGridLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setHorizontalSpacing(12);
    for (int i = 0; i < 4; ++i) {
        QFrame* frame = card(row);
        auto* frameLayout = new QVBoxLayout(frame);
        frameLayout->setContentsMargins(16, 12, 16, 12);
        _tiles[i] = new Stat(frame);
        _tiles[i]->setObjectName(QStringLiteral("tile%1").arg(i));
        frameLayout->addWidget(_tiles[i]);
        frameLayout->addStretch();
        layout->addWidget(frame, 0, i);
        layout->setColumnStretch(i, 1);
    }
    return row;
}

QWidget* WinHome::_buildNodeCard() {
    QFrame* frame = card(this);
    auto* layout = new QVBoxLayout(frame);
    layout->setContentsMargins(20, 16, 20, 16);
    layout->setSpacing(10);

    auto* heading = new QHBoxLayout();
    _nodeHeading = plainLabel(QString(), frame, TextRole::caption);
    setSecondaryText(_nodeHeading);
    _nodesIcon = iconButton(frame, "nodesIcon");
    // The callback may be empty, so it is checked before the call.
    connect(_nodesIcon, &QToolButton::clicked, this, [this] {
        if (_onOpenNodes)
            _onOpenNodes();
    });
    heading->addWidget(_nodeHeading);
    heading->addStretch();
    heading->addWidget(_nodesIcon);
    layout->addLayout(heading);

    auto* current = new QHBoxLayout();
    _nodeIcon = new QLabel(frame);
    auto* name = new ElidedLabel(frame);
    setTextRole(name, TextRole::bodyLarge);
    _nodeName = name;
    _nodeName->setObjectName(QStringLiteral("nodeName"));
    // Hidden until a delay is known.
    _nodeDelay = new DelayText(frame);
    _nodeDelay->setObjectName(QStringLiteral("nodeDelay"));
    current->addWidget(_nodeIcon);
    current->addWidget(_nodeName, 1);
    current->addWidget(_nodeDelay);
    layout->addLayout(current);

    auto* actions = new QHBoxLayout();
    _allNodes = new QPushButton(frame);
    _allNodes->setObjectName(QStringLiteral("allNodes"));
    _allNodes->setAutoDefault(false);
    // Same destination as the heading's icon button.
    connect(_allNodes, &QPushButton::clicked, this, [this] {
        if (_onOpenNodes)
            _onOpenNodes();
    });
    _testButton = new BusyButton(frame);
    _testButton->setObjectName(QStringLiteral("testNode"));
    _testButton->setAutoDefault(false);
    connect(_testButton, &QPushButton::clicked, this, [this] { _test(); });
    actions->addWidget(_allNodes);
    actions->addStretch();
    actions->addWidget(_testButton);
    layout->addLayout(actions);
    layout->addStretch();
    return frame;
}

QWidget* WinHome::_buildPlanCard() {
    QFrame* frame = card(this);
    auto* layout = new QVBoxLayout(frame);
    layout->setContentsMargins(20, 16, 20, 16);
    layout->setSpacing(10);

    auto* heading = new QHBoxLayout();
    _planHeading = plainLabel(QString(), frame, TextRole::caption);
    setSecondaryText(_planHeading);
    _refreshIcon = iconButton(frame, "refreshSubscription");
    connect(_refreshIcon, &QToolButton::clicked, this, [this] { _refreshSubscription(); });
    heading->addWidget(_planHeading);
    heading->addStretch();
    heading->addWidget(_refreshIcon);
    layout->addLayout(heading);

    _planName = plainLabel(QString(), frame, TextRole::bodyLarge);
    _planName->setObjectName(QStringLiteral("planName"));
    layout->addWidget(_planName);
    _planBar = new QProgressBar(frame);
    _planBar->setObjectName(QStringLiteral("planBar"));
    // The bar shows the plan's used share as a whole percentage.
    _planBar->setRange(0, 100);
    _planBar->setTextVisible(false);
    _planBar->setFixedHeight(6);
    layout->addWidget(_planBar);
    _planUsage = plainLabel(QString(), frame);
    _planUsage->setObjectName(QStringLiteral("planUsage"));
    _planExpiry = plainLabel(QString(), frame, TextRole::caption);
    _planExpiry->setObjectName(QStringLiteral("planExpiry"));
    setSecondaryText(_planExpiry);
    layout->addWidget(_planUsage);
    layout->addWidget(_planExpiry);
    layout->addStretch();
    return frame;
}

// Rewrites every text and state from the controller and monitor, so it is safe to call after any
// change.
void WinHome::_refresh() {
    const AppStrings& s = _controller.strings();
    const AppController& c = _controller;
    const bool busy = _busy();
    // Kept in step with the page's active state on each refresh as well as in _syncMonitor.
    _monitor->active = _pageActive;

    _title->setText(s.homeTitle);
    _banner->setVisible(c.lastError().has_value());
    // The title tells a connection that ended on its own apart from one that failed to start.
    _bannerTitle->setText(c.lastErrorEndedConnection() ? s.homeDisconnectedUnexpectedly
                                                       : s.homeConnectFailed);
    _bannerText->setText(c.lastError().value_or(QString()));
    _bannerClose->setToolTip(s.homeCloseBanner);
    _bannerClose->setAccessibleName(s.homeCloseBanner);

    // Connected takes precedence over busy: a connected core shows green even while this page's
    // toggle is still in flight.
    static_cast<Dot*>(_dot)->setColor(c.state() == VpnState::connected ? kConnectedColor
                                      : busy                           ? kUploadColor
                                                                       : currentTheme().textSecondary);
    _stateText->setText(c.stateText());
    _busyRing->setVisible(busy);
    // The switch shows on while connecting, so the transition reads as already switched on.
    _connectSwitch->showState(c.state() == VpnState::connected || c.state() == VpnState::connecting);
    const QString switchTip = c.state() == VpnState::connected ? s.homeTapToDisconnect : s.homeTapToConnect;
    _connectSwitch->setToolTip(switchTip);
    _connectSwitch->setAccessibleName(switchTip);
    // The switch is disabled while busy, which moves the keyboard focus away from it: it comes
    // back once the switch can be used again.
    const bool switchHadFocus = busy && _connectSwitch->hasFocus();
    _connectSwitch->setEnabled(!busy);

    _modeLabel->setText(s.homeOutboundMode);
    const QString modeTexts[] = {s.homeModeRule, s.homeModeGlobal, s.homeModeDirect};
    for (size_t i = 0; i < modes.size(); ++i) {
        _modeButtons[i]->setText(modeTexts[i]);
        // Without the blocker, setChecked would fire toggled, set the mode and re-enter _refresh.
        const QSignalBlocker block(_modeButtons[i]);
        _modeButtons[i]->setChecked(c.settings().mode == modes[i]);
        _modeButtons[i]->setEnabled(!busy);
    }

    _proxyLabel->setText(s.homeLocalProxy);
    // While connected: the port the core listens on, not one changed since (that one waits for the
    // next connect and is named below it).
    _proxyAddress->setText(QStringLiteral("127.0.0.1:%1").arg(c.shownMixedPort()));
    // Present only when the port in the settings differs from the one the running core uses.
    const auto pending = c.pendingMixedPort();
    _proxyPending->setVisible(pending.has_value());
    if (pending)
        _proxyPending->setText(QStringLiteral("127.0.0.1:%1 · ").arg(*pending) + s.appliesOnNextConnect);
    _proxyAddress->setToolTip(s.homeCopy);
    // The accessible name includes the address, since the visible text alone gives no action.
    _proxyAddress->setAccessibleName(s.homeCopy + QStringLiteral(" ") + _proxyAddress->text());
    _tunLabel->setText(s.homeTunMode);
    _tunSwitch->showState(c.settings().tun);
    _tunSwitch->setAccessibleName(s.homeTunMode);
    static_cast<ElidedLabel*>(_tunDescription)->setFullText(s.homeTunDescription);

    const TrafficMonitor& m = *_monitor;
    const auto show = [](Stat* tile, const QString& label, const QString& value, const QString& subtitle) {
        tile->setLabel(label);
        tile->setValue(value);
        tile->setSubtitle(subtitle);
    };
    // Rates are formatted as bytes with a per-second suffix; the histories feed the tiles' graphs.
    show(_tiles[0], s.homeUpload, formatBytes(m.upRate) + QStringLiteral("/s"), QString());
    _tiles[0]->setColor(kUploadColor);
    _tiles[0]->setHistory(m.upHistory);
    show(_tiles[1], s.homeDownload, formatBytes(m.downRate) + QStringLiteral("/s"), QString());
    _tiles[1]->setColor(currentTheme().accentColor());
    _tiles[1]->setHistory(m.downHistory);
    show(_tiles[2], s.homeActiveConnections, QString::number(m.connectionCount),
         c.state() == VpnState::connected ? s.homeConnected : s.homeDisconnected);
    show(_tiles[3], s.homeSessionTraffic, formatBytes(m.downTotal),
         QStringLiteral("↑ ") + formatBytes(m.upTotal));

    _nodeHeading->setText(s.homeCurrentNode);
    _nodesIcon->setToolTip(s.homeAllNodes);
    _nodesIcon->setAccessibleName(s.homeAllNodes);
    // With no node name from the controller, the automatic choice's label is shown.
    static_cast<ElidedLabel*>(_nodeName)->setFullText(c.currentNodeName().value_or(s.homeAutoRecommended));
    _nodeDelay->setDelay(c.currentDelay());
    _allNodes->setText(s.homeAllNodes);
    // The button shows its busy look while _testing is set.
    _testButton->present(s.homeTest, s.homeTest, _testing);

    _planHeading->setText(s.homePlan);
    _refreshIcon->setToolTip(s.homeRefreshSubscription);
    _refreshIcon->setAccessibleName(s.homeRefreshSubscription);
    const std::optional<PlanInfo>& plan = c.plan();
    // No plan shows the no-plan text; a plan without a name shows the app's name.
    _planName->setText(!plan ? s.homeNoPlan : plan->planName.value_or(s.appName));
    _planBar->setVisible(plan.has_value());
    _planUsage->setVisible(plan.has_value());
    _planExpiry->setVisible(plan.has_value());
    if (plan) {
        // The sum is taken in double before dividing. A limit below 1 byte gives an empty bar.
        // Example: 3 GB used of 10 GB gives 0.3 and a 30% bar; 12 GB of 10 GB clamps to 1.0 and
        // 100%.
        const double used = double(plan->uploaded) + double(plan->downloaded);
        const double fraction =
            plan->transferEnable < 1 ? 0.0 : std::clamp(used / double(plan->transferEnable), 0.0, 1.0);
        _planBar->setValue(int(std::lround(fraction * 100)));
        _planUsage->setText(formatBytes(plan->uploaded + plan->downloaded) + QStringLiteral(" / ") +
                            formatBytes(plan->transferEnable));
        _planExpiry->setText(s.homeExpires + QStringLiteral(": ") + formatExpiry(plan->expiredAt));
    }

    // Where Qt put the focus once everything busy is disabled; the switch takes it back when it can,
    // unless the user has moved on since.
    if (switchHadFocus) {
        _switchLostFocus = true;
        _focusWhileBusy = QApplication::focusWidget();
    } else if (!busy && _switchLostFocus) {
        if (QApplication::focusWidget() == _focusWhileBusy.data())
            _connectSwitch->setFocus(Qt::OtherFocusReason);
        _switchLostFocus = false;
        _focusWhileBusy = nullptr;
    }
}

// Both entry points share _switchConnection, which tells them apart by its flag.
QCoro::Task<void> WinHome::_toggle() {
    co_await _switchConnection(false);
}

QCoro::Task<void> WinHome::_connectWithoutTun() {
    co_await _switchConnection(true);
}

QCoro::Task<void> WinHome::_switchConnection(bool withoutTun) {
    // One switch at a time; connecting without TUN is offered only from the disconnected state.
    if (_toggling || (withoutTun && _controller.state() != VpnState::disconnected))
        co_return;
    _toggling = true;
    // Shows the busy state at once, before the controller's state changes.
    _refresh();
    QPointer<WinHome> self(this);
    std::exception_ptr failure;
    try {
        QCoro::Task<void> switching = withoutTun ? _controller.connectWithoutTun() : _controller.toggle();
        co_await std::move(switching);
    } catch (...) {
        failure = std::current_exception();
    }
    // The page may have been deleted while the switch was awaited; then no member is touched.
    if (!self)
        co_return;
    _toggling = false;
    _refresh();
    if (!failure)
        co_return;
    const AppStrings& s = _controller.strings();
    // The bar may offer a TUN-less connect depending on the failure; its callback holds only a
    // guarded pointer, since the bar can outlive the page.
    InfoBar* bar = showInfo(this, s.homeConnectFailed, errorMessage(failure), true);
    offerConnectWithoutTun(bar, s, failure, [self] {
        if (self)
            self->_connectWithoutTun();
    });
}

// Ignored while a test is running; the flag also drives the button's busy look.
QCoro::Task<void> WinHome::_test() {
    if (_testing)
        co_return;
    _testing = true;
    _refresh();
    QPointer<WinHome> self(this);
    std::exception_ptr failure;
    try {
        co_await _controller.testCurrentNode();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    _testing = false;
    _refresh();
    if (failure)
        showInfo(this, _controller.strings().homeTest + QStringLiteral(": ") + errorMessage(failure),
                 QString(), true);
}

QCoro::Task<void> WinHome::_refreshSubscription() {
    QPointer<WinHome> self(this);
    std::exception_ptr failure;
    bool replaced = false;
    try {
        // The result picks the message: the subscription itself was replaced, or only the plan
        // info was updated.
        replaced = co_await _controller.refreshSubscription();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    const AppStrings& s = _controller.strings();
    if (failure)
        showInfo(this, s.homeSubscriptionUpdateFailed, errorMessage(failure), true);
    else
        showInfo(this, replaced ? s.homeSubscriptionUpdated : s.homePlanInfoUpdated, QString(), false);
}

QCoro::Task<void> WinHome::_setTun(bool on) {
    QPointer<WinHome> self(this);
    // The controller reports whether the change needs a reconnect to take effect; only then is one
    // offered.
    const bool reconnect = co_await _controller.setTunEnabled(on);
    if (self && reconnect)
        offerReconnect(this, _controller);
}

void WinHome::_copyProxyAddress() {
    // Copies the same port the address button shows, not a pending one.
    const QString address = QStringLiteral("127.0.0.1:%1").arg(_controller.shownMixedPort());
    QApplication::clipboard()->setText(address);
    showInfo(this, _controller.strings().homeCopied + QStringLiteral(": ") + address, QString(), false);
}

void WinHome::_closeBanner() {
    // The banner hides on the next refresh, once no last error is left.
    _controller.dismissLastError();
}
