/*
 * Tests how the application controller loads, normalises, saves and announces its settings file,
 * using a temporary data directory. Each test builds a controller through the fixture with a fake
 * process runner and a fake system proxy. It writes settings.json or leaves it out, runs init()
 * through runTask, and then checks settings() and, after a save, the bytes on disk. Broken,
 * cut-off, overly nested or mistyped files must still leave the controller ready with defaults. A
 * change made through the controller must notify listeners before the file is written, and a
 * failed write is reported by a signal rather than thrown.
 */
#include <QSignalSpy>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "controller_access.h"
#include "fake_process_runner.h"
#include "fake_system_proxy.h"
#include "panel/panel_api.h"
#include "platform/errors.h"
#include "platform/json_reader.h"
#include "run_task.h"
#include "state/app_controller.h"
#include "temp_data_dir.h"

using test_support::runTask;

namespace {

// Owns one temporary data directory per test. Every helper points a new controller at it, so
// calling loaded() several times in one test overwrites the same settings.json before each load.
class SettingsTest : public ::testing::Test {
protected:
    // Binds the controller to the fixture's own directory; tests that need an isolated file pass
    // the path of another TempDataDir instead.
    std::unique_ptr<AppController> makeController() { return makeController(dir.path()); }
    std::unique_ptr<AppController> makeController(const QString& path) {
        AppControllerDeps deps;
        deps.processRunner = std::make_shared<FakeProcessRunner>();
        // The lambda captures the path by value, so it does not depend on the caller's QString
        // living as long as the controller.
        deps.locateDataDir = [path] { return path; };
        deps.systemProxy = std::make_shared<FakeSystemProxy>(); // never the desktop's own
        return std::make_unique<AppController>(std::move(deps));
    }

    // A controller that has loaded `content` as its settings file.
    std::unique_ptr<AppController> loaded(const QByteArray& content) {
        // The file must be written before the controller is built and initialised, since init() is
        // where it is read.
        dir.write(QStringLiteral("settings.json"), content);
        auto c = makeController();
        // Waits on init() through runTask, so the returned controller already holds what the file
        // gave.
        runTask(c->init());
        return c;
    }

    // Reads the bytes now on disk with key order kept, so tests can compare single keys or whole
    // dumps in file order; parsing throws if the file is not valid JSON.
    nlohmann::ordered_json writtenFile() const {
        return nlohmann::ordered_json::parse(dir.read(QStringLiteral("settings.json")).toStdString());
    }

