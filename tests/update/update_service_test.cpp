// The manifest check: version comparison, the manifest's rules, and the automatic and manual
// checks with what each tells the user.
#include <QJsonDocument>
#include <QObject>
#include <gtest/gtest.h>
#include <qcoro/qcorosignal.h>

#include "panel/transport_error.h"
#include "panel_test_support.h"
#include "platform/cancel_token.h"
#include "run_task.h"
#include "state/update_prompt.h"
#include "update/update_service.h"
#include "update_test_support.h"

using panel_test::PanelSimulator;
using test_support::runTask;
using test_support::waitUntil;

namespace {

// The offered version string, and the expected sign of comparing it with the current version (-1,
// 0 or 1).
struct VersionCase {
    const char* offered;
    int expected;
};

class CompareVersion : public ::testing::TestWithParam<VersionCase> {};

// The current version is checked first, because every expected sign in the table assumes 1.0.18.
TEST_P(CompareVersion, AgainstTheCurrentVersion) {
    ASSERT_EQ(UpdateService::currentVersion, QStringLiteral("1.0.18"));
    EXPECT_EQ(UpdateService::compareVersion(QString::fromUtf8(GetParam().offered)), GetParam().expected)
        << GetParam().offered;
}

INSTANTIATE_TEST_SUITE_P(Table, CompareVersion,
                         ::testing::Values(VersionCase{"1.0.19", 1}, VersionCase{"v1.0.18", 0},
                                           VersionCase{"V1.0.18", 0}, VersionCase{"1.0.18.1", 1},
                                           VersionCase{"1.0", -1}, VersionCase{"1.1.0-beta", 1},
                                           VersionCase{"1.0.19-rc1", 1}, VersionCase{"1.0.17", -1},
                                           VersionCase{"1.0.018", 0}, VersionCase{"1.0.18.0", 0},
                                           VersionCase{"beta", -1}, VersionCase{"", -1},
                                           VersionCase{"vv1.0.19", 1}, VersionCase{"2", 1},
                                           VersionCase{"1.0.99999999999999999999999", 1}));

// The two-argument form compares any pair. Missing parts are zero, a part with letters counts as
// zero ("1.a.2" equals "1.0.2"), and 1.9 comes before 1.10 because parts compare as numbers, not
// as text.
TEST(CompareVersionRules, MissingPartsCountAsZeroAndLettersAsNothing) {
    EXPECT_EQ(UpdateService::compareVersion(QStringLiteral("1.0"), QStringLiteral("1.0.0")), 0);
    EXPECT_EQ(UpdateService::compareVersion(QStringLiteral("1.a.2"), QStringLiteral("1.0.2")), 0);
    EXPECT_EQ(UpdateService::compareVersion(QStringLiteral("1.9"), QStringLiteral("1.10")), -1);
    EXPECT_EQ(UpdateService::compareVersion(QStringLiteral("10.0"), QStringLiteral("9.99")), 1);
}

// Wraps the platform object under "windows" next to an unrelated "other" key, which the manifest
// reader must ignore.
QByteArray manifestWith(const QString& windowsJson) {
    return (QStringLiteral("{\"other\":1,\"windows\":") + windowsJson + u'}').toUtf8();
}

// What the manifest gives, in one line: "none", "error: <message>", or the update's fields.
QString outcomeOf(const QByteArray& body) {
    // fromManifest returns an empty optional for "no update" and throws UpdateException for a bad
    // manifest. The two outcomes are kept apart here.
    try {
        const auto info = UpdateService::fromManifest(body);
        if (!info)
            return QStringLiteral("none");
        return QStringLiteral("%1 %2 %3 notes=%4")
            .arg(info->version, info->mandatory ? QStringLiteral("mandatory") : QStringLiteral("optional"),
                 info->url, info->notes);
    } catch (const UpdateException& e) {
        return QStringLiteral("error: ") + e.message();
    }
}

// The version and min are trimmed before use. When min is not newer than the current version the
// update is optional, and when it is newer it is mandatory. An empty or null min means optional.
// Values that are not strings are read as text, so an array of notes becomes compact JSON. The url
// is trimmed, and its scheme and host are lower-cased.
TEST(Manifest, RulesOfTheManifest) {
    const QString url = QStringLiteral("\"url\":\"https://dl.example.test/Karvi%20Setup.exe\"");
    const QString offered = QStringLiteral(" https://dl.example.test/Karvi%20Setup.exe notes=");
    // The order of checks matters. A version that is not newer, a missing version, or a "windows"
    // value that is not an object gives "none" before the url is looked at. Only a newer version
    // needs an http or https url, so "ftp" or "file" urls are errors only in that case. Empty
    // input, HTML, and arrays nested 300 deep are all invalid JSON.
    const QList<QPair<QByteArray, QString>> cases{
        {manifestWith(QStringLiteral("{\"version\":\" 1.0.19 \",") + url + u'}'),
         QStringLiteral("1.0.19 optional") + offered},
        // "min": not newer than this client is optional, newer is mandatory.
        {manifestWith(QStringLiteral("{\"version\":\"1.0.19\",\"min\":\"1.0.18\",") + url + u'}'),
         QStringLiteral("1.0.19 optional") + offered},
        {manifestWith(QStringLiteral("{\"version\":\"1.0.19\",\"min\":\" 1.0.19 \",") + url + u'}'),
         QStringLiteral("1.0.19 mandatory") + offered},
        {manifestWith(QStringLiteral("{\"version\":\"1.0.19\",\"min\":\"\",") + url + u'}'),
         QStringLiteral("1.0.19 optional") + offered},
        {manifestWith(QStringLiteral("{\"version\":\"1.0.19\",\"min\":null,") + url + u'}'),
         QStringLiteral("1.0.19 optional") + offered},
        // Values of any kind are read as text.
        {manifestWith(QStringLiteral("{\"version\":\"v2\",\"notes\":[1,\"a\"],") + url + u'}'),
         QStringLiteral("v2 optional") + offered + QStringLiteral("[1,\"a\"]")},
        {manifestWith(QStringLiteral("{\"version\":2,\"notes\":\"Fixes\",") + url + u'}'),
         QStringLiteral("2 optional") + offered + QStringLiteral("Fixes")},
        {manifestWith(QStringLiteral("{\"version\":\"1.0.19\",\"url\":\" HTTP://DL.Example.test/a.exe \"}")),
         QStringLiteral("1.0.19 optional http://dl.example.test/a.exe notes=")},
        // Nothing newer, or nothing for this platform: no update, whatever the url.
        {manifestWith(QStringLiteral("{\"version\":\"v1.0.18\",") + url + u'}'), QStringLiteral("none")},
        {manifestWith(QStringLiteral("{\"version\":\"1.0\",") + url + u'}'), QStringLiteral("none")},
        {manifestWith(QStringLiteral("{\"version\":\"1.0.17\",\"url\":\"ftp://x\"}")),
         QStringLiteral("none")},
        {manifestWith(QStringLiteral("{") + url + u'}'), QStringLiteral("none")},
        {manifestWith(QStringLiteral("[1]")), QStringLiteral("none")},
        {QByteArrayLiteral("{\"linux\":{}}"), QStringLiteral("none")},
        // A newer version without a usable download is a failure.
        {manifestWith(QStringLiteral("{\"version\":\"1.0.19\"}")),
         QStringLiteral("error: manifest download url invalid")},
        {manifestWith(QStringLiteral("{\"version\":\"1.0.19\",\"url\":\"  \"}")),
         QStringLiteral("error: manifest download url invalid")},
        {manifestWith(QStringLiteral("{\"version\":\"1.0.19\",\"url\":\"ftp://dl.example.test/a.exe\"}")),
         QStringLiteral("error: manifest download url invalid")},
        {manifestWith(QStringLiteral("{\"version\":\"1.0.19\",\"url\":\"file:///etc/passwd\"}")),
         QStringLiteral("error: manifest download url invalid")},
        {QByteArrayLiteral("[{\"windows\":{}}]"), QStringLiteral("error: manifest is not a JSON object")},
        {QByteArray(), QStringLiteral("error: manifest is not valid JSON")},
        {QByteArrayLiteral("<html>502</html>"), QStringLiteral("error: manifest is not valid JSON")},
        {QByteArray(300, '[') + QByteArray(300, ']'), QStringLiteral("error: manifest is not valid JSON")},
    };
    // The first 120 bytes of the body identify the failing case.
    for (const auto& [body, expected] : cases)
        EXPECT_EQ(outcomeOf(body), expected) << body.left(120).toStdString();
}

// A simulator per test, and a service pointed at it with short limits.
class UpdateCheck : public ::testing::Test {
protected:
    // Each test gets its own simulator. The service fetches the simulator's /version.json with
    // 2-second limits.
    void SetUp() override {
        ASSERT_TRUE(sim.started()) << sim.output().toStdString();
        UpdateService::Options options;
        options.manifestUrl = sim.origin() + QStringLiteral("/version.json");
        options.connectTimeout = std::chrono::milliseconds(2000);
        options.receiveTimeout = std::chrono::milliseconds(2000);
        service = std::make_shared<UpdateService>(options);
    }
    void scenario(const QByteArray& json) {
        ASSERT_FALSE(sim.control(QStringLiteral("/sim/update"), json).is_null());
    }
    int manifestRequests() { return update_test::requestsFor(sim, "/version.json"); }

