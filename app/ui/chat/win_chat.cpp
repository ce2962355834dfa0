/*
 * Shows the support chat as a page with three states held in a stacked body: a progress ring while
 * loading, the embedded chat view once its page has loaded, and a hint with an open-in-browser
 * button after any failure. `_init` builds the chat address and a `ChatWebView`, and that view's
 * hooks move `_state`; `refresh` then picks the body page and the texts. When the page stops being
 * active, `_releaseTimer` runs `_release` after `releaseAfter`, which deletes the view and its
 * helper; becoming active again stops the timer or, if the view is gone, runs `_init` anew.
 */
#include "ui/chat/win_chat.h"

#include <QDesktopServices>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "build_config.h"
#include "state/app_controller.h"
#include "ui/chat/chat_web_view.h"
#include "ui/page/page_active.h"
#include "ui/page/screen_registry.h"
#include "ui/theme/fluent_icons.h"
#include "ui/theme/win_style.h"
#include "ui/theme/win_theme.h"
#include "ui/widgets/empty_hint.h"
#include "ui/widgets/keyboard_activation.h"
#include "ui/widgets/progress_ring.h"

namespace {

// A function-local static, empty until `setBrowserOpener` fills it; `openInBrowser` falls back to
// the desktop service while it is empty.
std::function<void(const QUrl&)>& browserOpener() {
    static std::function<void(const QUrl&)> opener;
    return opener;
}

} // namespace

// The website id is always sent; the e-mail only when known. Both are percent-encoded, so "a b@x"
// becomes "a%20b%40x" in `user_email`.
QString crispUrl(const QString& email, const QString& embedUrl, const QString& websiteId) {
    QString url =
        embedUrl + QStringLiteral("?website_id=") + QString::fromLatin1(QUrl::toPercentEncoding(websiteId));
    if (!email.isEmpty())
        url += QStringLiteral("&user_email=") + QString::fromLatin1(QUrl::toPercentEncoding(email));
    return url;
}

namespace {

QString buildEmbedUrl() {
    QString url = QStringLiteral(KARVI_CHAT_URL);
#if !KARVI_PRODUCT_BUILD
    // Development builds can be pointed at a local page (run.sh's simulator).
    const QString fromEnvironment = qEnvironmentVariable("KARVI_CHAT_URL").trimmed();
    // A blank or whitespace-only variable keeps the built-in address.
    if (!fromEnvironment.isEmpty())
        url = fromEnvironment;
#endif
    return url;
}

} // namespace

QString crispUrl(const QString& email) {
    return crispUrl(email, buildEmbedUrl(), QStringLiteral(KARVI_CHAT_WEBSITE_ID));
}

// Only http and https addresses leave the client; anything else returns false and opens nothing.
bool openInBrowser(const QUrl& url) {
    if (!isWebLink(url))
        return false;
    if (browserOpener())
        browserOpener()(url);
    else
        QDesktopServices::openUrl(url); // a failed launch is not reported
    return true;
}

void setBrowserOpener(std::function<void(const QUrl&)> opener) {
    browserOpener() = std::move(opener);
}

bool chatWebViewAvailable() {
#ifdef KARVI_HAS_WEBENGINE
    return true;
#else
    return false;
#endif
}

WinChat::WinChat(AppController& controller, Options options, QWidget* parent)
    : QWidget(parent)
    , _controller(controller)
    , _options(std::move(options))
    , _title(plainLabel({}, this, TextRole::title))
    , _headerButton(new QPushButton(this))
    , _body(new QStackedWidget(this))
    , _ring(new ProgressRing(48))
    , _viewHost(new QWidget)
    , _failed(new QWidget)
    , _hint(new EmptyHint({}, {}, _failed))
    , _hintButton(new QPushButton(_failed)) {
    setWidgetRole(this, WidgetRole::page);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 28, 0, 0);
    layout->setSpacing(16);
    auto* header = new QHBoxLayout;
    header->setContentsMargins(32, 0, 32, 0);
    header->addWidget(_title, 1);
    _headerButton->setObjectName(QStringLiteral("chatOpenInBrowser"));
    _headerButton->setAutoDefault(false);
    _headerButton->setIconSize(QSize(14, 14));
    header->addWidget(_headerButton);
    layout->addLayout(header);

    auto* ringPage = new QWidget(_body);
    auto* ringLayout = new QVBoxLayout(ringPage);
    // The ring is made without a parent in the initializer list, so it is reparented here before
    // the layout takes it.
    _ring->setParent(ringPage);
    ringLayout->addWidget(_ring, 0, Qt::AlignCenter);
    _body->addWidget(ringPage);
    // `_init` adds each new view to this layout.
    auto* hostLayout = new QVBoxLayout(_viewHost);
    hostLayout->setContentsMargins(24, 0, 24, 16);
    _body->addWidget(_viewHost);
    auto* failedLayout = new QVBoxLayout(_failed);
    failedLayout->addStretch();
    failedLayout->addWidget(_hint);
    _hintButton->setObjectName(QStringLiteral("chatHintOpenInBrowser"));
    _hintButton->setAutoDefault(false);
    setWidgetRole(_hintButton, WidgetRole::accentButton);
    failedLayout->addWidget(_hintButton, 0, Qt::AlignHCenter);
    failedLayout->addStretch();
    _body->addWidget(_failed);
    layout->addWidget(_body, 1);

    connect(_headerButton, &QPushButton::clicked, this, &WinChat::_openExternal);
    connect(_hintButton, &QPushButton::clicked, this, &WinChat::_openExternal);
    _controller.whenChanged(ControllerChange::account | ControllerChange::settings, this,
                            [this] { refresh(); });
    activateButtonsOnEnter(this);

    _releaseTimer.setSingleShot(true);
    _releaseTimer.setInterval(_options.releaseAfter);
    connect(&_releaseTimer, &QTimer::timeout, this, &WinChat::_release);
    // `of` reports whether the page is active right now and calls `setActive` on every later
    // change.
    const bool active = PageActive::of(this, [this](bool on) { setActive(on); });
    refreshIcons();
    refresh();
    _init();
    // A page built while hidden still loads, but releases its view after `releaseAfter` unless it
    // is shown first.
    if (!active)
        _releaseTimer.start();
}

