// The installer: file names, shape checks, the proxy rule, signature answers, the hand-over, the
// start-up clean-up, and downloads from karvi-panel-sim (reuse, refusals, cancel, limits, proxy).
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "panel/transport_error.h"
#include "panel_test_support.h"
#include "platform/cancel_token.h"
#include "platform/method_channel.h"
#include "run_task.h"
#include "update/update_installer.h"
#include "update_test_support.h"

using panel_test::PanelSimulator;
using test_support::runTask;
using test_support::waitUntil;

namespace {

UpdateInfo infoFor(const QString& url, const QString& version = QStringLiteral("1.0.19")) {
    UpdateInfo info;
    info.url = url;
    info.version = version;
    return info;
}

QCoro::Task<void> withoutResult(QCoro::Task<QString> task) {
    co_await std::move(task);
}

// Writes exactly size bytes: the buffer is filled with 'x' and then its head is overwritten by
// start, cut to size. For example, start "MZ" with size 10 gives "MZxxxxxxxx", and start "junk"
// with size 2 gives "ju". A failed open ends only this helper through ASSERT_TRUE, not the calling
// test.
void writeFile(const QString& path, const QByteArray& start, qint64 size) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    QByteArray bytes(size, 'x');
    bytes.replace(0, qMin<qsizetype>(start.size(), size), start.left(size));
    file.write(bytes);
}

// The cases show the naming rule. The last non-empty path segment is percent-decoded. Characters
// outside the kept set (letters, digits, dots, hyphens) become '_'. The version goes in before the
// last dot, and ".exe" is added when there is none. For example, "Karvi%20Setup.exe" decodes to
// "Karvi Setup.exe", the space becomes '_', and the result is "Karvi_Setup-1.0.19.exe". A URL with
// no segment gives "update", and the query and fragment never reach the name.
TEST(InstallerFileName, NameComesFromTheUrlAndTheVersion) {
    struct Case {
        const char* url;
        const char* version;
        const char* expected;
    };
    // The last three cases decode to slashes, backslashes and "..". Each separator is replaced by
    // '_', so no separator survives in the name. For example, "setup.ex%5C..%5Ce" splits at its
    // last dot into "setup.ex_." and "._e". A leading dot (".hidden") counts as part of the name,
    // not as an extension.
    const QList<Case> cases{
        {"https://dl.example.test/download/Karvi%20Setup.exe", "1.0.19", "Karvi_Setup-1.0.19.exe"},
        {"https://dl.example.test", "1.0.19", "update-1.0.19.exe"},
        {"https://dl.example.test/", "1.0.19", "update-1.0.19.exe"},
        {"https://dl.example.test/download/karvi", "1.0.19", "karvi-1.0.19.exe"},
        {"https://dl.example.test/karvi-setup.exe", "1.0 beta", "karvi-setup-1.0_beta.exe"},
        {"https://dl.example.test/karvi-setup.exe?token=abc#x", "v1.0.19", "karvi-setup-v1.0.19.exe"},
        {"https://dl.example.test/.hidden", "1.0.19", ".hidden-1.0.19.exe"},
        {"https://dl.example.test/archive.tar.gz", "1.0.19", "archive.tar-1.0.19.gz"},
        {"https://dl.example.test//x//setup.msi/", "1.0.19", "setup-1.0.19.msi"},
        {"https://dl.example.test/%E5%AE%89%E8%A3%85.exe", "1.0.19", "__-1.0.19.exe"},
        // Whatever the server names, the file stays inside the updates folder.
        {"https://dl.example.test/a%2F..%2F..%2Fevil.exe", "1.0.19", "a_.._.._evil-1.0.19.exe"},
        {"https://dl.example.test/setup.ex%5C..%5Ce", "1.0.19", "setup.ex_.-1.0.19._e"},
        {"https://dl.example.test/setup.exe", "../../x", "setup-.._.._x.exe"},
    };
    // Streaming the URL names the failing case, because EXPECT_EQ keeps going through the whole
    // table.
    for (const Case& c : cases)
        EXPECT_EQ(UpdateInstaller::fileName(infoFor(QString::fromUtf8(c.url), QString::fromUtf8(c.version))),
                  QString::fromUtf8(c.expected))
            << c.url;
}

