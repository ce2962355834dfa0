// The support page: the chat URL with and without a session, the browser hand-over that takes web
// links only, the gate that lets only windows the user asked for reach the browser, the chat address
// handed to the helper on its input, a page from a loopback server in the web view, the failure hint,
// and the web view released once the page has been off screen for a while.
#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <algorithm>
#include <csignal>
#include <unistd.h>

#include "page_fixture.h"
#include "ui/chat/chat_web_view.h"
#include "ui/chat/win_chat.h"
#include "ui/page/page_active.h"
#include "ui/widgets/empty_hint.h"

namespace {

#ifdef KARVI_HAS_WEBENGINE
// The web engine's sandbox refuses to run as root (CI containers) and there is no GPU offscreen.
const bool webEngineFlags = [] {
    if (qEnvironmentVariableIsEmpty("QTWEBENGINE_CHROMIUM_FLAGS"))
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--no-sandbox --disable-gpu");
    return true;
}();
#endif

// A loopback web server that answers every GET with the same HTML page and remembers the paths.
class ChatServer : public QObject {
public:
    explicit ChatServer(QByteArray html) {
        _server.listen(QHostAddress::LocalHost, 0);
        const QByteArray reply =
            "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
            QByteArray::number(html.size()) + "\r\nConnection: close\r\n\r\n" + html;
        connect(&_server, &QTcpServer::newConnection, this, [this, reply] {
            while (QTcpSocket* socket = _server.nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket, reply] {
                    const QByteArray request = socket->readAll();
                    if (request.startsWith("GET "))
                        paths << QString::fromUtf8(request.mid(4, request.indexOf(' ', 4) - 4));
                    socket->write(reply);
                    socket->disconnectFromHost();
                });
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }
    QString embedUrl() const {
        return QStringLiteral("http://127.0.0.1:%1/chat/embed/").arg(_server.serverPort());
    }
    // Requests of the chat page itself (a browser also asks for an icon).
    qsizetype chatLoads() const {
        return std::count_if(paths.begin(), paths.end(),
                             [](const QString& p) { return p.startsWith(QStringLiteral("/chat/embed/")); });
    }
    QStringList paths;

private:
    QTcpServer _server;
};

struct WinChatTest : PageFixture {
    QList<QUrl> opened;
    QWidget* host = nullptr;
    PageActive* active = nullptr;
    WinChat* page = nullptr;

