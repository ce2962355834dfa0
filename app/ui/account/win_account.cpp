/*
 * The account page: a scrolling column of cards shows the signed-in email and plan usage, rows for
 * refreshing the subscription, checking for updates, copying diagnostics, opening the live log
 * view, the proxy port, auto start, the hotkey and the language, then the LAN card and sign-out.
 * build() creates the widgets once, and refresh() writes every text and state from the controller;
 * refresh runs at construction and whenever the controller reports a settings, account or
 * connection change. Each action runs as a coroutine through runReported or _apply, and after each
 * await it checks that the page still exists before touching it. registerAccountPage installs the
 * factory the shell uses to create the page with its hooks.
 */
#include "ui/account/win_account.h"
#include "ui/page/page_action.h"

#include <QApplication>
#include <QClipboard>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <cmath>

#include "build_config.h"
#include "core/core_manager.h"
#include "platform/errors.h"
#include "profile/fake_ip_range.h"
#include "state/app_controller.h"
#include "stats/day_stats.h"
#include "ui/account/account_editors.h"
#include "ui/account/log_view.h"
#include "ui/page/connection_offers.h"
#include "ui/page/screen_registry.h"
#include "ui/theme/fluent_icons.h"
#include "ui/theme/win_style.h"
#include "ui/theme/win_theme.h"
#include "ui/widgets/confirm_dialog.h"
#include "ui/widgets/format.h"
#include "ui/widgets/info_bar.h"
#include "ui/widgets/keyboard_activation.h"
#include "ui/widgets/plain_text.h"
#include "ui/widgets/settings_row.h"
#include "ui/widgets/toggle_switch.h"

namespace {

// The card column grows to at most this width and stays at the top left; any extra page width goes
// to the stretch on its right.
constexpr int kColumnWidth = 640;

// Named so tests and styles can find the button; auto-default is off so that taking focus never
// makes it the default button.
QPushButton* rowButton(const char* name) {
    auto* button = new QPushButton;
    button->setObjectName(QLatin1String(name));
    button->setAutoDefault(false);
    return button;
}

ToggleSwitch* rowSwitch(const char* name) {
    auto* toggle = new ToggleSwitch;
    toggle->setObjectName(QLatin1String(name));
    return toggle;
}

} // namespace

// The widgets must exist before refresh() fills them and before activateButtonsOnEnter walks them.
// The icon is drawn before the first refresh.
WinAccount::WinAccount(AppController& controller, Hooks hooks, QWidget* parent)
    : QWidget(parent)
    , _controller(controller)
    , _hooks(std::move(hooks)) {
    setWidgetRole(this, WidgetRole::page);
    build();
    activateButtonsOnEnter(this);
    // The page redraws on any of these three changes, so a locale switch, a new plan or a changed
    // port reaches every row without a call from outside.
    _controller.whenChanged(ControllerChange::settings | ControllerChange::account |
                                ControllerChange::connection,
                            this, [this] { refresh(); });
    refreshIcons();
    refresh();
}

void WinAccount::build() {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(32, 28, 32, 0);
    layout->setSpacing(16);
    _title = plainLabel({}, this, TextRole::title);
    layout->addWidget(_title);

    // Only the title stays fixed; all the cards below it scroll.
    auto* scroll = pageScrollArea(this, false);
    scroll->setObjectName(QStringLiteral("accountScroll"));
    auto* content = new QWidget(scroll);
    setWidgetRole(content, WidgetRole::page);
    // A click on the page's background takes the focus, so a field being edited submits.
    content->setFocusPolicy(Qt::ClickFocus);
    auto* outer = new QHBoxLayout(content);
    outer->setContentsMargins(0, 0, 8, 24);
    auto* column = new QVBoxLayout;
    column->setSpacing(16);
    auto* columnHost = new QWidget(content);
    columnHost->setMaximumWidth(kColumnWidth);
    columnHost->setLayout(column);
    column->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(columnHost, 1, Qt::AlignTop | Qt::AlignLeft);
    outer->addStretch(0);

    // The order of the cards here is their order on screen.
    column->addWidget(buildAccountCard(columnHost));
    column->addWidget(buildSettingsCard(columnHost));
    _lanSection = plainLabel({}, columnHost, TextRole::bodyStrong);
    column->addSpacing(4);
    column->addWidget(_lanSection);
    column->addWidget(buildLanCard(columnHost));
    column->addWidget(buildSignOutCard(columnHost));
    column->addStretch();
    scroll->setWidget(content);
    layout->addWidget(scroll, 1);
}