// A package must be at least 1 MiB (1048576 bytes) and begin with the exact bytes 'M','Z'. Upper
// case matters, so "mz" fails and "ZM" fails. Size alone is not enough: a 2 MB HTML page is
// refused. One byte under the limit (1048575) is also refused.
TEST(InstallerShape, PackageIsAtLeastOneMebibyteAndStartsWithMZ) {
    QTemporaryDir dir;
    struct Case {
        const char* name;
        QByteArray start;
        qint64 size;
        bool package;
    };
    const QList<Case> cases{
        {"exactly 1 MiB", QByteArrayLiteral("MZ"), 1024 * 1024, true},
        {"2 MB", QByteArrayLiteral("MZ\x90"), 2 * 1024 * 1024, true},
        {"one byte short", QByteArrayLiteral("MZ"), 1024 * 1024 - 1, false},
        {"900 KB", QByteArrayLiteral("MZ"), 900 * 1024, false},
        {"html page of 2 MB", QByteArrayLiteral("<!DOCTYPE html>"), 2 * 1024 * 1024, false},
        {"lower case mz", QByteArrayLiteral("mz"), 2 * 1024 * 1024, false},
        {"ZM", QByteArrayLiteral("ZM"), 2 * 1024 * 1024, false},
    };
    for (const Case& c : cases) {
        // The case name is used as the file name, so each case checks its own file in the same
        // temporary folder.
        const QString path = dir.filePath(QString::fromUtf8(c.name));
        writeFile(path, c.start, c.size);
        EXPECT_EQ(UpdateInstaller::looksLikePackage(path), c.package) << c.name;
    }
    // A path that does not exist and a path that is a directory must both count as no package,
    // without throwing.
    EXPECT_FALSE(UpdateInstaller::looksLikePackage(dir.filePath(QStringLiteral("missing"))));
    EXPECT_FALSE(UpdateInstaller::looksLikePackage(dir.path()));
    // magicOk needs at least two bytes. A single "M" and an empty array are refused, so a file cut
    // short before its second byte cannot pass.
    EXPECT_TRUE(UpdateInstaller::magicOk(QByteArrayLiteral("MZ")));
    EXPECT_FALSE(UpdateInstaller::magicOk(QByteArrayLiteral("M")));
    EXPECT_FALSE(UpdateInstaller::magicOk(QByteArray()));
}

TEST(InstallerProxy, ThroughTheLocalProxyOnlyWhenConnectedWithoutTun) {
    struct Case {
        std::optional<UpdateInstaller::Connection> connection;
        const char* rule;
    };
    const QList<Case> cases{
        {UpdateInstaller::Connection{true, false, 7890}, "PROXY 127.0.0.1:7890"},
        {UpdateInstaller::Connection{true, true, 7890}, "DIRECT"},
        {UpdateInstaller::Connection{false, false, 7890}, "DIRECT"},
        {std::nullopt, "DIRECT"},
    };
    for (const Case& c : cases) {
        UpdateInstaller::Options options;
        // When the case has no connection, options.connection is left unset. The lambda captures a
        // copy, so it does not depend on the loop variable staying alive.
        if (c.connection)
            options.connection = [now = *c.connection] { return now; };
        EXPECT_EQ(UpdateInstaller(options).proxyRule(), QString::fromUtf8(c.rule));
    }
}