    // Each TEST_F gets a new fixture instance and therefore an empty directory of its own.
    TempDataDir dir;
};

// With no settings.json at all, init still finishes and every field takes its default. The
// controller port 9689 differs from the default mixed port 7689, and the port checks below refuse
// 9689 for that reason.
TEST_F(SettingsTest, MissingFileGivesDefaults) {
    auto c = makeController();
    runTask(c->init());
    EXPECT_TRUE(c->ready());
    EXPECT_EQ(c->settings().locale, QStringLiteral("zh"));
    EXPECT_EQ(c->settings().mode, ProxyMode::rule);
    EXPECT_EQ(c->settings().mixedPort, 7689);
    EXPECT_TRUE(c->settings().lanBypass);
    EXPECT_FALSE(c->settings().allowLan);
    EXPECT_FALSE(c->settings().tun);
    EXPECT_FALSE(c->settings().node.has_value());
    EXPECT_FALSE(c->settings().hotkey.has_value());
    EXPECT_EQ(c->settings().appMode, QStringLiteral("off"));
    EXPECT_EQ(c->mainGroup(), QStringLiteral("GLOBAL"));
    EXPECT_EQ(c->controllerPort(), 9689);
    EXPECT_EQ(c->state(), VpnState::disconnected);
    EXPECT_FALSE(c->session().has_value());
    EXPECT_EQ(c->dataDir(), dir.path());
}

// Each case gets its own directory and controller, so one bad file cannot affect the next.
TEST_F(SettingsTest, UnreadableFilesGiveDefaultsAndChinese) {
    const QByteArray cases[] = {
        "this is not json", "", "[\"locale\", \"en\"]", "\"en\"", "null", "\xff\xfe{}",
    };
    for (const auto& content : cases) {
        SCOPED_TRACE(content.toStdString());
        TempDataDir fresh;
        fresh.write(QStringLiteral("settings.json"), content);
        AppControllerDeps deps;
        const QString path = fresh.path();
        deps.locateDataDir = [path] { return path; };
        deps.systemProxy = std::make_shared<FakeSystemProxy>(); // never the desktop's own
        AppController c(std::move(deps));
        // Setting en before init means a result of zh shows that an unreadable file resets the
        // locale, rather than leaving the in-memory value alone.
        probe(c).settings().locale = QStringLiteral("en");
        runTask(c.init());
        EXPECT_EQ(c.settings().locale, QStringLiteral("zh"));
        EXPECT_EQ(c.settings().mixedPort, 7689);
        EXPECT_EQ(c.settings().mode, ProxyMode::rule);
        EXPECT_TRUE(c.ready());
    }
}

// A cut-off file keeps the members completed before the cut: mode, tun and mixedPort are taken,
// and the half-written bypass array is dropped. Locale still comes back as zh, even though its
// member was complete.
TEST_F(SettingsTest, FileCutOffPartWayKeepsWhatWasReadAndFallsBackToChinese) {
    auto c = loaded(
        R"({"locale":"en","mode":"global","tun":true,"mixedPort":8000,"bypass":["10.0.0.0/8","corp.exa)");
    EXPECT_EQ(c->settings().mode, ProxyMode::global);
    EXPECT_TRUE(c->settings().tun);
    EXPECT_EQ(c->settings().mixedPort, 8000);
    EXPECT_TRUE(c->settings().bypass.isEmpty()); // the member that was cut off is not taken half-way
    EXPECT_EQ(c->settings().locale, QStringLiteral("zh"));
}

TEST_F(SettingsTest, ACutOffRepeatOfAKeyKeepsTheEarlierCompleteValue) {
    // The file breaks off inside a later member that repeats an earlier key: the earlier, complete
    // value is what the user last saw working, not the half-written one.
    auto c = loaded(R"({"mode":"global","bypass":["10.0.0.0/8"],"groups":{"Proxy":"HK"},"mixedPort":8000,)"
                    R"("mode":{"x":1},"groups":{"Proxy":"JP","Media":"US"},"mixedPort":80)");
    EXPECT_EQ(c->settings().mode, ProxyMode::rule); // a complete repeat still wins, as in any JSON reader
    EXPECT_EQ(c->settings().groupSelections,
              (QMap<QString, QString>{{QStringLiteral("Proxy"), QStringLiteral("JP")},
                                      {QStringLiteral("Media"), QStringLiteral("US")}}));
    EXPECT_EQ(c->settings().mixedPort, 8000); // "80" may be the start of "8000" cut off
    EXPECT_EQ(c->settings().locale, QStringLiteral("zh"));

    // Each case breaks off inside a repeat of a key that already had a complete value. tun, set
    // before the cut, must survive every time, and check verifies that the earlier value of the
    // repeated key is kept.
    const struct {
        const char* file;
        void (*check)(const AppController&);
    } cases[] = {
        {R"({"mode":"global","tun":true,"mode":{"x":)",
         [](const AppController& cut) { EXPECT_EQ(cut.settings().mode, ProxyMode::global); }},
        {R"({"mode":"global","tun":true,"mode":"dir)",
         [](const AppController& cut) { EXPECT_EQ(cut.settings().mode, ProxyMode::global); }},
        {R"({"bypass":["10.0.0.0/8"],"tun":true,"bypass":["192.168.0.0/16","corp.exa)",
         [](const AppController& cut) {
             EXPECT_EQ(cut.settings().bypass, QStringList{QStringLiteral("10.0.0.0/8")});
         }},
        {R"({"groups":{"Proxy":"HK"},"tun":true,"groups":{"Proxy":"JP","Media":)",
         [](const AppController& cut) {
             EXPECT_EQ(cut.settings().groupSelections,
                       (QMap<QString, QString>{{QStringLiteral("Proxy"), QStringLiteral("HK")}}));
         }},
        {R"({"mixedPort":8000,"tun":true,"mixedPort":80)",
         [](const AppController& cut) { EXPECT_EQ(cut.settings().mixedPort, 8000); }},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.file);
        auto cut = loaded(item.file);
        EXPECT_TRUE(cut->settings().tun);
        item.check(*cut);
    }
}