// Both the "no plan" label and the plan widgets are built up front; refresh() shows one set or the
// other.
QWidget* WinAccount::buildAccountCard(QWidget* parent) {
    QFrame* frame = makeCard(parent);
    frame->setObjectName(QStringLiteral("accountCard"));
    auto* layout = new QVBoxLayout(frame);
    layout->setContentsMargins(16, 14, 16, 14);
    layout->setSpacing(8);
    auto* top = new QHBoxLayout;
    top->setSpacing(12);
    _accountIcon = new QLabel(frame);
    _accountIcon->setFixedSize(20, 20);
    _email = plainLabel({}, frame, TextRole::bodyStrong);
    _email->setObjectName(QStringLiteral("accountEmail"));
    _email->setTextInteractionFlags(Qt::NoTextInteraction);
    top->addWidget(_accountIcon);
    top->addWidget(_email, 1);
    layout->addLayout(top);
    _noPlan = plainLabel({}, frame);
    _noPlan->setObjectName(QStringLiteral("accountNoPlan"));
    setSecondaryText(_noPlan);
    layout->addWidget(_noPlan);
    _planName = plainLabel({}, frame);
    _planName->setObjectName(QStringLiteral("accountPlan"));
    layout->addWidget(_planName);
    _planBar = new QProgressBar(frame);
    _planBar->setObjectName(QStringLiteral("accountPlanBar"));
    // The bar counts in tenths of a percent, so refresh() sets fraction × 1000; for example, 0.25
    // of the quota sets 250.
    _planBar->setRange(0, 1000);
    _planBar->setTextVisible(false);
    _planBar->setFixedHeight(6);
    layout->addWidget(_planBar);
    _planUsage = plainLabel({}, frame, TextRole::caption);
    _planUsage->setObjectName(QStringLiteral("accountPlanUsage"));
    setSecondaryText(_planUsage);
    layout->addWidget(_planUsage);
    return frame;
}

QWidget* WinAccount::buildSettingsCard(QWidget* parent) {
    QFrame* frame = makeCard(parent);
    auto* layout = new QVBoxLayout(frame);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    _refreshButton = rowButton("accountRefresh");
    // Each SettingsRow takes an icon code point, the control at its right, and the card frame as
    // its parent.
    _refreshRow = new SettingsRow(0xE72C, _refreshButton, frame);
    _updateButton = rowButton("accountCheckUpdates");
    _updateRow = new SettingsRow(0xE777, _updateButton, frame);
    _diagnosticsButton = rowButton("accountDiagnostics");
    _logsButton = rowButton("accountLogs");
    // The log view sits beside the report it shares its scrubbing with, and the card keeps its height.
    auto* diagnosticsButtons = new QWidget(frame);
    auto* diagnosticsLayout = new QHBoxLayout(diagnosticsButtons);
    diagnosticsLayout->setContentsMargins(0, 0, 0, 0);
    diagnosticsLayout->setSpacing(8);
    diagnosticsLayout->addWidget(_logsButton);
    diagnosticsLayout->addWidget(_diagnosticsButton);
    _diagnosticsRow = new SettingsRow(0xF0E3, diagnosticsButtons, frame);
    // The box gets a function rather than a value, so each call reads the port setting as it
    // stands at that moment.
    _portBox = new PortBox([this] { return _controller.settings().mixedPort; });
    _portRow = new SettingsRow(0xF302, _portBox, frame);
    _autoStartSwitch = rowSwitch("accountAutoStart");
    _autoStartRow = new SettingsRow(0xE7E8, _autoStartSwitch, frame);
    _hotkeyBox = new HotkeyBox;
    _hotkeyRow = new SettingsRow(0xE765, _hotkeyBox, frame);
    _languageButton = rowButton("accountLanguage");
    _languageRow = new SettingsRow(0xE7B2, _languageButton, frame);
    // Seven rows with a divider only between neighbours, so i > 0 adds six dividers in all.
    const QList<QWidget*> rows{_refreshRow,   _updateRow, _diagnosticsRow, _portRow,
                               _autoStartRow, _hotkeyRow, _languageRow};
    for (qsizetype i = 0; i < rows.size(); ++i) {
        if (i > 0)
            layout->addWidget(makeDivider(frame));
        layout->addWidget(rows[i]);
    }

    connect(_refreshButton, &QPushButton::clicked, this, [this] { _refreshSubscription(); });
    connect(_updateButton, &QPushButton::clicked, this, [this] {
        // The hook is optional. It gets a guarded pointer to the page, which becomes null if the
        // page is destroyed before the check finishes.
        if (_hooks.checkForUpdates)
            _hooks.checkForUpdates(QPointer<QObject>(this));
    });
    connect(_diagnosticsButton, &QPushButton::clicked, this, [this] { _copyDiagnostics(); });
    connect(_logsButton, &QPushButton::clicked, this, [this] { _openLogs(); });
    connect(_portBox, &PortBox::submitted, this, [this](const QString& text) { _savePort(text); });
    connect(_autoStartSwitch, &ToggleSwitch::toggled, this, [this](bool on) { _setAutoStart(on); });
    connect(_hotkeyBox, &HotkeyBox::save, this,
            [this](const std::optional<Hotkey>& hotkey) { _saveHotkey(hotkey); });
    // The box asks for a modifier key, and the page shows the reason as an error.
    connect(_hotkeyBox, &HotkeyBox::needsModifier, this,
            [this] { _showError(_controller.strings().accountHotkeyNeedsModifier); });
    connect(_languageButton, &QPushButton::clicked, this, [this] { _controller.switchLocale(); });
    return frame;
}

