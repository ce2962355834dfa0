// karvi-core-sim: a stand-in for the proxy core, started exactly like it: karvi-core-sim -d DIR -f FILE.
//
// Failure modes, chosen by environment variables:
//   KARVI_SIM_SILENT=1            print nothing at all (and never answer)
//   KARVI_SIM_NEVER_READY=1       print the start-up lines but never open the controller
//   KARVI_SIM_READY_DELAY_MS=N    open the controller N ms after start
//   KARVI_SIM_EXIT_CODE=C         exit with code C ...
//   KARVI_SIM_EXIT_SIGNAL=S       ... or die of signal S ...
//   KARVI_SIM_EXIT_AFTER_MS=N     ... N ms after start (default 0)
//   KARVI_SIM_EXIT_BEFORE_READY=1 exit before the controller opens (an exit during start-up)
//   KARVI_SIM_TUN_ERROR=1         when the profile enables TUN, print the core's TUN error line
//   KARVI_SIM_TUN_NEVER_UP=1      when the profile enables TUN, never report it enabled
//   KARVI_SIM_TUN_DELAY_MS=N      TUN comes up N ms after start (default 500)
//   KARVI_SIM_NOISE_LINES=N       print N info lines of noise at start
//   KARVI_SIM_IGNORE_SIGTERM=1    ignore SIGTERM (only SIGKILL ends it)
//   KARVI_SIM_TIMEOUT_WAIT_MS=N   a delay test that times out answers 504 after N ms (default: its timeout)
// Proxies may carry "x-sim-delay": milliseconds, "timeout" or "error".
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSocketNotifier>
#include <QTimer>
#include <csignal>
#include <sys/resource.h>
#include <unistd.h>

#include "sim_config.h"
#include "sim_controller.h"
#include "sim_log.h"
#include "sim_proxy.h"
#include "sim_state.h"

namespace {

int signalPipe[2] = {-1, -1};

void onSignal(int) {
    const char byte = 1;
    [[maybe_unused]] auto written = ::write(signalPipe[1], &byte, 1);
}

bool envFlag(const char* name) {
    return qEnvironmentVariableIntValue(name) != 0;
}

int envInt(const char* name, int fallback) {
    bool ok = false;
    const int value = qEnvironmentVariableIntValue(name, &ok);
    return ok ? value : fallback;
}

void applyLogLevel(const SimConfig& config) {
    SimLog::Level level = SimLog::Level::info;
    if (SimLog::parseLevel(QString::fromStdString(config.logLevel), &level))
        SimLog::setLevel(level);
}

// Reads and parses a profile file the way the core reports problems with it.
SimConfig loadConfig(const QString& path) {
    QFile file(path);
    if (!file.exists())
        throw SimConfigError("stat " + path.toStdString() + ": no such file or directory");
    if (!file.open(QIODevice::ReadOnly))
        throw SimConfigError("open " + path.toStdString() + ": " + file.errorString().toStdString());
    const QByteArray text = file.readAll();
    if (text.trimmed().isEmpty())
        throw SimConfigError("configuration file " + path.toStdString() + " is empty");
    return parseConfig(text);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const bool silent = envFlag("KARVI_SIM_SILENT");
    if (silent)
        SimLog::setLevel(SimLog::Level::silent);

    QString home;
    QString file;
    const QStringList args = app.arguments().mid(1);
    for (qsizetype i = 0; i < args.size(); ++i) {
        QString flag = args.at(i);
        QString value;
        if (flag.startsWith(QStringLiteral("--")))
            flag.remove(0, 1);
        if (const qsizetype eq = flag.indexOf(QLatin1Char('=')); eq > 0) {
            value = flag.mid(eq + 1);
            flag.truncate(eq);
        } else if (i + 1 < args.size()) {
            value = args.at(++i);
        }
        if (flag == QStringLiteral("-d")) {
            home = value;
        } else if (flag == QStringLiteral("-f")) {
            file = value;
        } else {
            std::fprintf(stderr, "flag provided but not defined: %s\n", qPrintable(flag));
            return 2;
        }
    }
    if (home.isEmpty())
        home = QDir::home().filePath(QStringLiteral(".config/mihomo"));
    home = QFileInfo(home).absoluteFilePath();
    if (file.isEmpty())
        file = QDir(home).filePath(QStringLiteral("config.yaml"));
    file = QFileInfo(file).absoluteFilePath();

    ::pipe(signalPipe);
    QSocketNotifier signalNotifier(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&signalNotifier, &QSocketNotifier::activated, &app, [] {
        char byte;
        [[maybe_unused]] auto read = ::read(signalPipe[0], &byte, 1);
        SimLog::warning(QStringLiteral("Mihomo shutting down"));
        QCoreApplication::exit(0);
    });
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, envFlag("KARVI_SIM_IGNORE_SIGTERM") ? SIG_IGN : onSignal);