// The answer is accepted only when it is a map with an integer status of exactly 0 (either int or
// qint64) and a signer string equal to the expected one. Letter case and trailing blanks count. A
// text "0" or a bool false is refused even though either would convert to 0.
TEST(InstallerSignature, OnlyAValidSignatureOfTheExactSignerPasses) {
    const QString signer = QStringLiteral("VORENT LLC");
    // Keys whose QVariant is invalid are left out of the map, so the table can check a missing
    // status and a missing signer separately from wrong values.
    const auto answer = [](QVariant status, QVariant name) {
        QVariantMap map;
        if (status.isValid())
            map.insert(QStringLiteral("status"), status);
        if (name.isValid())
            map.insert(QStringLiteral("signer"), name);
        return QVariant(map);
    };
    struct Case {
        const char* name;
        QVariant result;
        bool ok;
    };
    const QList<Case> cases{
        {"valid", answer(qint64(0), signer), true},
        {"valid, int status", answer(0, signer), true},
        {"other signer", answer(qint64(0), QStringLiteral("Example Corp")), false},
        {"letter case differs", answer(qint64(0), QStringLiteral("Vorent LLC")), false},
        {"trailing blank", answer(qint64(0), QStringLiteral("VORENT LLC ")), false},
        {"untrusted", answer(qint64(-2146762487), signer), false},
        {"status as text", answer(QStringLiteral("0"), signer), false},
        {"status as bool", answer(false, signer), false},
        {"no status", answer(QVariant(), signer), false},
        {"no signer", answer(qint64(0), QVariant()), false},
        {"not a map", QVariant(signer), false},
        {"null", QVariant(), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(UpdateInstaller::signatureOk(c.result, signer), c.ok) << c.name;
    // An empty expected signer matched by an empty answer still fails, so an unset signer never
    // lets a file through.
    EXPECT_FALSE(UpdateInstaller::signatureOk(answer(qint64(0), QString()), QString()));
}

// verifyOrDiscard through an "app/update" channel whose native side the test plays.
TEST(InstallerSignature, RejectedFilesAreDeleted) {
    QTemporaryDir dir;
    MethodChannel channel(QStringLiteral("app/update"));
    QVariantMap received;
    // The native handler calls whatever answer holds when it runs. Each case reassigns it before
    // calling verifyOrDiscard, so one channel and one installer serve the whole table.
    std::function<void(MethodResult)> answer;
    // The handler runs as the native side. It checks the method name, records the arguments to
    // compare the sent path, and hands the MethodResult to the case's reply.
    channel.setNativeHandler([&](const QString& method, const QVariant& arguments, MethodResult result) {
        EXPECT_EQ(method, QStringLiteral("verifySignature"));
        received = arguments.toMap();
        answer(std::move(result));
    });
    UpdateInstaller::Options options;
    options.expectedSigner = QStringLiteral("VORENT LLC");
    options.channel = &channel;
    UpdateInstaller installer(options);

    struct Case {
        const char* name;
        std::function<void(MethodResult)> answer;
        bool ok;
    };
    const auto signedBy = [](QString name) {
        return [name](MethodResult result) {
            result.success(
                QVariantMap{{QStringLiteral("status"), qint64(0)}, {QStringLiteral("signer"), name}});
        };
    };
    // Every answer except a matching signer must reject the file and delete it. That includes an
    // error, notImplemented, and a result dropped without any reply. runTask must therefore return
    // false for the dropped case rather than waiting for an answer that never comes.
    const QList<Case> cases{
        {"expected signer", signedBy(QStringLiteral("VORENT LLC")), true},
        {"signer in other letter case", signedBy(QStringLiteral("vorent llc")), false},
        {"another signer", signedBy(QStringLiteral("Mallory Ltd")), false},
        {"check failed", [](MethodResult result) { result.error(QStringLiteral("io"), QStringLiteral("x")); },
         false},
        {"not implemented", [](MethodResult result) { result.notImplemented(); }, false},
        {"dropped unanswered", [](MethodResult) {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The file is written again for each case, because a rejected case deletes it and later
        // cases need a file to check.
        const QString path = dir.filePath(QStringLiteral("setup.exe"));
        writeFile(path, QByteArrayLiteral("MZ"), 1024 * 1024);
        answer = c.answer;
        EXPECT_EQ(runTask(installer.verifyOrDiscard(path)), c.ok);
        // The native side must receive the absolute path even though the installer got the path
        // from the temporary folder.
        EXPECT_EQ(received.value(QStringLiteral("path")).toString(), QFileInfo(path).absoluteFilePath());
        EXPECT_EQ(QFile::exists(path), c.ok);
    }

    // The copied options keep the expected signer but have no channel. With no native side to ask,
    // the file is rejected and removed.
    UpdateInstaller::Options withoutChannel = options;
    withoutChannel.channel = nullptr;
    const QString path = dir.filePath(QStringLiteral("other.exe"));
    writeFile(path, QByteArrayLiteral("MZ"), 1024 * 1024);
    EXPECT_FALSE(runTask(UpdateInstaller(withoutChannel).verifyOrDiscard(path)));
    EXPECT_FALSE(QFile::exists(path));
}

// installWindows hands the executable, with native separators, to quitAndRun, followed by the
// switches in a fixed order. The log path is that same native executable path plus ".log", so an
// executable X gives "/LOG=X.log".
TEST(InstallerHandOver, QuitsAndStartsTheInstallerWithItsSwitchesInOrder) {
    QTemporaryDir dir;
    QString executable;
    QStringList arguments;
    UpdateInstaller::Options options;
    // The hook records what it receives and completes at once, so the test sees the hand-over
    // without quitting the process.
    options.quitAndRun = [&](QString exe, QStringList args) -> QCoro::Task<void> {
        executable = exe;
        arguments = args;
        co_return;
    };
    const QString path = dir.filePath(QStringLiteral("karvi-setup-1.0.19.exe"));
    runTask(UpdateInstaller(options).installWindows(path));
    EXPECT_EQ(executable, QDir::toNativeSeparators(path));
    EXPECT_EQ(arguments,
              (QStringList{QStringLiteral("/VERYSILENT"), QStringLiteral("/SUPPRESSMSGBOXES"),
                           QStringLiteral("/NORESTART"), QStringLiteral("/CLOSEAPPLICATIONS"),
                           QStringLiteral("/FORCECLOSEAPPLICATIONS"), QStringLiteral("/RELAUNCH=1"),
                           QStringLiteral("/LOG=") + executable + QStringLiteral(".log")}));

    // Without a way to quit and launch, the hand-over fails instead of pretending to start.
    EXPECT_THROW(runTask(UpdateInstaller(UpdateInstaller::Options{}).installWindows(path)), UpdateException);
}

// cleanupOld empties the folder completely: finished packages, .part files, hidden files and
// nested folders. A link inside it is removed as a link, not followed, which the surviving "keep"
// file in the other folder proves.
TEST(InstallerCleanup, EverythingInTheUpdatesFolderGoes) {
    QTemporaryDir dir;
    QTemporaryDir outside;
    const QString updates = dir.filePath(QStringLiteral("updates"));
    ASSERT_TRUE(QDir().mkpath(updates + QStringLiteral("/nested/deeper")));
    writeFile(updates + QStringLiteral("/karvi-setup-1.0.19.exe"), QByteArrayLiteral("MZ"), 1024 * 1024);
    writeFile(updates + QStringLiteral("/karvi-setup-1.0.19.exe.part"), QByteArrayLiteral("MZ"), 10);
    writeFile(updates + QStringLiteral("/.hidden"), QByteArrayLiteral("x"), 1);
    writeFile(updates + QStringLiteral("/nested/deeper/file"), QByteArrayLiteral("x"), 1);
    writeFile(outside.filePath(QStringLiteral("keep")), QByteArrayLiteral("x"), 1);
    // A link inside the updates folder points at a folder that must survive the clean-up.
    ASSERT_TRUE(QFile::link(outside.path(), updates + QStringLiteral("/link")));

    UpdateInstaller::cleanupOld(updates);
    EXPECT_TRUE(QDir(updates).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System));
    EXPECT_TRUE(QFile::exists(outside.filePath(QStringLiteral("keep"))));

    // A folder that was never created and an empty path must both return quietly.
    UpdateInstaller::cleanupOld(dir.filePath(QStringLiteral("never-created")));
    UpdateInstaller::cleanupOld(QString());
}

// When the updates folder is itself a link, the link is removed and the folder it points to keeps
// all its files, including nested ones.
TEST(InstallerCleanup, AnUpdatesFolderThatIsALinkIsRemovedNotEmptied) {
    QTemporaryDir dir;
    QTemporaryDir outside;
    ASSERT_TRUE(QDir().mkpath(outside.filePath(QStringLiteral("documents"))));
    writeFile(outside.filePath(QStringLiteral("documents/thesis.odt")), QByteArrayLiteral("x"), 10);
    writeFile(outside.filePath(QStringLiteral("notes.txt")), QByteArrayLiteral("x"), 10);
    const QString updates = dir.filePath(QStringLiteral("updates"));
    ASSERT_TRUE(QFile::link(outside.path(), updates));

    UpdateInstaller::cleanupOld(updates);
    EXPECT_FALSE(QFileInfo(updates).isSymLink());
    EXPECT_FALSE(QFileInfo::exists(updates));
    EXPECT_TRUE(QFile::exists(outside.filePath(QStringLiteral("documents/thesis.odt"))));
    EXPECT_TRUE(QFile::exists(outside.filePath(QStringLiteral("notes.txt"))));

    // The next download makes a real folder of its own in the link's place.
    UpdateInstaller::Options options;
    options.updatesDir = updates;
    // targetFile is called only for its side effect: it creates the updates folder, now as a real
    // directory. The returned path is ignored.
    UpdateInstaller(options).targetFile(infoFor(QStringLiteral("https://example.test/karvi-setup.exe")));
    EXPECT_TRUE(QFileInfo(updates).isDir());
    EXPECT_FALSE(QFileInfo(updates).isSymLink());
}

// Downloads from karvi-panel-sim into a temporary updates folder.
class InstallerDownload : public ::testing::Test {
protected:
    // The simulator's output is printed when it failed to start. Every download goes into a fresh
    // "updates" subfolder of a temporary folder, so files() sees only this test's results.
    void SetUp() override {
        ASSERT_TRUE(sim.started()) << sim.output().toStdString();
        options.updatesDir = dir.filePath(QStringLiteral("updates"));
        options.connectTimeout = std::chrono::milliseconds(2000);
        options.receiveTimeout = std::chrono::milliseconds(5000);
        info = infoFor(sim.origin() + QStringLiteral("/download/karvi-setup.exe"));
    }
    // Each scenario is posted to the simulator's control endpoint. A null reply means the control
    // request itself failed.
    void scenario(const QByteArray& json) {
        ASSERT_FALSE(sim.control(QStringLiteral("/sim/update"), json).is_null());
    }
    // Counts the simulator's requests for the package path, which shows whether obtain reused a
    // file or refused before sending.
    int downloads() { return update_test::requestsFor(sim, "/download/karvi-setup.exe"); }
    // Lists only files, including hidden ones, by name. This lets a leftover ".part" file show up
    // in the checks.
    QStringList files() const {
        return QDir(options.updatesDir).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    }
    // obtain's failure message ("" when it succeeded).
    QString failure(const UpdateInstaller& installer, std::shared_ptr<CancelToken> cancel = nullptr) {
        // obtain runs with no progress callback. The message of the KarviException it throws is
        // returned; success returns an empty string.
        try {
            runTask(installer.obtain(info, std::move(cancel), {}));
        } catch (const KarviException& e) {
            return e.message();
        }
        return QString();
    }

    PanelSimulator sim;
    QTemporaryDir dir;
    UpdateInstaller::Options options;
    UpdateInfo info;
};

TEST_F(InstallerDownload, StreamsToThePartFileThenKeepsAndReusesThePackage) {
    const qint64 size = 3 * 1024 * 1024 + 123;
    scenario(QByteArrayLiteral("{\"installer\":\"package\",\"installer_size\":") + QByteArray::number(size) +
             '}');
    // A broken leftover of an earlier attempt is replaced.
    ASSERT_TRUE(QDir().mkpath(options.updatesDir));
    // A 4-byte leftover .part file is in the way. After success only the finished package exists,
    // so the leftover is replaced, not resumed or kept.
    writeFile(options.updatesDir + QStringLiteral("/karvi-setup-1.0.19.exe.part"), QByteArrayLiteral("junk"),
              4);

    UpdateInstaller installer(options);
    // Each progress callback adds a (received, total) pair.
    QList<QPair<qint64, qint64>> progress;
    const QString path =
        runTask(installer.obtain(info, std::make_shared<CancelToken>(), [&](qint64 received, qint64 total) {
            progress << qMakePair(received, total);
        }));
    EXPECT_EQ(path, options.updatesDir + QStringLiteral("/karvi-setup-1.0.19.exe"));
    EXPECT_EQ(QFileInfo(path).size(), size);
    EXPECT_TRUE(UpdateInstaller::looksLikePackage(path));
    EXPECT_EQ(files(), QStringList{QStringLiteral("karvi-setup-1.0.19.exe")});
    // There must be at least two reports. The total is always the full size, received grows
    // strictly with each report, and the last report equals the size.
    ASSERT_GE(progress.size(), 2);
    for (qsizetype i = 0; i < progress.size(); ++i) {
        EXPECT_EQ(progress[i].second, size);
        if (i > 0) {
            EXPECT_GT(progress[i].first, progress[i - 1].first);
        }
    }
    EXPECT_EQ(progress.last().first, size);
    // Exactly one request reached the simulator, and its User-Agent carries the current version
    // 1.0.18 with a "v" in front.
    const auto requests = sim.control(QStringLiteral("/sim/stats"))["requests"];
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]["user_agent"], "KarviClientForWindows/v1.0.18");

    // The same version again in this run: the complete package is used without a request.
    EXPECT_EQ(runTask(installer.obtain(info, nullptr, {})), path);
    EXPECT_EQ(downloads(), 1);
}

// A file under 1 MiB (921600 bytes is 900 KiB), an HTML page, and any package that fails the shape
// check all give "not a package". A 404 gives "HTTP 404". In every case nothing is left behind,
// not even a .part file.
TEST_F(InstallerDownload, WhatIsNoPackageIsRefusedAndLeavesNothing) {
    struct Case {
        const char* scenario;
        const char* message;
    };
    const QList<Case> cases{
        {R"({"installer":"stand-in"})", "not a package"},
        {R"({"installer":"package","installer_size":921600})", "not a package"},
        {R"({"installer":"html"})", "not a package"},
        {R"({"installer":"package","installer_size":2000000,"installer_status":404})", "HTTP 404"},
    };
    UpdateInstaller installer(options);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scenario);
        scenario(c.scenario);
        EXPECT_EQ(failure(installer), QString::fromUtf8(c.message));
        EXPECT_TRUE(files().isEmpty()) << files().join(u' ').toStdString();
    }
}