QWidget* WinAccount::buildLanCard(QWidget* parent) {
    QFrame* frame = makeCard(parent);
    auto* layout = new QVBoxLayout(frame);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    _lanBypassSwitch = rowSwitch("accountLanBypass");
    _lanBypassRow = new SettingsRow(0xEC26, _lanBypassSwitch, frame);
    _allowLanSwitch = rowSwitch("accountAllowLan");
    _allowLanRow = new SettingsRow(0xEA6C, _allowLanSwitch, frame);
    _lanAddresses = new LanAddresses(frame);
    _lanAddresses->setContentsMargins(50, 0, 16, 12);
    // The bypass box saves through _saveBypass, which awaits _apply and returns its bool. It reads
    // the current setting through the getter, while the fake-IP box starts from the value at build
    // time, and refresh() passes it the current value each time.
    _bypassBox = new BypassBox([this](QString text) { return _saveBypass(std::move(text)); },
                               [this] { return _controller.settings().bypass; }, frame);
    _fakeIpBox = new FakeIpBox([this](QString text) { return _saveFakeIp(std::move(text)); },
                               _controller.settings().fakeIp, frame);
    layout->addWidget(_lanBypassRow);
    layout->addWidget(makeDivider(frame));
    layout->addWidget(_allowLanRow);
    layout->addWidget(_lanAddresses);
    layout->addWidget(makeDivider(frame));
    layout->addWidget(_bypassBox);
    layout->addWidget(makeDivider(frame));
    layout->addWidget(_fakeIpBox);
    connect(_lanBypassSwitch, &ToggleSwitch::toggled, this, [this](bool on) { _setLanBypass(on); });
    connect(_allowLanSwitch, &ToggleSwitch::toggled, this, [this](bool on) { _setAllowLan(on); });
    return frame;
}

// A card of its own holding only the sign-out row.
QWidget* WinAccount::buildSignOutCard(QWidget* parent) {
    QFrame* frame = makeCard(parent);
    auto* layout = new QVBoxLayout(frame);
    layout->setContentsMargins(0, 0, 0, 0);
    _signOutButton = rowButton("accountSignOut");
    _signOutRow = new SettingsRow(0xF3B1, _signOutButton, frame);
    layout->addWidget(_signOutRow);
    connect(_signOutButton, &QPushButton::clicked, this, [this] { _logout(); });
    return frame;
}