    SimLog::info(QStringLiteral("Start initial configuration in progress"));
    SimState state;
    state.homeDir = home;
    state.configPath = file;
    try {
        state.apply(loadConfig(file));
    } catch (const SimConfigError& e) {
        SimLog::fatal(QStringLiteral("Parse config error: ") + QString::fromStdString(e.what()));
        return 1;
    }
    SimLog::info(QStringLiteral("Geodata Loader mode: memconservative"));
    SimLog::info(QStringLiteral("Geosite Matcher implementation: succinct"));
    for (int i = 0, n = envInt("KARVI_SIM_NOISE_LINES", 0); i < n; ++i)
        SimLog::info(QStringLiteral("simulated noise line %1").arg(i + 1));
    SimLog::info(QStringLiteral("Initial configuration complete, total time: 1ms"));

    // Scheduled exits.
    const int exitCode = envInt("KARVI_SIM_EXIT_CODE", -1);
    const int exitSignal = envInt("KARVI_SIM_EXIT_SIGNAL", 0);
    const int exitAfter = envInt("KARVI_SIM_EXIT_AFTER_MS", 0);
    if (exitCode >= 0 || exitSignal > 0) {
        QTimer::singleShot(exitAfter, &app, [exitCode, exitSignal] {
            if (exitSignal > 0) {
                // A simulated crash leaves no core dump behind.
                struct rlimit noDump {
                    0, 0
                };
                ::setrlimit(RLIMIT_CORE, &noDump);
                std::signal(exitSignal, SIG_DFL);
                std::raise(exitSignal);
            }
            std::fflush(stdout);
            std::_Exit(exitCode);
        });
        if (envFlag("KARVI_SIM_EXIT_BEFORE_READY"))
            return app.exec();
    }

    SimController controller(&state, [&state](const QString& requested) -> std::string {
        const QString path = requested.isEmpty() ? state.configPath : requested;
        SimLog::info(QStringLiteral("Start initial configuration in progress"));
        try {
            SimConfig config = loadConfig(path);
            // The controller address and secret stay as they were at start.
            config.controller = state.config().controller;
            config.secret = state.config().secret;
            const bool tunBefore = state.tunLive;
            state.apply(std::move(config));
            state.tunLive = tunBefore && state.config().tunEnable;
            applyLogLevel(state.config());
        } catch (const SimConfigError& e) {
            return e.what();
        }
        SimLog::info(QStringLiteral("Initial configuration complete, total time: 1ms"));
        return std::string();
    });

    auto openController = [&state, &controller] {
        const QString address = QString::fromStdString(state.config().controller);
        if (address.isEmpty())
            return;
        const qsizetype colon = address.lastIndexOf(QLatin1Char(':'));
        const int port = address.mid(colon + 1).toInt();
        // Loopback only, whatever the profile says.
        if (controller.listen(QHostAddress(QHostAddress::LocalHost), static_cast<quint16>(port)) == 0) {
            SimLog::error(QStringLiteral(
                              "External controller listen error: listen tcp %1: bind: address already in use")
                              .arg(address));
            return;
        }
        SimLog::info(QStringLiteral("RESTful API listening at: 127.0.0.1:%1").arg(port));
    };
    if (!envFlag("KARVI_SIM_NEVER_READY") && !silent) {
        const int readyDelay = envInt("KARVI_SIM_READY_DELAY_MS", 0);
        if (readyDelay > 0)
            QTimer::singleShot(readyDelay, &app, openController);
        else
            openController();
    }
    SimLog::info(QStringLiteral("Sniffer is closed"));

    SimMixedProxy proxy(&state);
    if (state.config().mixedPort > 0) {
        if (proxy.listen(state.config().mixedPort))
            SimLog::info(
                QStringLiteral("Mixed(http+socks) proxy listening at: 127.0.0.1:%1").arg(proxy.port()));
        else
            SimLog::error(
                QStringLiteral("Start Mixed(http+socks) server error: listen tcp 127.0.0.1:%1: bind: address "
                               "already in use")
                    .arg(state.config().mixedPort));
    }

    if (state.config().tunEnable) {
        if (envFlag("KARVI_SIM_TUN_ERROR")) {
            SimLog::error(QStringLiteral(
                "Start TUN listening error: configure tun interface: operation not permitted"));
        } else if (!envFlag("KARVI_SIM_TUN_NEVER_UP")) {
            QTimer::singleShot(envInt("KARVI_SIM_TUN_DELAY_MS", 500), &app, [&state] {
                if (!state.config().tunEnable)
                    return;
                state.tunLive = true;
                SimLog::info(QStringLiteral(
                    "[TUN] Tun adapter listening at: Meta([198.18.0.1/30],[fdfe:dcba:9876::1/126]), "
                    "mtu: 9000, auto route: true, auto redir: false, ip stack: gVisor"));
            });
        }
    }
    SimLog::info(QStringLiteral("Start initial Compatible provider default"));
    applyLogLevel(state.config());
    return app.exec();
}
