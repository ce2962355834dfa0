// The task definition is accepted by a real "schtasks /Create /XML": Wine's schtasks.exe, which
// parses it through its Task Scheduler service and refuses, for example, a definition without its
// byte-order mark. Skipped only where Wine is not installed.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <gtest/gtest.h>

#include "desktop/windows_auto_start.h"
#include "platform/errors.h"
#include "platform/process_runner.h"
#include "platform/windows_tools.h"
#include "run_task.h"
#include "temp_data_dir.h"

using test_support::runTask;
using namespace std::chrono_literals;

namespace {

QString findWine64() {
    QString wine = QStandardPaths::findExecutable(QStringLiteral("wine64"));
    if (wine.isEmpty()) // Debian keeps it beside the loader, out of the search path
        wine = QStandardPaths::findExecutable(QStringLiteral("wine64"), {QStringLiteral("/usr/lib/wine")});
    return wine;
}

// Runs schtasks.exe under Wine: the Windows program becomes Wine's, and file arguments become the
// paths Wine maps to them (drive Z: is the Linux root).
class WineRunner : public ProcessRunner {
public:
    explicit WineRunner(QString wine)
        : _wine(std::move(wine)) {}
    QCoro::Task<ProcessResult> run(QString program, QStringList arguments,
                                   std::chrono::milliseconds timeout) override {
        programs << program;
        QStringList wineArguments{QStringLiteral("C:\\windows\\system32\\schtasks.exe")};
        for (const QString& argument : arguments)
            wineArguments << (argument.startsWith(u'/') && QFile::exists(argument)
                                  ? QStringLiteral("Z:") +
                                        QDir::toNativeSeparators(argument).replace(u'/', u'\\')
                                  : argument);
        // Wine's first start in a prefix is slow on a busy machine; the client's limit is for Windows.
        co_return co_await _system->run(_wine, wineArguments,
                                        std::max<std::chrono::milliseconds>(timeout, 120s));
    }
    QStringList programs;

private:
    QString _wine;
    std::shared_ptr<ProcessRunner> _system = ProcessRunner::system();
};

class WineEnvironment {
public:
    explicit WineEnvironment(const QString& prefix) {
        for (const char* name : {"WINEPREFIX", "WINEDEBUG", "WINEDLLOVERRIDES", "DISPLAY"})
            _saved.append({name, qgetenv(name), qEnvironmentVariableIsSet(name)});
        qputenv("WINEPREFIX", prefix.toLocal8Bit());
        qputenv("WINEDEBUG", "-all");
        qputenv("WINEDLLOVERRIDES", "mscoree,mshtml=");
        qunsetenv("DISPLAY");
    }
    ~WineEnvironment() {
        for (const auto& [name, value, set] : _saved)
            set ? qputenv(name, value) : qunsetenv(name);
    }

private:
    struct Saved {
        const char* name;
        QByteArray value;
        bool set;
    };
    QList<Saved> _saved;
};

TEST(WindowsAutoStartUnderWine, SchtasksAcceptsTheDefinitionAndDeletesTheTask) {
    const QString wine = findWine64();
    if (wine.isEmpty())
        GTEST_SKIP() << "wine64 is not installed";
    const QString prefix = QStringLiteral(KARVI_BINARY_DIR "/wine-prefix");
    QProcess ensure;
    ensure.start(QStringLiteral(KARVI_SOURCE_DIR "/tests/support/ensure-wine-prefix.sh"), {prefix, wine});
    ASSERT_TRUE(ensure.waitForFinished(360'000));
    ASSERT_EQ(ensure.exitCode(), 0) << ensure.readAllStandardError().toStdString();

    WineEnvironment environment(prefix);
    const QString taskFile = prefix + QStringLiteral("/drive_c/windows/system32/tasks/Karvi Client");
    TempDataDir temp;
    auto runner = std::make_shared<WineRunner>(wine);
    WindowsAutoStart::Options options;
    options.executable = QStringLiteral("C:\\Program Files\\R&D <Karvi>\\tovra_lite.exe");
    options.tempDir = temp.path();
    options.environment = [](const char* name) {
        return QString::fromLatin1(name) == QStringLiteral("USERNAME") ? QStringLiteral("李明&Co")
                                                                       : QString();
    };
    WindowsAutoStart autoStart(runner, options);

    QFile::remove(taskFile); // left by an interrupted earlier run
    runTask(autoStart.setEnabled(true), 300s);
    EXPECT_EQ(runner->programs, QStringList{WindowsTools::schtasks()});
    EXPECT_FALSE(QFile::exists(autoStart.definitionPath()));
    QFile stored(taskFile);
    ASSERT_TRUE(stored.open(QIODevice::ReadOnly)) << "schtasks registered no task";
    const QByteArray task = stored.readAll();
    stored.close();
    EXPECT_TRUE(task.contains("<Description>Karvi Client autostart</Description>"));
    EXPECT_TRUE(task.contains("<ExecutionTimeLimit>PT0S</ExecutionTimeLimit>"));
    EXPECT_TRUE(task.contains("<DisallowStartIfOnBatteries>false</DisallowStartIfOnBatteries>"));
    EXPECT_TRUE(task.contains("<MultipleInstancesPolicy>IgnoreNew</MultipleInstancesPolicy>"));

    // The same definition without its byte-order mark is refused: acceptance above is not a given.
    const QString broken = temp.filePath(QStringLiteral("no-bom.xml"));
    QFile brokenFile(broken);
    ASSERT_TRUE(brokenFile.open(QIODevice::WriteOnly));
    brokenFile.write(WindowsAutoStart::_utf16le(autoStart._taskXml(options.executable)).mid(2));
    brokenFile.close();
    const ProcessResult refused =
        runTask(runner->run(WindowsTools::schtasks(),
                            {QStringLiteral("/Create"), QStringLiteral("/TN"), QStringLiteral("Karvi Broken"),
                             QStringLiteral("/XML"), broken, QStringLiteral("/F")},
                            120s),
                300s);
    EXPECT_TRUE(refused.started);
    EXPECT_NE(refused.exitCode, 0);

    runTask(autoStart.setEnabled(false), 300s);
    EXPECT_FALSE(QFile::exists(taskFile));
    // A second delete finds no task and says so.
    EXPECT_THROW(runTask(autoStart.setEnabled(false), 300s), KarviException);

    // Let the prefix's server end by itself (another Wine test may still be using it).
    QProcess::execute(QFileInfo(wine).dir().filePath(QStringLiteral("wineserver")), {QStringLiteral("-w")});
}

} // namespace