// Every text is set again on each call rather than only at build time, so a language switch needs
// nothing more than this call.
void WinAccount::refresh() {
    const AppStrings& s = _controller.strings();
    const AppController& c = _controller;
    _title->setText(s.navAccount);

    const QString email = c.session() ? c.session()->email : QString();
    // The email is elided to the label's width, but never to less than 200 px, because before the
    // first layout the label can still be narrow. The full address stays reachable in the tooltip
    // and the accessible name.
    _email->setText(_email->fontMetrics().elidedText(email, Qt::ElideRight, std::max(_email->width(), 200)));
    setPlainToolTip(_email, email);
    _email->setAccessibleName(email);
    const std::optional<PlanInfo>& plan = c.plan();
    _noPlan->setVisible(!plan);
    _noPlan->setText(s.homeNoPlan);
    _planName->setVisible(plan.has_value());
    _planBar->setVisible(plan.has_value());
    _planUsage->setVisible(plan.has_value());
    if (plan) {
        _planName->setText(s.homePlan + QStringLiteral(": ") + plan->planName.value_or(s.appName));
        // The addition saturates instead of overflowing. A quota below 1 gives an empty bar
        // instead of a division by zero. Worked example: 2.5 GB used of 10 GB gives 0.25, so 250;
        // 12 GB of 10 GB clamps to 1.0, so 1000.
        const qint64 used = addSaturating(plan->uploaded, plan->downloaded);
        const double fraction = plan->transferEnable < 1
                                    ? 0.0
                                    : std::clamp(double(used) / double(plan->transferEnable), 0.0, 1.0);
        _planBar->setValue(int(std::lround(fraction * 1000)));
        _planUsage->setText(s.accountData + QStringLiteral(": ") + formatBytes(used) + QStringLiteral(" / ") +
                            formatBytes(plan->transferEnable) + QStringLiteral("    ") + s.homeExpires +
                            QStringLiteral(": ") + formatExpiry(plan->expiredAt));
    }

    _refreshRow->setTitle(s.homeRefreshSubscription);
    _refreshButton->setText(s.homeRefreshSubscription);
    _updateRow->setTitle(s.accountCheckUpdates);
    _updateRow->setSubtitle(s.accountVersion + QStringLiteral(" v") + QStringLiteral(KARVI_VERSION));
    _updateButton->setText(s.accountCheckUpdates);
    _diagnosticsRow->setTitle(s.accountDiagnostics);
    _diagnosticsRow->setSubtitle(s.accountDiagnosticsHint);
    _diagnosticsButton->setText(s.accountCopyDiagnostics);
    _logsButton->setText(s.accountOpenLogs);
    // An open log view also receives the new texts.
    if (_logView)
        _logView->present(s);
    _portRow->setTitle(s.accountPort);
    _portRow->setSubtitle(s.accountPortHint);
    _portBox->setAccessibleName(s.accountPort);
    _autoStartRow->setTitle(s.accountAutoStart);
    _autoStartRow->setSubtitle(s.accountAutoStartHint);
    _autoStartSwitch->setAccessibleName(s.accountAutoStart);
    _autoStartSwitch->showState(c.autoStart());
    _hotkeyRow->setTitle(s.accountHotkey);
    _hotkeyRow->setSubtitle(s.accountHotkeyHint);
    _hotkeyBox->present(c.settings().hotkey, s);
    _languageRow->setTitle(s.otherLanguage);
    _languageButton->setText(s.otherLanguage);

    _lanSection->setText(s.accountLanSection);
    _lanBypassRow->setTitle(s.accountLanBypass);
    _lanBypassRow->setSubtitle(s.accountLanBypassHint);
    _lanBypassSwitch->setAccessibleName(s.accountLanBypass);
    _lanBypassSwitch->showState(c.settings().lanBypass);
    _allowLanRow->setTitle(s.accountAllowLan);
    _allowLanRow->setSubtitle(s.accountAllowLanHint);
    _allowLanSwitch->setAccessibleName(s.accountAllowLan);
    _allowLanSwitch->showState(c.settings().allowLan);
    // The address list appears only while LAN access is on, and it is filled only then, from the
    // shown and pending ports.
    _lanAddresses->setVisible(c.settings().allowLan);
    if (c.settings().allowLan)
        _lanAddresses->present(c.shownMixedPort(), c.pendingMixedPort(), s);
    _bypassBox->present(s);
    _fakeIpBox->present(c.settings().fakeIp, s);

    _signOutRow->setTitle(s.accountSignOut);
    _signOutButton->setText(s.accountSignOut);
    // The red text is recomputed on every refresh, so it follows the current theme's error colour.
    _signOutButton->setStyleSheet(QStringLiteral("color: %1;").arg(errorTextColor().name()));
}