// `depth` arrays nested in each other: "[[[...]]]".
QByteArray nested(int depth) {
    // The result is 2 * depth bytes, so nested(20000) is the 40 KB case.
    return QByteArray(depth, '[') + QByteArray(depth, ']');
}

TEST_F(SettingsTest, StartUpWithDeeplyNestedFilesUsesTheDefaults) {
    // 20,000 levels (40 KB) overflow a recursive reader on Windows' 1 MB main-thread stack; 500,000
    // overflow it on any stack. Just past the limit is unreadable as well.
    const QByteArray deep = nested(20000);
    const QByteArray deeper = nested(500000);
    // One level past JsonReader::maxDepth is already refused, so it is the depth limit that
    // rejects the file, not stack exhaustion alone.
    const QByteArray pastLimit = nested(JsonReader::maxDepth + 1);
    const QByteArray rule = R"({"type":"DOMAIN","payload":"a.example","target":"DIRECT"})";
    const QByteArray landing = R"({"name":"mine","rawYaml":"type: ss"})";
    // Each entry names the file it replaces. The deep value comes after valid members, so a reader
    // that accepted the prefix would leak locale en, mode global, or the first rule or landing
    // node into the result.
    const std::pair<const char*, QByteArray> files[] = {
        {"settings.json", R"({"locale":"en","mode":"global","groups":{"a":)" + deep + "}}"},
        {"settings.json", R"({"locale":"en","mode":"global","hotkey":{"ctrl":true,"key":)" + deeper + "}}"},
        {"settings.json", R"({"locale":"en","mode":"global","appsExclude":[)" + deeper + "]}"},
        {"settings.json", R"({"locale":"en","mode":"global","bypass":)" + pastLimit + "}"},
        {"settings.json", R"({"locale":"en","mode":"global","x":)" + QByteArray(500000, '[')}, // cut off
        {"settings.json", deeper},
        {"custom_rules.json", "[" + rule + R"(,{"type":"DOMAIN","payload":"b","target":)" + deeper + "}]"},
        {"custom_rules.json", "[" + rule + "," + pastLimit + "]"},
        {"landing_nodes.json", "[" + landing + R"(,{"name":"x","rawYaml":"y","relay":)" + deep + "}]"},
        {"landing_nodes.json", "[" + landing + "," + pastLimit + "]"},
    };
    for (const auto& [name, content] : files) {
        SCOPED_TRACE(std::string(name) + " of " + std::to_string(content.size()) + " bytes");
        TempDataDir fresh;
        fresh.write(QString::fromLatin1(name), content);
        auto c = makeController(fresh.path());
        runTask(c->init());
        EXPECT_TRUE(c->ready());
        // Unlike the cut-off files above, even the cut-off deep case leaves mode at rule: nesting
        // that is too deep discards the whole file rather than keeping its prefix.
        EXPECT_EQ(c->settings().locale, QStringLiteral("zh"));
        EXPECT_EQ(c->settings().mode, ProxyMode::rule);
        EXPECT_TRUE(c->settings().groupSelections.isEmpty());
        EXPECT_TRUE(c->settings().appsExclude.isEmpty());
        EXPECT_FALSE(c->settings().hotkey.has_value());
        EXPECT_TRUE(c->customRules().isEmpty());
        EXPECT_TRUE(c->landingNodes().isEmpty());
    }
}

