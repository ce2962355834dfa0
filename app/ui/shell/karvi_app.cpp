/*
 * Builds the root widget, a stack that shows a loading ring, the sign-in screen or the shell.
 * rebuild() chooses among them by whether the controller is ready and has a session. It runs at
 * construction and on every account or settings change. Each run reapplies the theme and Qt's
 * translations, discards the screens being left and builds the needed one on demand. After a
 * rebuild with a ready controller, a registered update check is scheduled on a zero timer, with at
 * most one pending.
 */
#include "ui/shell/karvi_app.h"

#include <QCoreApplication>
#include <QLabel>
#include <QLibraryInfo>
#include <QLocale>
#include <QPushButton>
#include <QTimer>
#include <QTranslator>
#include <QVBoxLayout>

#include "build_config.h"
#include "platform/process_runner.h"
#include "state/app_controller.h"
#include "ui/page/screen_registry.h"
#include "ui/shell/win_shell.h"
#include "ui/theme/system_color_scheme.h"
#include "ui/theme/win_style.h"
#include "ui/theme/win_theme.h"
#include "ui/widgets/info_bar.h"
#include "ui/widgets/progress_ring.h"

namespace {

// Kept outside any instance, so every KarviApp reads the same check.
KarviApp::UpdateCheck& updateCheckSlot() {
    static KarviApp::UpdateCheck check;
    return check;
}

} // namespace

KarviApp::KarviApp(AppController& controller, QWidget* parent, std::shared_ptr<ProcessRunner> runner)
    : QWidget(parent)
    , _controller(controller)
    , _colorScheme(new SystemColorScheme(runner ? runner : ProcessRunner::system(), this))
    , _stack(new QStackedWidget(this)) {
    setAttribute(Qt::WA_StyledBackground, true);
    setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(_stack);
    // Built before the first rebuild(), which sets `_ring`'s accessible name.
    _loading = buildLoading();
    _stack->addWidget(_loading);
    _controller.whenChanged(ControllerChange::account | ControllerChange::settings, this,
                            [this] { rebuild(); });
    // Whichever screen changed a setting, a write that failed is said over the whole window.
    connect(&_controller, &AppController::settingsNotSaved, this, [this](const QString& reason) {
        showInfo(this, _controller.strings().settingsNotSaved, reason, true);
    });
    connect(_colorScheme, &SystemColorScheme::changed, this, &KarviApp::applyCurrentTheme);
    // The first run picks the initial screen.
    rebuild();
}

KarviApp::~KarviApp() = default;

void KarviApp::setAutoUpdateCheck(UpdateCheck check) {
    updateCheckSlot() = std::move(check);
}

QWidget* KarviApp::content() const {
    return _stack->currentWidget();
}

QWidget* KarviApp::buildLoading() {
    auto* page = new QWidget(this);
    auto* layout = new QVBoxLayout(page);
    layout->addStretch();
    _ring = new ProgressRing(48, page);
    layout->addWidget(_ring, 0, Qt::AlignCenter);
    layout->addStretch();
    return page;
}

QWidget* KarviApp::buildSignIn() {
    // Both a missing factory and one that returns null fall back to the placeholder.
    if (const SignInFactory& factory = ScreenRegistry::instance().signIn())
        if (QWidget* screen = factory(_controller, _stack))
            return screen;
    return buildSignInPlaceholder();
}

// Stands in for the sign-in screen until one is registered: product name, slogan, language
// switch, version.
QWidget* KarviApp::buildSignInPlaceholder() {
    auto* page = new QWidget(_stack);
    auto* layout = new QVBoxLayout(page);
    layout->addStretch();
    QLabel* name = plainLabel(QStringLiteral("Karvi"), page, TextRole::title);
    name->setAlignment(Qt::AlignCenter);
    layout->addWidget(name);
    // Kept in members so rebuild() can reset their texts in the current language.
    _signInSlogan = plainLabel(QString(), page);
    _signInSlogan->setAlignment(Qt::AlignCenter);
    setSecondaryText(_signInSlogan);
    layout->addWidget(_signInSlogan);
    _languageLink = new QPushButton(page);
    setWidgetRole(_languageLink, WidgetRole::linkButton);
    _languageLink->setCursor(Qt::PointingHandCursor);
    connect(_languageLink, &QPushButton::clicked, this, [this] { _controller.switchLocale(); });
    layout->addWidget(_languageLink, 0, Qt::AlignCenter);
    QLabel* version = plainLabel(QStringLiteral("v" KARVI_VERSION), page, TextRole::caption);
    version->setAlignment(Qt::AlignCenter);
    setSecondaryText(version);
    layout->addWidget(version);
    layout->addStretch();
    return page;
}