// The icon is a pixmap in the theme's primary text colour, so it has to be drawn again whenever
// the theme changes.
void WinAccount::refreshIcons() {
    _accountIcon->setPixmap(
        fluentIcon(fluentIconForCodePoint(0xE77B), currentTheme().textPrimary, 20).pixmap(20, 20));
}

void WinAccount::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // The page's role is set before its widgets exist, and restyles it at once.
    if ((event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) && _accountIcon)
        refreshIcons();
}

// Every failure on this page goes through here, with showInfo's last flag set.
void WinAccount::_showError(const QString& title, const QString& content) {
    showInfo(this, title, content, true);
}

// Fills the {entry} and {range} placeholders of the localized overlap message.
void WinAccount::_showOverlap(const QString& entry, const QString& range) {
    _showError(QString(_controller.strings().accountOverlap)
                   .replace(QStringLiteral("{entry}"), entry)
                   .replace(QStringLiteral("{range}"), range));
}

// runReported sets `replaced` and shows failures through the callback. On success the message
// depends on whether the subscription itself was replaced or only the plan info changed.
QCoro::Task<void> WinAccount::_refreshSubscription() {
    bool replaced = false;
    QCoro::Task<PageActionResult> running =
        runReported(this, _controller.refreshSubscription(), replaced, [this](const QString& failure) {
            _showError(_controller.strings().homeSubscriptionUpdateFailed, failure);
        });
    const PageActionResult run = co_await std::move(running);
    if (run.succeeded) {
        const AppStrings& s = _controller.strings();
        showInfo(this, replaced ? s.homeSubscriptionUpdated : s.homePlanInfoUpdated);
    }
}

// runReported fills `report`; the clipboard is written only if the report succeeded.
QCoro::Task<void> WinAccount::_copyDiagnostics() {
    QString report;
    QCoro::Task<PageActionResult> run = runReported(this, _controller.diagnosticsReport(), report);
    if (!(co_await std::move(run)).succeeded)
        co_return;
    QApplication::clipboard()->setText(report);
    showInfo(this, _controller.strings().accountDiagnosticsCopied);
}

LogView* WinAccount::logView() const {
    return _logView;
}

// Only one log view exists at a time: a second click brings the open one to the front instead of
// making another.
void WinAccount::_openLogs() {
    if (_logView) {
        _logView->raise();
        _logView->activateWindow();
        return;
    }
    // Without a data directory there is no log, and a relative path must not be read instead.
    const QString dataDir = _controller.dataDir();
    const QString path = dataDir.isEmpty() ? QString() : CoreManager::logFilePath(dataDir);
    // The view is created over the top-level window rather than this page, and WA_DeleteOnClose
    // frees it when it closes.
    auto* view = new LogView(path, _controller.strings(), window());
    view->setAttribute(Qt::WA_DeleteOnClose);
    _logView = view;
    // Not modal: the log stays live beside the client while the user connects or changes a setting.
    view->show();
}

QCoro::Task<void> WinAccount::_savePort(QString text) {
    // Input that does not parse changes nothing and only shows the invalid-port message. A valid
    // port such as 7890 reports "Port: 7890" unless a reconnect is offered instead.
    const std::optional<int> port = AppController::parseMixedPortInput(text);
    if (!port) {
        _showError(AppController::invalidMixedPortText(_controller.strings()));
        co_return;
    }
    co_await _apply(_controller.setMixedPort(*port),
                    _controller.strings().accountPort + QStringLiteral(": ") + QString::number(*port));
}

QCoro::Task<void> WinAccount::_setAutoStart(bool on) {
    // The switch shows what the system holds now.
    QCoro::Task<PageActionResult> run = runReported(this, _controller.setAutoStart(on));
    // refresh runs whether or not the change succeeded, provided the page still exists.
    if ((co_await std::move(run)).pageAlive)
        refresh();
}