TEST_F(InstallerDownload, CancelRemovesThePartialFileAndAFreshDownloadFollows) {
    // A 100 ms delay between chunks keeps the 4 MiB download running long enough to cancel it
    // partway.
    scenario(R"({"installer":"package","installer_size":4194304,"chunk_delay_ms":100})");
    UpdateInstaller installer(options);
    auto cancel = std::make_shared<CancelToken>();
    qint64 received = 0;
    bool partSeen = false;
    QString outcome;
    // The partial download lives next to the final target, at the target path plus ".part".
    const QString part = installer.targetFile(info) + QStringLiteral(".part");
    auto running =
        test_support::inBackground(withoutResult(installer.obtain(info, cancel,
                                                                  [&](qint64 bytes, qint64) {
                                                                      received = bytes;
                                                                      // Seeing the .part file during a progress report
                                                                      // shows that data is written to it while the
                                                                      // download is still running.
                                                                      partSeen =
                                                                          partSeen || QFile::exists(part);
                                                                  })),
                                   &outcome, QStringLiteral("finished"));
    // The test cancels only after the first bytes arrive. A received count below 4194304 then
    // shows the download stopped partway, and outcome holds obtain's "cancelled" message instead
    // of "finished".
    ASSERT_TRUE(waitUntil([&] { return received > 0; }));
    cancel->cancel();
    ASSERT_TRUE(waitUntil([&] { return !outcome.isEmpty(); }));
    EXPECT_EQ(outcome, QStringLiteral("cancelled"));
    EXPECT_TRUE(partSeen);
    EXPECT_LT(received, 4194304);
    EXPECT_TRUE(files().isEmpty()) << files().join(u' ').toStdString();

    // "Update now" again: a new download from the start.
    scenario(R"({"chunk_delay_ms":0})");
    const QString path = runTask(installer.obtain(info, std::make_shared<CancelToken>(), {}));
    EXPECT_EQ(QFileInfo(path).size(), 4194304);
    // Two requests reached the server: the cancelled one and the fresh one. Nothing was resumed
    // from the cancelled attempt.
    EXPECT_EQ(downloads(), 2);

    // A token cancelled before the start sends nothing.
    QFile::remove(path);
    auto early = std::make_shared<CancelToken>();
    early->cancel();
    EXPECT_EQ(failure(installer, early), QStringLiteral("cancelled"));
    EXPECT_EQ(downloads(), 2);
}

