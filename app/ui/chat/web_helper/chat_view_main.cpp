// karvi_chat_view: the support chat's web view in a process of its own, the only program of the
// client that links Qt WebEngine. The client starts it when the support page is shown and ends it
// when the page has been left for a while, so the engine's memory (some 60 MB in the process that
// hosts it, besides its renderer) goes with it instead of staying in the client for good.
//
//   karvi_chat_view
//
// Its window starts frameless and off screen; the client takes it into its own window by the id
// the first line gives. It speaks in lines. In: "load <address>" (the chat's address carries the user's
// e-mail, so it never goes on the command line, which every local user can read). Out: "window <id>",
// "loaded 1" / "loaded 0", "url <address>" on each navigation, "open <1|0> <address>" for a window the
// chat asks for, 1 when the user asked for it with a click or a key (the client decides whether the
// browser gets it), "renderer-ended" when the renderer ends abnormally. The end of its input (the client
// ended the chat, or ended) ends it.
#include <QApplication>
#include <QWebEngineNewWindowRequest>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <QWindow>
#include <cstdio>
#include <iostream>
#include <string>
#include <thread>

namespace {

void say(const QString& line) {
    const QByteArray bytes = line.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
    std::fflush(stdout);
}

// Links stay inside the view only while they are web links; a page that asks for a new window (a
// link with a target, window.open) is reported to the client with whether the user asked for it. A
// window the user asked for without an address yet gets a throw-away page whose first address goes
// to the client; one the page opened by itself gets nothing (a script could ask for thousands).
class ChatPage : public QWebEnginePage {
public:
    explicit ChatPage(QObject* parent)
        : QWebEnginePage(parent) {
        connect(this, &QWebEnginePage::newWindowRequested, this, &ChatPage::_newWindow);
        connect(this, &QWebEnginePage::loadFinished, this,
                [](bool ok) { say(QStringLiteral("loaded %1").arg(ok ? 1 : 0)); });
        connect(this, &QWebEnginePage::urlChanged, this,
                [](const QUrl& url) { say(QStringLiteral("url ") + url.toString(QUrl::FullyEncoded)); });
        connect(this, &QWebEnginePage::renderProcessTerminated, this,
                [](RenderProcessTerminationStatus status, int) {
                    if (status != NormalTerminationStatus)
                        say(QStringLiteral("renderer-ended"));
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

private:
    void _newWindow(QWebEngineNewWindowRequest& request);
};

void sayOpen(bool userInitiated, const QUrl& url) {
    say(QStringLiteral("open %1 ").arg(userInitiated ? 1 : 0) + url.toString(QUrl::FullyEncoded));
}

class BrowserHandOff : public QWebEnginePage {
public:
    BrowserHandOff(QObject* parent, bool userInitiated)
        : QWebEnginePage(parent)
        , _userInitiated(userInitiated) {}

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType, bool) override {
        // A window opened empty and then sent somewhere: wait for the real address.
        if (url.scheme() == QLatin1String("about"))
            return true;
        if (!_done) {
            _done = true;
            sayOpen(_userInitiated, url);
            deleteLater();
        }
        return false;
    }

private:
    bool _userInitiated;
    bool _done = false;
};

void ChatPage::_newWindow(QWebEngineNewWindowRequest& request) {
    const QUrl url = request.requestedUrl();
    const bool userInitiated = request.isUserInitiated();
    if (!userInitiated || (url.isValid() && url.scheme() != QLatin1String("about"))) {
        sayOpen(userInitiated, url);
        return;
    }
    request.openIn(new BrowserHandOff(this, true));
}

} // namespace

int main(int argc, char** argv) {
    // The engine shares textures with an application-wide OpenGL context made with the application.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication application(argc, argv);
    QWebEngineView view;
    view.setPage(new ChatPage(&view));
    view.setWindowFlags(Qt::Tool | Qt::FramelessWindowHint);
    view.setGeometry(-10000, -10000, 400, 300);

    // "load" lines load the chat; the end of the input ends the program.
    QWebEnginePage* page = view.page();
    std::thread([page] {
        std::string line;
        const std::string load = "load ";
        while (std::getline(std::cin, line)) {
            if (line.compare(0, load.size(), load) != 0)
                continue;
            const QUrl url(QString::fromStdString(line.substr(load.size())).trimmed(), QUrl::StrictMode);
            QMetaObject::invokeMethod(page, [page, url] { page->load(url); });
        }
        QMetaObject::invokeMethod(qApp, &QCoreApplication::quit);
    }).detach();

    view.show();
    say(QStringLiteral("window %1").arg(static_cast<qulonglong>(view.winId())));
    return application.exec();
}