// Only locale and stats hold the right kind of value, and stats feeds statsEnabled. appMode is a
// string but not a known mode, and every other key has the wrong JSON type, so each of those keeps
// its default.
TEST_F(SettingsTest, ValuesOfTheWrongKindKeepTheirDefaults) {
    auto c = loaded(R"({"locale":"en","mode":7,"tun":"true","allowLan":1,"stats":true,"mixedPort":"8000",
        "bypass":"10.0.0.0/8","groups":["a"],"node":5,"apiZoneAt":"12","appMode":"everything","hotkey":"Ctrl+K"})");
    EXPECT_EQ(c->settings().locale, QStringLiteral("en"));
    EXPECT_EQ(c->settings().mode, ProxyMode::rule);
    EXPECT_FALSE(c->settings().tun);
    EXPECT_FALSE(c->settings().allowLan);
    EXPECT_TRUE(c->settings().statsEnabled);
    EXPECT_EQ(c->settings().mixedPort, 7689);
    EXPECT_TRUE(c->settings().bypass.isEmpty());
    EXPECT_TRUE(c->settings().groupSelections.isEmpty());
    EXPECT_FALSE(c->settings().node.has_value());
    EXPECT_EQ(c->settings().apiZoneAt, 0);
    EXPECT_EQ(c->settings().appMode, QStringLiteral("off"));
    EXPECT_FALSE(c->settings().hotkey.has_value());
}

// The nodes page's order: files written before it existed, and values this version does not know,
// keep the subscription's order.
TEST_F(SettingsTest, NodesSortReadsKnownOrdersElseTheSubscriptionsOrder) {
    // A missing key, an unknown word, wrong case, a number and null all fall back to order, so
    // matching is exact and case-sensitive.
    const std::pair<const char*, NodeSort> cases[] = {
        {"{}", NodeSort::order},
        {R"({"nodesSort":"name"})", NodeSort::name},
        {R"({"nodesSort":"delay"})", NodeSort::delay},
        {R"({"nodesSort":"order"})", NodeSort::order},
        {R"({"nodesSort":"speed"})", NodeSort::order},
        {R"({"nodesSort":"Name"})", NodeSort::order},
        {R"({"nodesSort":2})", NodeSort::order},
        {R"({"nodesSort":null})", NodeSort::order},
    };
    for (const auto& [file, sort] : cases) {
        SCOPED_TRACE(file);
        EXPECT_EQ(loaded(file)->settings().nodesSort, sort);
    }
}

// Accepted ports run from 1024 to 65535, except 9689, the controller port. A fraction, a negative
// number and a 20-digit number are refused rather than cut down, and each loads as 7689.
TEST_F(SettingsTest, MixedPortOutsideTheAllowedRangeLoadsAsDefault) {
    const std::pair<const char*, int> cases[] = {
        {"9689", 7689},   {"80", 7689},    {"70000", 7689},
        {"1023", 7689},   {"1024", 1024},  {"65535", 65535},
        {"7890.5", 7689}, {"-8000", 7689}, {"18446744073709551615", 7689},
        {"8080", 8080},
    };
    for (const auto& [value, expected] : cases) {
        SCOPED_TRACE(value);
        TempDataDir fresh;
        fresh.write(QStringLiteral("settings.json"), QByteArray("{\"mixedPort\":") + value + "}");
        AppControllerDeps deps;
        const QString path = fresh.path();
        deps.locateDataDir = [path] { return path; };
        deps.systemProxy = std::make_shared<FakeSystemProxy>(); // never the desktop's own
        AppController c(std::move(deps));
        runTask(c.init());
        EXPECT_EQ(c.settings().mixedPort, expected);
    }
}