TEST_F(InstallerDownload, StalledOrOversizedDownloadsEndWithAnError) {
    // A 300 ms receive limit against a 2000 ms pause between chunks ends the download with
    // "receive timeout" and no files.
    options.receiveTimeout = std::chrono::milliseconds(300);
    scenario(R"({"installer":"package","installer_size":2097152,"chunk_delay_ms":2000})");
    EXPECT_EQ(failure(UpdateInstaller(options)), QStringLiteral("receive timeout"));
    EXPECT_TRUE(files().isEmpty());

    options.receiveTimeout = std::chrono::milliseconds(5000);
    // The cap is 1536 KiB, which is 1572864 bytes, below the 2 MiB package. The error names that
    // limit, and the partial file is deleted.
    options.maxBytes = 1536 * 1024;
    scenario(R"({"installer":"package","installer_size":2097152,"chunk_delay_ms":0})");
    EXPECT_EQ(failure(UpdateInstaller(options)), QStringLiteral("answer larger than 1572864 bytes"));
    EXPECT_TRUE(files().isEmpty());

    // Not connected means a direct request. It goes to a closed local port, so any failure message
    // counts, as long as no file is left.
    options.connection = [] { return UpdateInstaller::Connection{false, false, 0}; };
    info.url = QStringLiteral("http://127.0.0.1:%1/setup.exe").arg(panel_test::closedPort());
    EXPECT_FALSE(failure(UpdateInstaller(options)).isEmpty());
    EXPECT_TRUE(files().isEmpty());
}