void KarviApp::discard(QWidget* screen) {
    // Removed and hidden at once, deleted only back in the event loop, because rebuild() may run
    // from a signal sent by this very screen.
    _stack->removeWidget(screen);
    screen->hide();
    screen->deleteLater();
}

// Qt's own texts (context menus of text boxes, standard buttons) in the UI language.
void KarviApp::applyToolkitLanguage(bool chinese) {
    // One translator for the process; whether it exists records whether Chinese is applied, so a
    // repeated call with the same language returns at once.
    static QTranslator* translator = nullptr;
    if (chinese == (translator != nullptr))
        return;
    if (!chinese) {
        QCoreApplication::removeTranslator(translator);
        delete translator;
        translator = nullptr;
        return;
    }
    translator = new QTranslator(qApp);
    // Looks for Qt's own zh_CN catalogue, prefix "qtbase", in Qt's translations directory; it is
    // installed only when it loads.
    if (translator->load(QLocale(QLocale::Chinese, QLocale::China), QStringLiteral("qtbase"),
                         QStringLiteral("_"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(translator);
}

void KarviApp::applyCurrentTheme() {
    // The second argument is true when the controller uses the Chinese strings, told by comparing
    // addresses with AppStrings::zh().
    applyTheme(winTheme(_colorScheme->brightness(), &_controller.strings() == &AppStrings::zh()));
}

void KarviApp::rebuild() {
    applyCurrentTheme();
    applyToolkitLanguage(&_controller.strings() == &AppStrings::zh());
    const AppStrings& s = _controller.strings();
    _ring->setAccessibleName(s.loading);

    // Not ready gives loading; ready with a session gives the shell; ready without one gives
    // sign-in.
    Page page = Page::loading;
    if (_controller.ready())
        page = _controller.session() ? Page::shell : Page::signIn;

    // Leaving a screen discards it: a new session starts on a fresh shell, a sign-out on a
    // fresh sign-in screen. Later, not now: the notification may come from inside that screen.
    if (page != Page::shell && _shell) {
        discard(_shell);
        _shell = nullptr;
    }
    if (page != Page::signIn && _signIn) {
        discard(_signIn);
        _signIn = nullptr;
        // These belong to the placeholder being discarded, so they are cleared too; a registered
        // sign-in screen never sets them.
        _signInSlogan = nullptr;
        _languageLink = nullptr;
    }
    QWidget* target = _loading;
    if (page == Page::signIn) {
        if (!_signIn) {
            _signIn = buildSignIn();
            _stack->addWidget(_signIn);
        }
        target = _signIn;
    } else if (page == Page::shell) {
        if (!_shell) {
            _shell = new WinShell(_controller, _stack);
            _stack->addWidget(_shell);
        }
        target = _shell;
    }
    // Only the placeholder has these. They are set on every rebuild, so a language switch reaches
    // them.
    if (_signInSlogan)
        _signInSlogan->setText(s.slogan);
    if (_languageLink) {
        _languageLink->setText(s.otherLanguage);
        _languageLink->setAccessibleName(s.otherLanguage);
    }
    _stack->setCurrentWidget(target);
    // pageShown is emitted only when the screen actually changes, not on every settings change.
    if (page != _page) {
        _page = page;
        emit pageShown(page);
    }
    if (_controller.ready())
        scheduleUpdateCheck();
}

// After the refresh has been laid out and painted, not inside it.
void KarviApp::scheduleUpdateCheck() {
    // Only one check is pending at a time, and none is scheduled when no check is registered.
    if (_updateCheckPending || !updateCheckSlot())
        return;
    _updateCheckPending = true;
    QTimer::singleShot(0, this, [this] {
        _updateCheckPending = false;
        // The slot is read again when the timer fires, so a check cleared in the meantime does not
        // run.
        if (const UpdateCheck& check = updateCheckSlot()) {
            QPointer<KarviApp> self(this);
            // The check gets a function rather than the window. It may call it after this widget
            // is gone, and then it gets null.
            check([self]() -> QWidget* { return self ? self->window() : nullptr; });
        }
    });
}