// Only a JSON boolean false turns the bypass off; 0, the string "false" and null all leave the
// default true.
TEST_F(SettingsTest, OnlyTheLiteralFalseSwitchesLanBypassOff) {
    EXPECT_TRUE(loaded("{}")->settings().lanBypass);
    EXPECT_TRUE(loaded(R"({"lanBypass":0})")->settings().lanBypass);
    EXPECT_TRUE(loaded(R"({"lanBypass":"false"})")->settings().lanBypass);
    EXPECT_TRUE(loaded(R"({"lanBypass":null})")->settings().lanBypass);
    EXPECT_FALSE(loaded(R"({"lanBypass":false})")->settings().lanBypass);
}

// Matching is exact, so upper-case EN is treated like an unknown locale.
TEST_F(SettingsTest, UnknownLocaleKeepsChinese) {
    EXPECT_EQ(loaded(R"({"locale":"fr"})")->settings().locale, QStringLiteral("zh"));
    EXPECT_EQ(loaded(R"({"locale":"EN"})")->settings().locale, QStringLiteral("zh"));
    EXPECT_EQ(loaded(R"({"locale":"en"})")->settings().locale, QStringLiteral("en"));
}

// With appMode include, the old apps list goes into appsInclude only. Saving drops the apps key
// and writes both new arrays, including the empty one.
TEST_F(SettingsTest, LegacyAppsListIsMigratedAndSavedInTheNewForm) {
    auto c = loaded(R"({"appMode":"include","apps":["chrome.exe"]})");
    EXPECT_EQ(c->settings().appMode, QStringLiteral("include"));
    EXPECT_TRUE(c->settings().appsExclude.isEmpty());
    EXPECT_EQ(c->settings().appsInclude, QSet<QString>{QStringLiteral("chrome.exe")});

    runTask(probe(c).saveSettings());
    const auto saved = writtenFile();
    EXPECT_FALSE(saved.contains("apps"));
    EXPECT_EQ(saved["appsExclude"], nlohmann::ordered_json::array());
    EXPECT_EQ(saved["appsInclude"], nlohmann::ordered_json::array({"chrome.exe"}));
}

// appLists takes the parsed file and the app mode and returns the pair (exclude set, include set).
// The old list fills the set that the mode names, or both sets when the mode is off.
TEST(AppListsFromSettings, MigratesByAppMode) {
    using nlohmann::ordered_json;
    const QSet<QString> apps{QStringLiteral("a.exe"), QStringLiteral("b.exe")};
    const auto legacy = ordered_json::parse(R"({"apps":["a.exe","b.exe"]})");
    EXPECT_EQ(Settings::appLists(legacy, QStringLiteral("include")), std::make_pair(QSet<QString>(), apps));
    EXPECT_EQ(Settings::appLists(legacy, QStringLiteral("exclude")), std::make_pair(apps, QSet<QString>()));
    EXPECT_EQ(Settings::appLists(legacy, QStringLiteral("off")), std::make_pair(apps, apps));

    // New keys win over the legacy list; a missing set is empty.
    const auto both = ordered_json::parse(R"({"apps":["a.exe"],"appsInclude":["c.exe"]})");
    // Because appsInclude is present, the old apps list is ignored entirely, even for the exclude
    // set, which has no new key.
    EXPECT_EQ(Settings::appLists(both, QStringLiteral("off")),
              std::make_pair(QSet<QString>(), QSet<QString>{QStringLiteral("c.exe")}));
    EXPECT_EQ(Settings::appLists(ordered_json::object(), QStringLiteral("off")),
              std::make_pair(QSet<QString>(), QSet<QString>()));
}

// An empty node name reads as no selection, and saving writes the key back as an empty string
// rather than leaving it out.
TEST_F(SettingsTest, EmptyNodeMeansAutomaticAndIsWrittenBackEmpty) {
    auto c = loaded(R"({"node":""})");
    EXPECT_FALSE(c->settings().node.has_value());
    runTask(probe(c).saveSettings());
    EXPECT_EQ(writtenFile()["node"], "");
}