// The scripted proxy answers every request with 502. The request line must carry the full URL, as
// a request to an HTTP proxy does, and the simulator must see no download.
TEST_F(InstallerDownload, GoesThroughTheLocalProxyWhileConnectedWithoutTun) {
    scenario(R"({"installer":"package","installer_size":1048576})");
    panel_test::ScriptedServer proxy;
    proxy.status = 502;
    proxy.body = QByteArrayLiteral("no upstream");
    UpdateInstaller::Connection now{true, false, proxy.port()};
    // now is captured by reference, so changing it later affects the same installer. This shows
    // the connection is checked again for each download.
    options.connection = [&now] { return now; };
    UpdateInstaller installer(options);

    EXPECT_EQ(failure(installer), QStringLiteral("HTTP 502"));
    ASSERT_EQ(proxy.requests.size(), 1);
    EXPECT_TRUE(proxy.requests[0].startsWith("GET " + info.url.toUtf8() + " HTTP/1.1\r\n"))
        << proxy.requests[0].toStdString();
    EXPECT_EQ(downloads(), 0);

    // In TUN mode the traffic is captured anyway: the download goes straight to the server.
    now.tun = true;
    EXPECT_EQ(failure(installer), QString());
    EXPECT_EQ(proxy.requests.size(), 1);
    EXPECT_EQ(downloads(), 1);
}

} // namespace