    PanelSimulator sim;
    std::shared_ptr<UpdateService> service;
};

// The simulator's manifest points its url at its own /download/karvi-setup.exe. A min equal to the
// offered version makes the update mandatory. The request carries the same User-Agent as a
// download.
TEST_F(UpdateCheck, FetchReadsTheServersManifest) {
    scenario(R"({"version":"1.0.19","min":"1.0.19","notes":"Fixes"})");
    const auto info = runTask(service->fetch());
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->version, QStringLiteral("1.0.19"));
    EXPECT_TRUE(info->mandatory);
    EXPECT_EQ(info->notes, QStringLiteral("Fixes"));
    EXPECT_EQ(info->url, sim.origin() + QStringLiteral("/download/karvi-setup.exe"));
    const auto requests = sim.control(QStringLiteral("/sim/stats"))["requests"];
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]["user_agent"], "KarviClientForWindows/v1.0.18");

    scenario(R"({"version":"1.0.18"})");
    EXPECT_FALSE(runTask(service->fetch()).has_value());
}

// fetch throws with a message for an HTTP status, a manifest that is not an object, or a bad url.
// check catches all of these and returns an empty optional, so callers of check never see the
// exception.
TEST_F(UpdateCheck, FailuresThrowFromFetchAndGiveNoneFromCheck) {
    struct Case {
        const char* scenario;
        const char* message;
    };
    const QList<Case> cases{
        {R"({"version":"1.0.19","manifest_status":404})", "manifest HTTP 404"},
        {R"({"manifest_status":200,"manifest_body":"[1,2,3]"})", "manifest is not a JSON object"},
        {R"({"manifest_body":"","url":"ftp://127.0.0.1/setup.exe"})", "manifest download url invalid"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scenario);
        scenario(c.scenario);
        QString message;
        try {
            runTask(service->fetch());
        } catch (const UpdateException& e) {
            message = e.message();
        }
        EXPECT_EQ(message, QString::fromUtf8(c.message));
        EXPECT_FALSE(runTask(service->check()).has_value());
    }

    // A copy of the working options with only the url moved to a closed port. fetch then throws
    // TransportError, and check still returns nothing.
    UpdateService::Options unreachable = service->options();
    unreachable.manifestUrl =
        QStringLiteral("http://127.0.0.1:%1/version.json").arg(panel_test::closedPort());
    EXPECT_THROW(runTask(UpdateService(unreachable).fetch()), TransportError);
    EXPECT_FALSE(runTask(UpdateService(unreachable).check()).has_value());
}

// The prompt with recording hooks: toasts are collected, and a dialog stays open until the test
// closes it.
class Prompt : public UpdateCheck {
protected:
    void SetUp() override {
        UpdateCheck::SetUp();
        UpdatePrompt::Hooks hooks;
        // The dialog hook ignores the context and records what it is shown. It stays open until
        // the test cancels closer, which makes the check's lifetime visible to the test.
        hooks.dialog = [this](QPointer<QObject>, UpdateInfo info) { return dialog(std::move(info)); };
        hooks.toast = [this](QObject*, const QString& text) { toasts << text; };
        // The strings are picked each time the hook is called, so changing english between cases
        // switches the toast language.
        hooks.strings = [this]() -> const AppStrings& {
            return english ? AppStrings::en() : AppStrings::zh();
        };
        prompt = std::make_unique<UpdatePrompt>(service, std::move(hooks));
    }
    QCoro::Task<void> dialog(UpdateInfo info) {
        dialogs << info;
        // A local copy of the shared pointer keeps this dialog's token alive even after the test
        // replaces closer with a new one.
        auto closeSignal = closer;
        co_await qCoro(closeSignal.get(), &CancelToken::cancelled);
    }
    void closeDialog() { closer->cancel(); }

    bool english = true;
    QStringList toasts;
    QList<UpdateInfo> dialogs;
    std::shared_ptr<CancelToken> closer = std::make_shared<CancelToken>();
    std::unique_ptr<UpdatePrompt> prompt;
    // The context object passed to manual checks. It lives as long as the fixture.
    QObject screen;
};

// A manual check reports every failure with one toast in the chosen language. It reports "up to
// date" together with the current version, opens no dialog, and always clears checking.
// autoChecked stays false because only the automatic check sets it.
TEST_F(Prompt, ManualCheckShowsFailuresAndUpToDateInBothLanguages) {
    struct Case {
        const char* scenario;
        bool english;
        const char* toast;
    };
    const QList<Case> cases{
        {R"({"version":"1.0.19","url":"ftp://127.0.0.1/a.exe"})", true,
         "Update check failed, please try again later"},
        {R"({"manifest_body":"{\"windows\":{\"version\":\"1.0.19\"}}"})", false, "检查更新失败，请稍后再试"},
        {R"({"manifest_body":"","url":"","manifest_status":404})", true,
         "Update check failed, please try again later"},
        {R"({"manifest_status":200,"manifest_body":"[]"})", false, "检查更新失败，请稍后再试"},
        {R"({"manifest_body":"","version":"1.0.18"})", true, "You are up to date (v1.0.18)"},
        {R"({"version":"1.0"})", false, "已是最新版本 (v1.0.18)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scenario);
        scenario(c.scenario);
        english = c.english;
        toasts.clear();
        runTask(prompt->manualCheck(&screen));
        EXPECT_EQ(toasts, QStringList{QString::fromUtf8(c.toast)});
        EXPECT_FALSE(prompt->checking);
    }
    EXPECT_TRUE(dialogs.isEmpty());
    EXPECT_FALSE(prompt->autoChecked);
}

TEST_F(Prompt, AutomaticCheckIsSilentOnFailureAndRunsOnce) {
    scenario(R"({"version":"1.0.19","url":"ftp://127.0.0.1/a.exe"})");
    int asked = 0;
    // The context callback is called only when there is an update to show. A failed check leaves
    // asked at 0, still sets autoChecked and shows no toast.
    runTask(prompt->autoCheck([&] {
        ++asked;
        return &screen;
    }));
    EXPECT_TRUE(toasts.isEmpty());
    EXPECT_TRUE(dialogs.isEmpty());
    EXPECT_EQ(asked, 0);
    EXPECT_TRUE(prompt->autoChecked);
    EXPECT_FALSE(prompt->checking);

    // A good manifest now: the automatic check has had its turn.
    scenario(R"({"url":""})");
    // A second automatic check does nothing at all, so the manifest was requested only once.
    runTask(prompt->autoCheck([&] { return &screen; }));
    EXPECT_TRUE(dialogs.isEmpty());
    EXPECT_EQ(manifestRequests(), 1);
}

TEST_F(Prompt, AutomaticCheckWithoutAContextOpensNothing) {
    scenario(R"({"version":"1.0.19"})");
    // A context callback that returns null means there is no screen to show on. The newer version
    // then opens no dialog and gives no toast, and checking is cleared again.
    runTask(prompt->autoCheck([] { return nullptr; }));
    EXPECT_TRUE(dialogs.isEmpty());
    EXPECT_TRUE(toasts.isEmpty());
    EXPECT_FALSE(prompt->checking);
}

TEST_F(Prompt, ChecksNeverOverlapWhileADialogIsOpen) {
    scenario(R"({"version":"1.0.19","min":"1.0.19"})");
    QString autoOutcome;
    // The automatic check is still running while its mandatory dialog is open, and checking stays
    // true for that whole time.
    auto automatic = test_support::inBackground(prompt->autoCheck([&] { return &screen; }), &autoOutcome,
                                                QStringLiteral("closed"));
    ASSERT_TRUE(waitUntil([&] { return !dialogs.isEmpty(); }));
    EXPECT_TRUE(dialogs[0].mandatory);
    EXPECT_TRUE(prompt->checking);

    // "Check for updates" while the automatic check's dialog is open does nothing.
    runTask(prompt->manualCheck(&screen));
    EXPECT_EQ(dialogs.size(), 1);
    EXPECT_TRUE(toasts.isEmpty());
    EXPECT_EQ(manifestRequests(), 1);

    closeDialog();
    ASSERT_TRUE(waitUntil([&] { return autoOutcome == QStringLiteral("closed"); }));
    EXPECT_FALSE(prompt->checking);

    // Afterwards the manual check opens a dialog of its own.
    closer = std::make_shared<CancelToken>();
    QString manualOutcome;
    auto manual =
        test_support::inBackground(prompt->manualCheck(&screen), &manualOutcome, QStringLiteral("closed"));
    ASSERT_TRUE(waitUntil([&] { return dialogs.size() == 2; }));
    closeDialog();
    ASSERT_TRUE(waitUntil([&] { return manualOutcome == QStringLiteral("closed"); }));
    EXPECT_FALSE(prompt->checking);
}

TEST_F(Prompt, ManualCheckOfAScreenThatWentAwayShowsNothing) {
    scenario(R"({"version":"1.0.19"})");
    // The screen is destroyed right after the check starts. The dialog hook receives a QPointer,
    // and the check ends with no dialog and no toast once its screen is gone.
    auto gone = std::make_unique<QObject>();
    QString outcome;
    auto check =
        test_support::inBackground(prompt->manualCheck(gone.get()), &outcome, QStringLiteral("done"));
    gone.reset();
    ASSERT_TRUE(waitUntil([&] { return outcome == QStringLiteral("done"); }));
    EXPECT_TRUE(dialogs.isEmpty());
    EXPECT_TRUE(toasts.isEmpty());
    EXPECT_FALSE(prompt->checking);
}

} // namespace