// Compares exact bytes: compact output with no spaces, keys in a fixed order, fakeIp left out for
// the built-in range, and hotkey left out when unset.
TEST_F(SettingsTest, SavedFileHasTheKeysInOrderAndLeavesOutDefaultRangeAndMissingHotkey) {
    auto c = makeController();
    runTask(c->init());
    runTask(probe(c).saveSettings());
    EXPECT_EQ(dir.read(QStringLiteral("settings.json")),
              QByteArray(R"({"locale":"zh","mode":"rule","tun":false,"tags":false,"appMode":"off",)"
                         R"("appsExclude":[],"appsInclude":[],"mixedPort":7689,"lanBypass":true,)"
                         R"("allowLan":false,"stats":false,"bypass":[],"node":"","groups":{},)"
                         R"("apiZoneHost":"","apiZoneAt":0,"nodesSort":"order"})"));
}

// The input already has every key in saved order, so after a load and save the dump must match it
// exactly, apart from the groups object.
TEST_F(SettingsTest, EveryFieldRoundTrips) {
    const QByteArray file =
        R"({"locale":"en","mode":"direct","tun":true,"tags":true,"appMode":"exclude",)"
        R"("appsExclude":["a.exe"],"appsInclude":["b.exe"],"mixedPort":8123,"lanBypass":false,)"
        R"("allowLan":true,"stats":true,"fakeIp":"198.19.0.1/16","bypass":["10.0.0.0/8","corp.example"],)"
        R"("node":"香港 01 🇭🇰","groups":{"Streaming":"日本 02","Proxy":"DIRECT"},)"
        R"("hotkey":{"key":"K","ctrl":true,"alt":false,"shift":true,"win":false},)"
        R"("apiZoneHost":"zone.example:8443","apiZoneAt":1760000000000,"nodesSort":"delay"})";
    auto c = loaded(file);
    EXPECT_EQ(c->settings().mode, ProxyMode::direct);
    EXPECT_EQ(c->settings().node, QStringLiteral("香港 01 🇭🇰"));
    EXPECT_EQ(c->settings().fakeIp, QStringLiteral("198.19.0.1/16"));
    // ctrl and shift are true and alt and win are false, so the label names only the two pressed
    // modifiers before the key.
    EXPECT_EQ(c->settings().hotkey->label(), QStringLiteral("Ctrl + Shift + K"));
    runTask(probe(c).saveSettings());
    // Group selections are written in the order the controller keeps them (by name).
    auto expected = nlohmann::ordered_json::parse(file.toStdString());
    // The input lists Streaming before Proxy; building this object with Proxy first makes the
    // expected dump match the sorted output.
    auto groups = nlohmann::ordered_json::object();
    groups["Proxy"] = "DIRECT";
    groups["Streaming"] = "日本 02";
    expected["groups"] = groups;
    EXPECT_EQ(writtenFile().dump(), expected.dump());
}

TEST_F(SettingsTest, ValuesAreNormalisedOnLoad) {
    auto c = loaded(
        R"({"fakeIp":" 198.18.0.0/16 ","bypass":["10.1.2.3/8","*.Corp.Example.","not a host!","10.0.0.0/8",)"
        R"("172.016.0.0/12","fe80::1 /64"],)"
        R"("groups":{"g":1},"hotkey":{"key":"k","ctrl":true}})");
    EXPECT_EQ(c->settings().fakeIp, QString()); // the built-in range is stored as empty
    EXPECT_EQ(c->settings().bypass,
              (QStringList{QStringLiteral("10.0.0.0/8"), QStringLiteral("corp.example")}));
    EXPECT_EQ(c->settings().groupSelections.value(QStringLiteral("g")), QStringLiteral("1"));
    ASSERT_TRUE(c->settings().hotkey.has_value());
    EXPECT_EQ(c->settings().hotkey->key, QStringLiteral("K"));

    runTask(probe(c).saveSettings());
    const auto saved = writtenFile();
    EXPECT_FALSE(saved.contains("fakeIp"));
    EXPECT_TRUE(saved.contains("hotkey"));
    EXPECT_EQ(loaded(R"({"fakeIp":"10.0.0.0/16"})")->settings().fakeIp, QString());
}

