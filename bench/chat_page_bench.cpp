// What the support page's web view costs while it is open, and that releasing it ends the web
// engine's processes. Opens the chat page on a loopback page, waits until it has loaded, and reports
// the memory of this process and of every QtWebEngineProcess below it (Rss and Private_Dirty of
// /proc/PID/smaps_rollup, in MB), then releases the view and reports how many engine processes are
// left after 10 s. Needs the Qt widgets (offscreen unless QT_QPA_PLATFORM says otherwise); as root
// it passes --no-sandbox to the engine.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <benchmark/benchmark.h>
#include <unistd.h>

#include "state/app_controller.h"
#include "ui/chat/win_chat.h"
#include "ui/page/page_active.h"

namespace {

// Sizes in MB; both stay zero when the process's file cannot be read.
struct Memory {
    double rss = 0;
    double privateDirty = 0;
};

// Rss and Private_Dirty of one process, in MB.
Memory memoryOf(const QString& pid) {
    // Lines read like "Rss:   204800 kB"; the kB value divided by 1024 gives MB, here 200. `pid`
    // may also be "self".
    QFile file(QStringLiteral("/proc/%1/smaps_rollup").arg(pid));
    Memory memory;
    // A process that exited between being listed and being read gives zeros, so the sums below
    // simply leave it out.
    if (!file.open(QIODevice::ReadOnly))
        return memory;
    for (const QByteArray& line : file.readAll().split('\n')) {
        // simplified() collapses runs of blanks so that the split yields key, number and unit.
        const QList<QByteArray> parts = line.simplified().split(' ');
        if (parts.size() < 2)
            continue;
        if (parts[0] == "Rss:")
            memory.rss = parts[1].toDouble() / 1024;
        else if (parts[0] == "Private_Dirty:")
            memory.privateDirty = parts[1].toDouble() / 1024;
    }
    return memory;
}

// Value after the prefix `name` in /proc/PID/status, trimmed, e.g. "PPid:\t1234" gives "1234";
// empty when the file or the field is missing.
QString field(const QString& pid, const char* name) {
    QFile file(QStringLiteral("/proc/%1/status").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    for (const QByteArray& line : file.readAll().split('\n'))
        if (line.startsWith(name))
            return QString::fromLatin1(line.mid(qstrlen(name))).trimmed();
    return {};
}

// The web engine's processes below this one.
QStringList engineProcesses() {
    const QString self = QString::number(getpid());
    QStringList found;
    // Names such as "self" or "sys" convert to 0 and are skipped, leaving only process
    // directories.
    for (const QString& pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        if (pid.toInt() <= 0)
            continue;
        QString parent = pid;
        bool below = false;
        // Climbs at most eight parents, stopping when the chain ends (empty, process gone) or
        // reaches 0; a process counts as below when any ancestor in that range is this one. The
        // first step reads the process's parent, so this process itself is never counted.
        for (int depth = 0; depth < 8 && !parent.isEmpty() && parent != QStringLiteral("0"); ++depth) {
            parent = field(parent, "PPid:");
            if (parent == self) {
                below = true;
                break;
            }
        }
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
        if (below && cmdline.open(QIODevice::ReadOnly) && cmdline.readAll().contains("QtWebEngineProcess"))
            found << pid;
    }
    return found;
}

// Spins the event loop in slices of up to 50 ms until `condition` holds or `ms` has passed, and
// returns either way, so callers check the state again afterwards; with a condition that is always
// false it is a timed wait that still delivers events.
void waitFor(const std::function<bool()>& condition, int ms) {
    QElapsedTimer timer;
    timer.start();
    while (!condition() && timer.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
}

void BM_ChatPageOpen(benchmark::State& state) {
    QTcpServer server;
    // Port 0 lets the system pick a free loopback port, read back below through serverPort().
    server.listen(QHostAddress::LocalHost, 0);
    const QByteArray html = "<html><body><h3>Support</h3><p>chat</p></body></html>";
    QObject::connect(&server, &QTcpServer::newConnection, [&server, html] {
        while (QTcpSocket* socket = server.nextPendingConnection())
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket, html] {
                // The request is read and discarded; every request gets the same page, and
                // Content-Length with "Connection: close" marks where the body ends.
                socket->readAll();
                socket->write("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " +
                              QByteArray::number(html.size()) + "\r\nConnection: close\r\n\r\n" + html);
                socket->disconnectFromHost();
            });
    });
    // The controller's data directory is a temporary one, removed when the benchmark returns; the
    // controller is made once, outside the loop.
    QTemporaryDir dir;
    AppControllerDeps deps;
    const QString path = dir.path();
    deps.locateDataDir = [path] { return path; };
    AppController controller(std::move(deps));
    for (auto _ : state) {
        // Taken before any window or web view exists, as the baseline.
        const Memory before = memoryOf(QStringLiteral("self"));
        QWidget window;
        auto* layout = new QVBoxLayout(&window);
        auto* host = new QWidget(&window);
        auto* active = new PageActive(host, true);
        auto* hostLayout = new QVBoxLayout(host);
        WinChat::Options options;
        options.embedUrl = QStringLiteral("http://127.0.0.1:%1/chat/embed/").arg(server.serverPort());
        options.releaseAfter = std::chrono::milliseconds(100);
        auto* page = new WinChat(controller, options, host);
        hostLayout->addWidget(page);
        layout->addWidget(host);
        window.resize(1000, 760);
        window.show();
        // Waits up to 30 s for the page to leave loading; any state other than ready then ends the
        // whole benchmark, since `return` leaves the function and not just the iteration.
        waitFor([&] { return page->state() != WinChat::State::loading; }, 30000);
        if (page->state() != WinChat::State::ready) {
            state.SkipWithError("the chat page did not load");
            return;
        }
        waitFor([] { return false; }, 1500); // let the renderer settle
        const Memory self = memoryOf(QStringLiteral("self"));
        Memory engine;
        // The process list is taken once, and the same list gives both the count and the memory
        // sums.
        const QStringList processes = engineProcesses();
        for (const QString& pid : processes) {
            const Memory one = memoryOf(pid);
            engine.rss += one.rss;
            engine.privateDirty += one.privateDirty;
        }
        state.counters["client_rss_before_mb"] = before.rss;
        state.counters["client_rss_open_mb"] = self.rss;
        state.counters["client_private_dirty_open_mb"] = self.privateDirty;
        state.counters["engine_processes"] = double(processes.size());
        state.counters["engine_rss_mb"] = engine.rss;
        state.counters["engine_private_dirty_mb"] = engine.privateDirty;
        state.counters["total_rss_open_mb"] = self.rss + engine.rss;

        // Deactivating the page is what is expected to drop its web view: up to 5 s for that, then
        // up to 10 s for the engine's processes to exit, after which whatever remains is counted.
        active->setActive(false);
        waitFor([&] { return !page->hasWebView(); }, 5000);
        waitFor([] { return engineProcesses().isEmpty(); }, 10000);
        const QStringList left = engineProcesses();
        Memory leftMemory;
        std::string label;
        for (const QString& pid : left) {
            const Memory one = memoryOf(pid);
            leftMemory.rss += one.rss;
            leftMemory.privateDirty += one.privateDirty;
            QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
            if (cmdline.open(QIODevice::ReadOnly))
                for (const QByteArray& argument : cmdline.readAll().split('\0'))
                    if (argument.startsWith("--type="))
                        label += " left:" + argument.mid(7).toStdString();
        }
        state.SetLabel(label);
        state.counters["engine_processes_after_release"] = double(left.size());
        state.counters["engine_rss_after_release_mb"] = leftMemory.rss;
        state.counters["engine_private_dirty_after_release_mb"] = leftMemory.privateDirty;
        state.counters["client_rss_after_release_mb"] = memoryOf(QStringLiteral("self")).rss;
    }
}

// One iteration only, since each one starts a real web engine and waits seconds.
BENCHMARK(BM_ChatPageOpen)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    // Both variables are set only when empty, so values given by the caller take precedence.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (getuid() == 0 && qEnvironmentVariableIsEmpty("QTWEBENGINE_CHROMIUM_FLAGS"))
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--no-sandbox --disable-gpu");
    // Qt WebEngine needs this attribute set before the application object is created.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    // Test mode points the standard locations away from the user's real ones.
    QStandardPaths::setTestModeEnabled(true);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
