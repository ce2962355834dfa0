// karvi-panel-sim: the account panel and the update server on a loopback port, for tests, run.sh
// and trying the client by hand. Prints "karvi-panel-sim listening on http://127.0.0.1:PORT" first.
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QHostAddress>
#include <QSocketNotifier>
#include <cstdio>
#include <unistd.h>

#include "panel_sim.h"

// Parses the options, loads the accounts and binds the port before printing the listening line, so
// a process reading standard output sees that line only once the port is bound.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("karvi-panel-sim"));
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Stand-in for the account panel and the update server. Without --accounts it knows "
        "demo@karvi.test (plain), twostep@karvi.test (authenticator code 123456, recovery codes "
        "recover-0001/recover-0002), device@karvi.test (e-mail device check) and setup@karvi.test, all with "
        "the password karvi-demo. E-mailed codes are printed to standard output."));
    parser.addHelpOption();
    parser.addOption({QStringLiteral("port"), QStringLiteral("Port on 127.0.0.1 (0: a free one)."),
                      QStringLiteral("port"), QStringLiteral("0")});
    parser.addOption(
        {QStringLiteral("accounts"), QStringLiteral("Accounts file (JSON)."), QStringLiteral("file")});
    parser.addOption({QStringLiteral("zone-api"), QStringLiteral("Base that /zone names (https)."),
                      QStringLiteral("url")});
    parser.addOption({QStringLiteral("zone-name"), QStringLiteral("Zone name that /zone names."),
                      QStringLiteral("name"), QStringLiteral("sim")});
    parser.addOption({QStringLiteral("latest-version"), QStringLiteral("Version offered by /version.json."),
                      QStringLiteral("version"), QStringLiteral("1.0.18")});
    parser.addOption({QStringLiteral("min-version"), QStringLiteral("Lowest version allowed to run."),
                      QStringLiteral("version")});
    parser.addOption({QStringLiteral("installer"), QStringLiteral("File served as the installer."),
                      QStringLiteral("file")});
    parser.addOption(
        {QStringLiteral("record-bodies"),
         QStringLiteral("Keep the raw body of every request for /sim/stats (they hold passwords).")});
    parser.addOption({QStringLiteral("exit-with-stdin"),
                      QStringLiteral("Exit when standard input closes (a test that started it has ended).")});
    parser.process(app);

    // --accounts replaces the built-in accounts entirely rather than adding to them; a file that
    // fails to load ends the program with status 2 and the loader's message.
    QList<SimAccount> accounts = builtInSimAccounts();
    if (parser.isSet(QStringLiteral("accounts"))) {
        QString error;
        auto loaded = loadSimAccounts(parser.value(QStringLiteral("accounts")), &error);
        if (!loaded) {
            std::fprintf(stderr, "karvi-panel-sim: %s\n", error.toUtf8().constData());
            return 2;
        }
        accounts = *loaded;
    }
    SimSettings settings;
    settings.zoneApi = parser.value(QStringLiteral("zone-api"));
    settings.zoneName = parser.value(QStringLiteral("zone-name"));
    settings.update.version = parser.value(QStringLiteral("latest-version"));
    settings.update.min = parser.value(QStringLiteral("min-version"));
    // Without --installer, the scenario's installer fields keep their defaults.
    if (parser.isSet(QStringLiteral("installer"))) {
        settings.update.installer = QStringLiteral("file");
        settings.update.installerPath = parser.value(QStringLiteral("installer"));
    }
    settings.recordBodies = parser.isSet(QStringLiteral("record-bodies"));

    bool ok = false;
    // The default 0 asks the system for a free port; a non-numeric value or one above 65535 exits
    // with status 2 before any bind.
    const uint port = parser.value(QStringLiteral("port")).toUInt(&ok);
    if (!ok || port > 65535) {
        std::fprintf(stderr, "karvi-panel-sim: invalid port\n");
        return 2;
    }
    PanelSim server(accounts, settings);
    // listen returns the bound port, so with port 0 this is the port actually chosen, and 0 means
    // failure.
    const quint16 bound = server.listen(QHostAddress::LocalHost, static_cast<quint16>(port));
    if (bound == 0) {
        std::fprintf(stderr, "karvi-panel-sim: cannot listen on 127.0.0.1:%u\n", port);
        return 1;
    }
#ifdef Q_OS_UNIX
    // Unix only. The notifier fires when standard input is readable; data that arrives is read and
    // discarded, while a read of 0 (end of file) or an error disables the notifier and quits the
    // event loop.
    if (parser.isSet(QStringLiteral("exit-with-stdin"))) {
        auto* input = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, &app);
        QObject::connect(input, &QSocketNotifier::activated, &app, [input] {
            char buffer[256];
            if (::read(STDIN_FILENO, buffer, sizeof buffer) <= 0) {
                input->setEnabled(false);
                QCoreApplication::quit();
            }
        });
    }
#endif
    // The explicit flush matters when stdout is a pipe, where output is fully buffered and a
    // parent waiting for this line would otherwise wait.
    std::fprintf(stdout, "karvi-panel-sim listening on http://127.0.0.1:%u\n", unsigned(bound));
    std::fflush(stdout);
    return app.exec();
}