    void SetUp() override {
        PageFixture::SetUp();
        setBrowserOpener([this](const QUrl& url) { opened << url; });
    }
    void TearDown() override {
        delete host;
        setBrowserOpener({});
        PageFixture::TearDown();
    }
    void signIn(const QString& email) {
        probe(controller).session() =
            Session{email, QStringLiteral("auth"), QStringLiteral("https://sub.example/x")};
    }
    void build(WinChat::Options options) {
        auto* layout = new QVBoxLayout(&window);
        host = new QWidget(&window);
        active = new PageActive(host, true);
        auto* hostLayout = new QVBoxLayout(host);
        page = new WinChat(*controller, std::move(options), host);
        hostLayout->addWidget(page);
        layout->addWidget(host);
        showWindow();
    }
};

TEST(CrispUrl, EncodesTheEmailAsAUriComponent) {
    const QString base = QStringLiteral("https://chat.example/chat/embed/");
    EXPECT_EQ(crispUrl(QStringLiteral("a.b+vpn@mail.example"), base, QStringLiteral("site-1")),
              QStringLiteral(
                  "https://chat.example/chat/embed/?website_id=site-1&user_email=a.b%2Bvpn%40mail.example"));
    EXPECT_EQ(crispUrl(QString(), base, QStringLiteral("site-1")),
              QStringLiteral("https://chat.example/chat/embed/?website_id=site-1"));
    // Nothing in the e-mail can add a parameter of its own.
    EXPECT_EQ(crispUrl(QStringLiteral("x&website_id=evil#y@z"), base, QStringLiteral("s")),
              QStringLiteral(
                  "https://chat.example/chat/embed/?website_id=s&user_email=x%26website_id%3Devil%23y%40z"));
}

TEST(OpenInBrowser, HandsOnlyWebLinksToTheSystem) {
    QList<QUrl> opened;
    setBrowserOpener([&](const QUrl& url) { opened << url; });
    struct Case {
        const char* url;
        bool accepted;
    };
    const Case cases[] = {{"https://chat.example/x", true},
                          {"HTTP://chat.example/y", true},
                          {"file:///etc/passwd", false},
                          {"javascript:alert(1)", false},
                          {"mailto:help@example.com", false},
                          {"ms-settings:network", false},
                          {"", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        const qsizetype before = opened.size();
        EXPECT_EQ(openInBrowser(QUrl(QString::fromLatin1(c.url))), c.accepted);
        EXPECT_EQ(opened.size(), before + (c.accepted ? 1 : 0));
    }
    setBrowserOpener({});
}

TEST(ChatWindowGate, OnlyWindowsTheUserAskedForOneAtATimeAndNoAddressTwiceWithinSeconds) {
    using namespace std::chrono_literals;
    ChatWindowGate::TimePoint now{};
    ChatWindowGate gate([&now] { return now; });
    const struct {
        std::chrono::milliseconds at;
        const char* url;
        bool userInitiated;
        bool admitted;
    } steps[] = {
        {0ms, "https://a.example/x", false, false},   // the page opened it by itself
        {0ms, "https://a.example/x", true, true},     //
        {100ms, "https://b.example/y", true, false},  // the first launch is still pending
        {1999ms, "https://b.example/y", true, false}, //
        {2000ms, "https://b.example/y", true, true},  // pending no more
        {4500ms, "https://a.example/x", true, false}, // nothing pending, but the same address again
        {5000ms, "https://a.example/x", true, true},  // a few seconds later it may go again
        {7100ms, "file:///etc/passwd", true, false},  // not a web link: no launch, nothing pending
        {7200ms, "https://c.example/", true, true},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(std::to_string(step.at.count()) + " " + step.url);
        now = ChatWindowGate::TimePoint{} + step.at;
        EXPECT_EQ(gate.admit(QUrl(QString::fromLatin1(step.url)), step.userInitiated), step.admitted);
    }
}

#ifdef Q_OS_UNIX
// A stand-in for the helper: records its arguments and its first input line, then asks for windows
// as a page would: twenty by itself, then the same one twenty times with the user's click, then another
// while the first launch is pending.
TEST(ChatWebViewHelper, GetsTheAddressOnItsInputAndOpensOnlyWhatTheGateLetsThrough) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString program = dir.filePath(QStringLiteral("fake_chat_view"));
    QFile script(program);
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    script.write("#!/bin/sh\n"
                 "printf '%s\\n' \"$#\" \"$@\" > \"$0.args\"\n"
                 "IFS= read -r line\n"
                 "printf '%s\\n' \"$line\" > \"$0.input\"\n"
                 "echo 'loaded 1'\n"
                 "i=0; while [ $i -lt 20 ]; do echo \"open 0 https://ads.example/$i\"; i=$((i+1)); done\n"
                 "i=0; while [ $i -lt 20 ]; do echo 'open 1 https://help.example/a'; i=$((i+1)); done\n"
                 "echo 'open 1 https://help.example/b'\n"
                 "echo 'open 1 file:///etc/passwd'\n"
                 "cat > /dev/null\n");
    script.close();
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    QList<QUrl> opened;
    bool loaded = false;
    ChatWebViewHooks hooks;
    hooks.loadFinished = [&](bool ok) { loaded = ok; };
    hooks.openInBrowser = [&](const QUrl& url) { opened << url; };
    const QUrl chat(
        QStringLiteral("https://chat.example/chat/embed/?website_id=s&user_email=a%2Bb%40c.example"));
    QWidget parent;
    auto* view = new ChatWebView(program, chat, hooks, &parent);
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->refusedWindows() >= 41; }, 10000))
        << view->refusedWindows();
    EXPECT_TRUE(loaded);
    EXPECT_EQ(opened, QList<QUrl>{QUrl(QStringLiteral("https://help.example/a"))});
    EXPECT_EQ(view->refusedWindows(), 41); // all but one of the 42

    QFile args(program + QStringLiteral(".args"));
    ASSERT_TRUE(args.open(QIODevice::ReadOnly));
    EXPECT_EQ(args.readAll(), QByteArray("0\n")); // nothing on the command line
    QFile input(program + QStringLiteral(".input"));
    ASSERT_TRUE(input.open(QIODevice::ReadOnly));
    EXPECT_EQ(input.readAll(), "load " + chat.toString(QUrl::FullyEncoded).toUtf8() + "\n");
}
#endif

TEST_F(WinChatTest, BothBrowserButtonsOpenTheChatOfTheCurrentSession) {
    ChatServer server("<html><body>chat</body></html>");
    signIn(QStringLiteral("li+support@corp.example"));
    build({server.embedUrl(), QStringLiteral("site-7"), std::chrono::minutes(2)});
    const QString expected =
        server.embedUrl() + QStringLiteral("?website_id=site-7&user_email=li%2Bsupport%40corp.example");
    EXPECT_EQ(page->loadedUrl(), expected);
    QTest::mouseClick(page->headerButton(), Qt::LeftButton);
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened[0].toString(QUrl::FullyEncoded), expected);

    // Signed out: only the website id; the hint's button opens the same page as the header's.
    probe(controller).session().reset();
    page->hintButton()->click();
    QTest::mouseClick(page->headerButton(), Qt::LeftButton);
    ASSERT_EQ(opened.size(), 3);
    EXPECT_EQ(opened[1], opened[2]);
    EXPECT_EQ(opened[1].toString(QUrl::FullyEncoded),
              server.embedUrl() + QStringLiteral("?website_id=site-7"));
}

