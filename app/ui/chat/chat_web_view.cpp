#include "ui/chat/chat_web_view.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

#include "build_config.h"

namespace {

#ifdef Q_OS_WIN
const QString kHelperName = QStringLiteral("karvi_chat_view.exe");
#else
const QString kHelperName = QStringLiteral("karvi_chat_view");
#endif

// Next to the executable, where an installation puts it. A development build also looks where the
// build wrote it, for programs that run from elsewhere in the build tree (tests, benchmarks); a
// product build never runs a program from a path fixed at build time.
QString helperProgram() {
    QStringList candidates{QDir(QCoreApplication::applicationDirPath()).filePath(kHelperName)};
#if !KARVI_PRODUCT_BUILD && defined(KARVI_CHAT_VIEW_DIR)
    candidates << QDir(QStringLiteral(KARVI_CHAT_VIEW_DIR)).filePath(kHelperName);
#endif
    for (const QString& candidate : candidates)
        if (QFileInfo(candidate).isExecutable())
            return candidate;
    return {};
}

// Chromium ends itself at once when it runs as root with its sandbox on; such a start gets the
// failure hint with its reason instead.
bool sandboxRefusesToStart() {
#ifdef Q_OS_UNIX
    if (geteuid() != 0)
        return false;
    if (!qEnvironmentVariableIsEmpty("QTWEBENGINE_DISABLE_SANDBOX"))
        return false;
    return !qEnvironmentVariable("QTWEBENGINE_CHROMIUM_FLAGS")
                .split(QLatin1Char(' '))
                .contains(QStringLiteral("--no-sandbox"));
#else
    return false;
#endif
}

} // namespace

bool isWebLink(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}

ChatWindowGate::ChatWindowGate(Clock clock)
    : _clock(clock ? std::move(clock) : Clock([] { return std::chrono::steady_clock::now(); })) {}

bool ChatWindowGate::admit(const QUrl& url, bool userInitiated) {
    if (!userInitiated || !isWebLink(url))
        return false;
    const TimePoint now = _clock();
    if (_lastLaunch && now - *_lastLaunch < kLaunchPending)
        return false;
    for (auto it = _launched.begin(); it != _launched.end();)
        it = now - it.value() >= kSameAddressAgain ? _launched.erase(it) : std::next(it);
    const QString address = url.toString(QUrl::FullyEncoded);
    if (_launched.contains(address))
        return false;
    _launched.insert(address, now);
    _lastLaunch = now;
    return true;
}

ChatWebView::ChatWebView(QString program, const QUrl& url, ChatWebViewHooks hooks, QWidget* parent,
                         ChatWindowGate::Clock clock)
    : QWidget(parent)
    , _process(new QProcess(this))
    , _hooks(std::move(hooks))
    , _gate(std::move(clock)) {
    setObjectName(QStringLiteral("chatWebView"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    _process->setProcessChannelMode(QProcess::SeparateChannels);
    _process->setReadChannel(QProcess::StandardOutput);
    connect(_process, &QProcess::readyReadStandardOutput, this, &ChatWebView::_readLines);
    connect(_process, &QProcess::readyReadStandardError, this, [this] { _process->readAllStandardError(); });
    connect(_process, &QProcess::finished, this, [this] {
        if (!_ended && _hooks.ended)
            _hooks.ended(QStringLiteral("the chat view ended"));
        _ended = true;
    });
    connect(_process, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart && !_ended && _hooks.ended) {
            _ended = true;
            _hooks.ended(QStringLiteral("the chat view did not start"));
        }
    });
    _process->start(program, {});
    // Kept in the pipe until the helper reads it; a helper that did not start never sees it.
    _process->write("load " + url.toString(QUrl::FullyEncoded).toUtf8() + '\n');
}

ChatWebView::~ChatWebView() {
    // The helper ends when its input ends; it may take a moment (its engine's processes end with
    // it), so it is left to end on its own, and ended if it does not.
    _ended = true;
    disconnect(_process, nullptr, this, nullptr);
    if (_process->state() == QProcess::NotRunning)
        return;
    QProcess* process = _process;
    process->setParent(nullptr);
    connect(process, &QProcess::finished, process, &QObject::deleteLater);
    QTimer::singleShot(5000, process, [process] { process->kill(); });
    process->closeWriteChannel();
}

qint64 ChatWebView::helperProcessId() const {
    return _process->state() == QProcess::NotRunning ? 0 : _process->processId();
}

void ChatWebView::_embed(WId id) {
    // The helper's window, taken into this area; Qt keeps it this area's size from now on. A
    // platform without other processes' windows (offscreen) leaves it where it is.
    if (_container || id == 0)
        return;
    QWindow* window = QWindow::fromWinId(id);
    if (!window)
        return;
    _container = QWidget::createWindowContainer(window, this);
    _container->setObjectName(QStringLiteral("chatWindow"));
    layout()->addWidget(_container);
}

void ChatWebView::_readLines() {
    while (_process->canReadLine()) {
        const QString line = QString::fromUtf8(_process->readLine()).trimmed();
        if (_ended)
            continue;
        if (line.startsWith(QLatin1String("window "))) {
            _embed(static_cast<WId>(line.mid(7).toULongLong()));
        } else if (line == QLatin1String("loaded 1") || line == QLatin1String("loaded 0")) {
            if (_hooks.loadFinished)
                _hooks.loadFinished(line.endsWith(QLatin1Char('1')));
        } else if (line.startsWith(QLatin1String("url "))) {
            _currentUrl = QUrl(line.mid(4), QUrl::StrictMode);
        } else if (line.startsWith(QLatin1String("open "))) {
            // "open <1|0> <address>": 1 when the user asked for the window.
            const bool userInitiated = line.mid(5, 2) == QLatin1String("1 ");
            const QUrl url(line.mid(7), QUrl::StrictMode);
            if (_gate.admit(url, userInitiated) && _hooks.openInBrowser)
                _hooks.openInBrowser(url);
            else
                ++_refusedWindows;
        } else if (line == QLatin1String("renderer-ended")) {
            _ended = true;
            if (_hooks.ended)
                _hooks.ended(QStringLiteral("the chat's renderer ended"));
        }
    }
}

ChatWebView* createChatWebView(QWidget* parent, const QUrl& url, ChatWebViewHooks hooks, QString* error) {
    const auto refuse = [error](QString why) {
        if (error)
            *error = std::move(why);
        return nullptr;
    };
#ifndef KARVI_HAS_WEBENGINE
    return refuse(QStringLiteral("this build has no web view"));
#endif
    if (sandboxRefusesToStart())
        return refuse(QStringLiteral("the web engine does not run as root with its sandbox"));
    const QString program = helperProgram();
    if (program.isEmpty())
        return refuse(QStringLiteral("the chat view program is missing"));
    return new ChatWebView(program, url, std::move(hooks), parent);
}