// switchLocale toggles between zh and en and saves every time. The changed signal fires before the
// write, so the listener sees the file as it was before.
TEST_F(SettingsTest, SwitchingLanguageTwiceReturnsToTheStartAndWritesTwice) {
    auto c = makeController();
    runTask(c->init());
    QStringList seenOnNotify;
    QObject::connect(c.get(), &AppController::changed, [&] {
        // Notified before the file is written: the file still holds the previous language.
        seenOnNotify << QString::fromUtf8(dir.read(QStringLiteral("settings.json")));
    });

    runTask(c->switchLocale());
    EXPECT_EQ(c->settings().locale, QStringLiteral("en"));
    EXPECT_EQ(writtenFile()["locale"], "en");
    runTask(c->switchLocale());
    EXPECT_EQ(c->settings().locale, QStringLiteral("zh"));
    EXPECT_EQ(writtenFile()["locale"], "zh");

    ASSERT_EQ(seenOnNotify.size(), 2);
    EXPECT_TRUE(seenOnNotify[0].isEmpty());                                     // before the first write
    EXPECT_TRUE(seenOnNotify[1].contains(QStringLiteral("\"locale\":\"en\""))); // first write happened
}

// PanelApi::language() is static and follows whichever controller last loaded or switched the
// locale: en gives en-US and zh gives zh-CN.
TEST_F(SettingsTest, PanelLanguageFollowsTheUiLanguage) {
    auto c = loaded(R"({"locale":"en"})");
    EXPECT_EQ(PanelApi::language(), QStringLiteral("en-US"));
    runTask(c->switchLocale());
    EXPECT_EQ(PanelApi::language(), QStringLiteral("zh-CN"));
}

// parseMixedPortInput trims the text and returns 7689 for blank input and the port for a valid
// number. It returns nullopt for anything else: out of range, 9689, text, inner spaces, or too
// many digits for an int.
TEST(MixedPortInput, ParsesTrimmedTextWithTheSameRangeCheck) {
    const std::pair<const char*, std::optional<int>> cases[] = {
        {"", 7689},
        {"   ", 7689},
        {" 8080 ", 8080},
        {"1024", 1024},
        {"65535", 65535},
        {"1023", std::nullopt},
        {"65536", std::nullopt},
        {"9689", std::nullopt},
        {"abc", std::nullopt},
        {"80 80", std::nullopt},
        {"99999999999999999999", std::nullopt},
    };
    for (const auto& [input, expected] : cases) {
        SCOPED_TRACE(input);
        EXPECT_EQ(AppController::parseMixedPortInput(QString::fromUtf8(input)), expected);
    }
}

// A refused port throws FormatException with the message in the current UI language and leaves the
// stored port unchanged. An accepted port notifies once, saves, and returns whether a reconnect is
// needed.
TEST_F(SettingsTest, SetMixedPortRefusesWithAMessageInTheUiLanguage) {
    auto c = makeController();
    runTask(c->init());
    for (int port : {80, 9689, 70000}) {
        try {
            runTask(c->setMixedPort(port));
            ADD_FAILURE() << "port " << port << " was accepted";
        } catch (const FormatException& e) {
            EXPECT_EQ(e.message(),
                      QStringLiteral("端口无效：请填 1024–65535 之间的数字（9689 由本应用自用）"));
        }
    }
    runTask(c->switchLocale());
    try {
        runTask(c->setMixedPort(80));
        ADD_FAILURE() << "port 80 was accepted";
    } catch (const FormatException& e) {
        EXPECT_EQ(e.message(), QStringLiteral("Invalid port: enter a number from 1024 to 65535 other than "
                                              "9689, which the app uses"));
    }
    EXPECT_EQ(c->settings().mixedPort, 7689);

    QSignalSpy spy(c.get(), &AppController::changed);
    EXPECT_FALSE(runTask(c->setMixedPort(8080))); // not connected: nothing to reconnect
    EXPECT_EQ(spy.count(), 1);
    EXPECT_EQ(c->settings().mixedPort, 8080);
    EXPECT_EQ(writtenFile()["mixedPort"], 8080);

    // Forcing the state to connected makes the next accepted port report that a reconnect is
    // needed.
    probe(c).state() = VpnState::connected;
    EXPECT_TRUE(runTask(c->setMixedPort(8081)));
}

