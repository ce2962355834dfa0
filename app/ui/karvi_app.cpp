/*
 * Builds the root widget as a stack of three pages (a loading spinner, a sign-in placeholder and a
 * shell placeholder) and switches among them from the controller's state. The constructor builds
 * all three pages, connects to the controller's changed signal and then calls rebuild once, so the
 * first page and its texts match the controller straight away. rebuild sets the locale-dependent
 * texts on every call, but emits pageShown only when the chosen page differs from the one shown
 * before.
 */
#include "ui/karvi_app.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "build_config.h"
#include "state/app_controller.h"
#include "ui/progress_ring.h"

namespace {
// Plain text format keeps strings from the controller, such as the account email, from being read
// as rich text.
QLabel* plainLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignCenter);
    return label;
}
} // namespace

KarviApp::KarviApp(AppController& controller, QWidget* parent)
    : QWidget(parent)
    , _controller(controller)
    , _stack(new QStackedWidget(this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(_stack);
    // The builders fill _signInSlogan, _languageLink and _shellAccount, which rebuild
    // dereferences, so they must run before the first rebuild.
    _loading = buildLoading();
    _signIn = buildSignInPlaceholder();
    _shell = buildShellPlaceholder();
    _stack->addWidget(_loading);
    _stack->addWidget(_signIn);
    _stack->addWidget(_shell);
    connect(&_controller, &AppController::changed, this, &KarviApp::rebuild);
    rebuild();
}

QWidget* KarviApp::buildLoading() {
    auto* page = new QWidget(this);
    auto* layout = new QVBoxLayout(page);
    layout->addStretch();
    layout->addWidget(new ProgressRing(48, page), 0, Qt::AlignCenter);
    layout->addStretch();
    return page;
}

// Stands in for the sign-in screen until it is built: product name, slogan, language switch, version.
QWidget* KarviApp::buildSignInPlaceholder() {
    auto* page = new QWidget(this);
    auto* layout = new QVBoxLayout(page);
    layout->addStretch();
    auto* name = plainLabel(QStringLiteral("Karvi"), page);
    QFont heading = name->font();
    heading.setPointSizeF(heading.pointSizeF() * 1.8);
    heading.setWeight(QFont::DemiBold);
    name->setFont(heading);
    layout->addWidget(name);
    _signInSlogan = plainLabel(QString(), page);
    layout->addWidget(_signInSlogan);
    _languageLink = new QPushButton(page);
    _languageLink->setFlat(true);
    _languageLink->setCursor(Qt::PointingHandCursor);
    connect(_languageLink, &QPushButton::clicked, this, [this] { _controller.switchLocale(); });
    layout->addWidget(_languageLink, 0, Qt::AlignCenter);
    layout->addWidget(plainLabel(QStringLiteral("v" KARVI_VERSION), page));
    layout->addStretch();
    return page;
}

// Stands in for the main shell until it is built.
QWidget* KarviApp::buildShellPlaceholder() {
    auto* page = new QWidget(this);
    auto* layout = new QVBoxLayout(page);
    layout->addStretch();
    layout->addWidget(plainLabel(QStringLiteral("Karvi"), page));
    _shellAccount = plainLabel(QString(), page);
    layout->addWidget(_shellAccount);
    layout->addStretch();
    return page;
}

void KarviApp::rebuild() {
    const AppStrings& s = _controller.strings();
    _signInSlogan->setText(s.slogan);
    _languageLink->setText(s.otherLanguage);
    // Without a session the account label is cleared rather than left showing a previous email.
    _shellAccount->setText(_controller.session ? _controller.session->email : QString());

    // Not ready always means loading, whatever the session; once ready, a session selects the
    // shell and no session the sign-in page.
    Page page = Page::loading;
    if (_controller.ready)
        page = _controller.session ? Page::shell : Page::signIn;
    QWidget* target = page == Page::loading ? _loading : page == Page::signIn ? _signIn : _shell;
    _stack->setCurrentWidget(target);
    // _page starts as loading, so a first rebuild before the controller is ready emits nothing;
    // only real transitions, such as loading to signIn, are signalled.
    if (page != _page) {
        _page = page;
        emit pageShown(page);
    }
}
