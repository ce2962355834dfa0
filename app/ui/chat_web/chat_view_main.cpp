// karvi_chat_view: the support chat's web view in a process of its own, the only program of the
// client that links Qt WebEngine. The client starts it when the support page is shown and ends it
// when the page has been left for a while, so the engine's memory (some 60 MB in the process that
// hosts it, besides its renderer) goes with it instead of staying in the client for good.
//
//   karvi_chat_view URL
//
// Its window starts frameless and off screen; the client takes it into its own window by the id
// the first line gives. It speaks in lines. Out: "window <id>", "loaded 1" / "loaded 0", "url <address>" on
// each navigation, "open <address>" for a window the chat asks for (the client decides whether the browser
// gets it), "renderer-ended" when the renderer ends abnormally. The end of its input (the client ended the
// chat, or ended) ends it.
#include <QApplication>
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
// link with a target, window.open) gets a throw-away page whose first address goes to the client.
class ChatPage : public QWebEnginePage {
public:
    explicit ChatPage(QObject* parent)
        : QWebEnginePage(parent) {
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

    QWebEnginePage* createWindow(WebWindowType) override;
};

class BrowserHandOff : public QWebEnginePage {
public:
    explicit BrowserHandOff(QObject* parent)
        : QWebEnginePage(parent) {}

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType, bool) override {
        // A window opened empty and then sent somewhere: wait for the real address.
        if (url.scheme() == QLatin1String("about"))
            return true;
        if (!_done) {
            _done = true;
            say(QStringLiteral("open ") + url.toString(QUrl::FullyEncoded));
            deleteLater();
        }
        return false;
    }

private:
    bool _done = false;
};

QWebEnginePage* ChatPage::createWindow(WebWindowType) {
    return new BrowserHandOff(this);
}

} // namespace

int main(int argc, char** argv) {
    // The engine shares textures with an application-wide OpenGL context made with the application.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() < 2) {
        std::fputs("usage: karvi_chat_view URL\n", stderr);
        return 64;
    }
    const QUrl url(arguments[1]);

    QWebEngineView view;
    view.setPage(new ChatPage(&view));
    view.setWindowFlags(Qt::Tool | Qt::FramelessWindowHint);
    view.setGeometry(-10000, -10000, 400, 300);

    // The end of the input ends the program; its lines mean nothing yet.
    std::thread([] {
        std::string line;
        while (std::getline(std::cin, line)) {
        }
        QMetaObject::invokeMethod(qApp, &QCoreApplication::quit);
    }).detach();

    view.page()->load(url);
    view.show();
    say(QStringLiteral("window %1").arg(static_cast<qulonglong>(view.winId())));
    return application.exec();
}