WinChat::~WinChat() {
    // The view goes first, while the page it shows still has its parent.
    delete _view;
}

QString WinChat::embedUrl() const {
    // An empty option means the build's default, here and for the website id.
    return _options.embedUrl.isEmpty() ? buildEmbedUrl() : _options.embedUrl;
}

QString WinChat::websiteId() const {
    return _options.websiteId.isEmpty() ? QStringLiteral(KARVI_CHAT_WEBSITE_ID) : _options.websiteId;
}

void WinChat::_init() {
    // Without a session the address carries no e-mail.
    const QString email = _controller.session() ? _controller.session()->email : QString();
    _url = crispUrl(email, embedUrl(), websiteId());
    _state = State::loading;
    _loadError.reset();
    // A released view is gone with its helper, so every answer is the current view's.
    ChatWebViewHooks hooks;
    hooks.loadFinished = [this](bool ok) {
        // Only the first load result counts; later results (navigations inside the chat) are
        // ignored, so they cannot turn a ready page into a failed one.
        if (_state != State::loading)
            return;
        if (ok) {
            _state = State::ready;
            refresh();
        } else {
            _fail(QStringLiteral("the chat page did not load"));
        }
    };
    hooks.ended = [this](QString why) {
        // The first reason is kept when several ends arrive.
        if (_state != State::failed)
            _fail(why);
    };
    // The gate in the view has already filtered this request; `openInBrowser` still refuses
    // anything that is not a web link.
    hooks.openInBrowser = [](const QUrl& url) { openInBrowser(url); };
    QString error;
    _view = createChatWebView(_viewHost, QUrl(_url), hooks, &error);
    if (_view)
        _viewHost->layout()->addWidget(_view);
    else
        _fail(error);
    refresh();
}

void WinChat::_fail(const QString& error) {
    _state = State::failed;
    _loadError = error;
    refresh();
}

void WinChat::_release() {
    if (!_view)
        return;
    // `_view` is cleared before the delete so the member never refers to a widget that is being
    // destroyed.
    QWidget* view = _view;
    _view = nullptr;
    delete view;
    // Off screen anyway; coming back starts over.
    _state = State::loading;
    _loadError.reset();
    refresh();
}

void WinChat::setActive(bool active) {
    if (!active) {
        _releaseTimer.start();
        return;
    }
    _releaseTimer.stop();
    // Coming back after the view was released: a new view, as if the page were new.
    if (!_view && chatWebViewAvailable())
        _init();
}

void WinChat::_openExternal() {
    const QString email = _controller.session() ? _controller.session()->email : QString();
    openInBrowser(QUrl(crispUrl(email, embedUrl(), websiteId())));
}

void WinChat::refresh() {
    const AppStrings& s = _controller.strings();
    _title->setText(s.navSupport);
    _headerButton->setText(s.chatOpenInBrowser);
    _headerButton->setAccessibleName(s.chatOpenInBrowser);
    _hint->setText(s.chatLoadFailed);
    _hintButton->setText(s.chatOpenInBrowser);
    _hintButton->setAccessibleName(s.chatOpenInBrowser);
    // loading shows the ring (0), ready the view host (1), failed the hint (2).
    _body->setCurrentIndex(_state == State::loading ? 0 : _state == State::ready ? 1 : 2);
}

void WinChat::refreshIcons() {
    const WinTheme& theme = currentTheme();
    _headerButton->setIcon(fluentIcon(fluentIconForCodePoint(0xE8A7), theme.textPrimary, 14));
    _hint->setIcon(fluentIcon(fluentIconForCodePoint(0xE95B), theme.textSecondary, EmptyHint::kIconSize));
}

void WinChat::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // The icons are drawn in theme colours, so they are redrawn when the palette or style changes.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange)
        refreshIcons();
}

void registerChatPage() {
    // The shell's support page is built here from the context's controller and parent.
    ScreenRegistry::instance().setShellPage(ShellPage::support, [](const ShellPageContext& context) {
        return new WinChat(context.controller, context.parent);
    });
}