TEST_F(WinChatTest, AChatThatCannotLoadShowsTheHintAndTheBrowserButton) {
    QTcpServer closed;
    closed.listen(QHostAddress::LocalHost, 0);
    const quint16 port = closed.serverPort();
    closed.close(); // nothing listens there any more
    build({QStringLiteral("http://127.0.0.1:%1/chat/embed/").arg(port), QStringLiteral("s"),
           std::chrono::minutes(2)});
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->state() == WinChat::State::failed; }, 20000));
    EXPECT_TRUE(page->loadError().has_value());
    EXPECT_TRUE(page->hint()->isVisible());
    EXPECT_EQ(page->hint()->text(), AppStrings::en().chatLoadFailed);
    EXPECT_TRUE(page->hintButton()->isVisible());
    EXPECT_EQ(page->hintButton()->text(), AppStrings::en().chatOpenInBrowser);
    EXPECT_TRUE(page->headerButton()->isVisible());
}

TEST_F(WinChatTest, AsRootWithTheEngineSandboxOnTheChatShowsTheHintInsteadOfEndingTheClient) {
#ifndef KARVI_HAS_WEBENGINE
    GTEST_SKIP() << "built without Qt WebEngine";
#else
    if (geteuid() != 0)
        GTEST_SKIP() << "only a root process meets the engine's refusal";
    // The engine ends the whole process when it starts as root with its sandbox on.
    const QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu");
    ChatServer server("<html><body>chat</body></html>");
    build({server.embedUrl(), QStringLiteral("s"), std::chrono::minutes(2)});
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags);
    EXPECT_EQ(page->state(), WinChat::State::failed);
    EXPECT_FALSE(page->hasWebView());
    EXPECT_TRUE(page->loadError().value_or(QString()).contains(QStringLiteral("root")));
    EXPECT_TRUE(page->hintButton()->isVisible());
    EXPECT_TRUE(server.paths.isEmpty());
#endif
}

TEST_F(WinChatTest, TheWebViewLoadsTheChatOpensNoWindowByItselfAndIsReleasedOffScreen) {
#ifndef KARVI_HAS_WEBENGINE
    GTEST_SKIP() << "built without Qt WebEngine";
#else
    // Once loaded, the chat asks for twenty new windows without the user doing anything, then tries to
    // navigate itself to a file.
    ChatServer server("<html><body><p id='hello'>chat ready</p><script>"
                      "setTimeout(function () { window.open('file:///etc/passwd');"
                      " for (var i = 0; i < 20; ++i) window.open('http://127.0.0.1:9/help' + i); }, 100);"
                      "setTimeout(function () { location.href = 'file:///etc/hostname'; }, 600);"
                      "</script></body></html>");
    signIn(QStringLiteral("a+b@c.example"));
    build({server.embedUrl(), QStringLiteral("site-7"), std::chrono::milliseconds(300)});
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->state() != WinChat::State::loading; }, 30000));
    ASSERT_EQ(page->state(), WinChat::State::ready) << page->loadError().value_or(QString()).toStdString();
    ASSERT_FALSE(server.paths.isEmpty());
    EXPECT_EQ(server.paths.first(),
              QStringLiteral("/chat/embed/?website_id=site-7&user_email=a%2Bb%40c.example"));
    // The view runs in its helper program, as in the client; its command line, which every local user
    // can read, does not carry the chat's address with the e-mail.
    ChatWebView* view = page->webView();
    ASSERT_NE(view, nullptr);
    const qint64 helper = view->helperProcessId();
    ASSERT_NE(helper, 0);
    EXPECT_TRUE(view->isVisible());
    QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(helper));
    ASSERT_TRUE(cmdline.open(QIODevice::ReadOnly));
    const QByteArray arguments = cmdline.readAll();
    EXPECT_TRUE(arguments.contains("karvi_chat_view")) << arguments.toStdString();
    EXPECT_FALSE(arguments.contains("c.example")) << arguments.toStdString();
    EXPECT_FALSE(arguments.contains("chat/embed")) << arguments.toStdString();

    // Windows the page asked for by itself reach no browser (the twenty web links reach the client and
    // are refused there; the engine may drop the file link before).
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->refusedWindows() >= 20; }, 10000))
        << view->refusedWindows();
    // A navigation of the page itself to another scheme is refused and opens nothing.
    QTest::qWait(1000);
    EXPECT_EQ(view->currentUrl().scheme(), QStringLiteral("http"));
    EXPECT_TRUE(opened.isEmpty());

    // Off screen for a while: the view is gone; back on screen: a new one loads the chat again.
    active->setActive(false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !page->hasWebView(); }, 5000));
    // ... and its helper, with the engine's memory, ends with it.
    EXPECT_TRUE(QTest::qWaitFor([&] { return kill(static_cast<pid_t>(helper), 0) != 0; }, 10000));
    active->setActive(true);
    EXPECT_TRUE(page->hasWebView());
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->state() == WinChat::State::ready; }, 30000));
    EXPECT_EQ(server.chatLoads(), 2);
    // Back on screen before the delay: the view stays.
    active->setActive(false);
    active->setActive(true);
    QTest::qWait(500);
    EXPECT_TRUE(page->hasWebView());
#endif
}

} // namespace
