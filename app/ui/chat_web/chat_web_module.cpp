// The loadable module of the support chat's web view (see ui/chat_web_view.h): the only code of the
// client that links Qt WebEngine.
#include <QCoreApplication>
#include <QOpenGLContext>
#include <QQuickWindow>
#include <QWebEnginePage>
#include <QWebEngineView>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

#include "ui/chat_web_view.h"

// Qt's hook for the application-wide OpenGL context that Qt::AA_ShareOpenGLContexts would have
// made at start-up (the engine takes its context from there).
QT_BEGIN_NAMESPACE
Q_GUI_EXPORT void qt_gl_set_global_share_context(QOpenGLContext* context);
QT_END_NAMESPACE

namespace {

// The chat's page: links stay inside the view only while they are web links; a page that asks for
// a new window (a link with a target, window.open) gets a throw-away page whose first address goes
// to the browser.
class ChatPage : public QWebEnginePage {
public:
    ChatPage(const ChatWebViewHooks& hooks, QObject* parent)
        : QWebEnginePage(parent)
        , _hooks(hooks) {
        connect(this, &QWebEnginePage::loadFinished, this, [this](bool ok) {
            if (_hooks.loadFinished)
                _hooks.loadFinished(ok);
        });
        connect(this, &QWebEnginePage::renderProcessTerminated, this,
                [this](RenderProcessTerminationStatus status, int) {
                    if (status != NormalTerminationStatus && _hooks.rendererEnded)
                        _hooks.rendererEnded();
                });
    }

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType, bool) override {
        const QString scheme = url.scheme().toLower();
        // Inner frames may load what they like from the web; nothing else is opened by anyone.
        return scheme == QLatin1String("http") || scheme == QLatin1String("https") ||
               scheme == QLatin1String("about") || scheme == QLatin1String("data") ||
               scheme == QLatin1String("blob");
    }

    QWebEnginePage* createWindow(WebWindowType) override;

private:
    ChatWebViewHooks _hooks;
};

class BrowserHandOff : public QWebEnginePage {
public:
    BrowserHandOff(std::function<void(const QUrl&)> open, QObject* parent)
        : QWebEnginePage(parent)
        , _open(std::move(open)) {}

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType, bool) override {
        // A window opened empty and then sent somewhere: wait for the real address.
        if (url.scheme() == QLatin1String("about"))
            return true;
        if (!_done) {
            _done = true;
            if (_open)
                _open(url);
            deleteLater();
        }
        return false;
    }

private:
    std::function<void(const QUrl&)> _open;
    bool _done = false;
};

QWebEnginePage* ChatPage::createWindow(WebWindowType) {
    return new BrowserHandOff(_hooks.openInBrowser, this);
}

// Chromium ends the whole process when it runs as root with its sandbox on; such a start gets the
// failure hint instead.
bool sandboxRefusesToStart() {
#ifdef Q_OS_UNIX
    if (geteuid() != 0)
        return false;
    if (!qEnvironmentVariableIsEmpty("QTWEBENGINE_DISABLE_SANDBOX"))
        return false;
    const QString noSandbox = QStringLiteral("--no-sandbox");
    if (qEnvironmentVariable("QTWEBENGINE_CHROMIUM_FLAGS").split(QLatin1Char(' ')).contains(noSandbox))
        return false;
    return !QCoreApplication::arguments().contains(noSandbox);
#else
    return false;
#endif
}

// The engine composes its pages with OpenGL through Qt Quick and shares textures with an
// application-wide context. A client that linked the engine would make that context at start-up
// (and load the graphics driver at every start, for a page most users never open); loaded here on
// first use, it is made now, before the first view. Without OpenGL the engine draws in software.
void prepareEngine() {
    if (QOpenGLContext::globalShareContext())
        return;
    // As Qt does at start-up: the context is shared even when it could not be created (the engine
    // reads its format either way).
    auto* context = new QOpenGLContext(qApp); // lives as long as the application
    context->setFormat(QSurfaceFormat::defaultFormat());
    const bool created = context->create();
    qt_gl_set_global_share_context(context);
    QQuickWindow::setGraphicsApi(created ? QSGRendererInterface::OpenGLRhi : QSGRendererInterface::Software);
}

} // namespace

extern "C" Q_DECL_EXPORT QWidget* karviCreateChatWebView(QWidget* parent, const QUrl& url,
                                                         const ChatWebViewHooks& hooks, QString* error) {
    if (sandboxRefusesToStart()) {
        if (error)
            *error = QStringLiteral("the web engine does not run as root with its sandbox");
        return nullptr;
    }
    static const bool prepared = [] {
        prepareEngine();
        return true;
    }();
    Q_UNUSED(prepared);
    auto* view = new QWebEngineView(parent);
    view->setObjectName(QStringLiteral("chatWebView"));
    auto* page = new ChatPage(hooks, view);
    view->setPage(page);
    page->load(url);
    return view;
}