// runReported sets `changed`. A success with `changed` false means the combination is already
// taken; an empty `hotkey` means it was cleared.
QCoro::Task<void> WinAccount::_saveHotkey(std::optional<Hotkey> hotkey) {
    bool changed = false;
    QCoro::Task<PageActionResult> running = runReported(this, _controller.setHotkey(hotkey), changed);
    const PageActionResult run = co_await std::move(running);
    if (!run.pageAlive)
        co_return;
    if (run.succeeded) {
        const AppStrings& s = _controller.strings();
        if (!changed)
            _showError(s.accountHotkeyTaken);
        else if (!hotkey)
            showInfo(this, s.accountHotkeyCleared);
        else
            showInfo(this, s.accountHotkey + QStringLiteral(": ") + hotkey->label());
    }
    // The box is reset from the saved setting after every outcome, including a failure or a taken
    // key.
    refresh();
}

QCoro::Task<void> WinAccount::_setLanBypass(bool on) {
    // With no done text, a success shows nothing unless a reconnect is offered.
    co_await _apply(_controller.setLanBypass(on), {});
}

QCoro::Task<void> WinAccount::_setAllowLan(bool on) {
    co_await _apply(_controller.setAllowLan(on), {});
}

// Every setting change goes through here. The change is awaited with all exceptions caught, so the
// page check comes before any widget is touched. On success the result is true if the change asks
// for a reconnect, which is then offered instead of the done text. A failure returns false after
// showing one message.
QCoro::Task<bool> WinAccount::_apply(QCoro::Task<bool> change, QString doneText,
                                     std::function<void(const FormatException&)> badFormat) {
    QPointer<WinAccount> self(this);
    std::exception_ptr failure;
    bool reconnect = false;
    try {
        reconnect = co_await std::move(change);
    } catch (...) {
        failure = std::current_exception();
    }
    // The page may have been destroyed while the change ran; nothing is shown in that case.
    if (!self)
        co_return false;
    if (!failure) {
        if (reconnect)
            offerReconnect(this, _controller);
        else if (!doneText.isEmpty())
            showInfo(this, doneText);
        co_return true;
    }
    // The failure is rethrown to sort it by type. FakeIpOverlap is tested first, so it gets its
    // own message even if it is also a FormatException.
    try {
        std::rethrow_exception(failure);
    } catch (const FakeIpOverlap& overlap) {
        _showOverlap(overlap.entry, overlap.range);
    } catch (const FormatException& bad) {
        // Callers can replace the format message; without a replacement it falls back to the
        // generic description.
        if (badFormat)
            badFormat(bad);
        else
            _showError(describeFailure(failure));
    } catch (...) {
        _showError(describeFailure(failure));
    }
    co_return false;
}

// A line that cannot be read shows the exception's own message under the "unrecognized line"
// title.
QCoro::Task<bool> WinAccount::_saveBypass(QString text) {
    return _apply(_controller.setCustomBypass(std::move(text)), _controller.strings().saved,
                  [this](const FormatException& bad) {
                      _showError(_controller.strings().accountUnrecognizedLine, bad.message());
                  });
}

// Any format error in the range shows a single fixed message, whatever the exception says.
QCoro::Task<bool> WinAccount::_saveFakeIp(QString text) {
    return _apply(
        _controller.setFakeIpRange(std::move(text)), _controller.strings().accountFakeIpSavedTun,
        [this](const FormatException&) { _showError(_controller.strings().accountFakeIpUnusable); });
}

// The guarded pointer is checked after the confirmation, because the page can be destroyed while
// the dialog is open. The shell moves to the home page before the logout is awaited.
QCoro::Task<void> WinAccount::_logout() {
    QPointer<WinAccount> self(this);
    const AppStrings& s = _controller.strings();
    const bool confirmed =
        co_await askConfirmation(this, s.accountSignOut, s.accountSignOutConfirm, s.cancel, s.ok);
    if (!self || !confirmed)
        co_return;
    if (_hooks.selectHome)
        _hooks.selectHome();
    co_await _controller.logout();
}

// The factory runs each time the shell creates the account page. selectHome captures the shell's
// select function by value, and each page gets its own copy of the update hook.
void registerAccountPage(std::function<void(QPointer<QObject> context)> checkForUpdates) {
    ScreenRegistry::instance().setShellPage(
        ShellPage::account, [checkForUpdates](const ShellPageContext& context) {
            WinAccount::Hooks hooks;
            hooks.selectHome = [select = context.select] { select(ShellPage::home); };
            hooks.checkForUpdates = checkForUpdates;
            return new WinAccount(context.controller, std::move(hooks), context.parent);
        });
}