// Changing only allowLan raises the settings part alone. Each listener whose mask includes
// settings hears it once, and settingsChanged fires while listsChanged does not.
TEST_F(SettingsTest, ASettingChangeNotifiesTheSettingsPartOnly) {
    auto c = makeController();
    runTask(c->init());
    QStringList heard;
    QObject scope;
    // Passes scope as the context of each listener; scope is declared after heard, so it is
    // destroyed first.
    const auto listen = [&](ControllerChanges parts, const char* name) {
        c->whenChanged(parts, &scope, [&heard, name] { heard << QString::fromLatin1(name); });
    };
    listen(ControllerChange::settings, "settings");
    listen(ControllerChange::lists, "lists");
    listen(ControllerChange::connection | ControllerChange::account, "connection+account");
    listen(ControllerChange::lists | ControllerChange::settings, "lists+settings");
    QSignalSpy settingsSignal(c.get(), &AppController::settingsChanged);
    QSignalSpy listsSignal(c.get(), &AppController::listsChanged);

    Settings next = c->settings();
    next.allowLan = true;
    EXPECT_FALSE(runTask(c->applySettings(next)));
    EXPECT_EQ(heard, (QStringList{QStringLiteral("settings"), QStringLiteral("lists+settings")}));
    EXPECT_EQ(settingsSignal.count(), 1);
    EXPECT_EQ(listsSignal.count(), 0);
    EXPECT_EQ(writtenFile()["allowLan"], true);

    // A notification that names nothing may have changed anything: every view refreshes, once.
    heard.clear();
    c->notifyListeners();
    // All four listeners fire exactly once, including the two whose masks both contain settings.
    EXPECT_EQ(heard.size(), 4);
    EXPECT_EQ(listsSignal.count(), 1);
}

// Once init has run, the data directory is fixed: another setDataDir throws std::logic_error and
// the first path stays.
TEST_F(SettingsTest, DataDirectoryIsSetOnce) {
    auto c = makeController();
    runTask(c->init());
    EXPECT_THROW(probe(c).setDataDir(QStringLiteral("/elsewhere")), std::logic_error);
    EXPECT_EQ(c->dataDir(), dir.path());
}

// A failed write neither throws nor rolls back. The in-memory change stays, and settingsNotSaved
// fires once per failed save, carrying the system's error text.
TEST_F(SettingsTest, FailedWriteKeepsStateAndIsReportedOncePerSave) {
    auto c = makeController();
    runTask(c->init());
    QSignalSpy notSaved(c.get(), &AppController::settingsNotSaved);
    runTask(c->switchLocale());
    EXPECT_EQ(notSaved.count(), 0); // a write that works says nothing

    // A directory where the file should be makes every write fail.
    QFile::remove(dir.path() + QStringLiteral("/settings.json"));
    QDir(dir.path()).mkdir(QStringLiteral("settings.json"));
    EXPECT_NO_THROW(runTask(c->switchLocale()));
    EXPECT_EQ(c->settings().locale, QStringLiteral("zh"));
    ASSERT_EQ(notSaved.count(), 1);
    EXPECT_FALSE(notSaved.at(0).at(0).toString().isEmpty()); // the system's reason
    // setMode also saves, so it fails again and adds a second report while still applying the
    // mode.
    runTask(c->setMode(ProxyMode::global));
    EXPECT_EQ(c->settings().mode, ProxyMode::global);
    EXPECT_EQ(notSaved.count(), 2);
}

} // namespace
