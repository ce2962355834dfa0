// The lists kept beside the cached subscription ("profile-lists.json"): what a start-up shows
// without reading the whole subscription, and never when they were made from another copy of it.
#include <QFile>
#include <gtest/gtest.h>

#include "controller_access.h"
#include "fake_process_runner.h"
#include "fake_system_proxy.h"
#include "profile/profile_patcher.h"
#include "run_task.h"
#include "state/app_controller.h"
#include "state/profile_lists.h"
#include "temp_data_dir.h"

using test_support::runTask;
using test_support::waitUntil;

namespace {

// This is the cached subscription's file name in the data directory; tests write it, replace it or
// remove it to set up each start.
const QString profileName = QStringLiteral("profile.yaml");

// A missing fixture fails the test through EXPECT_TRUE, but the test goes on with whatever readAll
// returns.
QByteArray stateFixture(const char* name) {
    QFile file(QStringLiteral(KARVI_FIXTURES_DIR "/state/") + QString::fromLatin1(name));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name;
    return file.readAll();
}

// Each landing node gets the same local ss YAML. Position defaults to "end" and after to empty, so
// only tests that place a node between others pass the last two arguments.
LandingNode landing(const QString& name, const QString& relay,
                    const QString& position = QStringLiteral("end"), const QString& after = QString()) {
    LandingNode node;
    node.name = name;
    node.rawYaml = QStringLiteral("type: ss\nserver: 127.0.0.1\nport: 9\ncipher: aes-128-gcm\npassword: x\n");
    node.relay = relay;
    node.position = position;
    node.after = after;
    return node;
}

// What a full build of the subscription gives.
ProfileLists builtLists(const QByteArray& subscription, const QList<LandingNode>& landingNodes) {
    // Turning withText off asks build for the lists alone. The port, mode and flag passed with it
    // are fixed, because only the lists are compared.
    ProfileBuildOptions listsOnly;
    listsOnly.withText = false;
    const PatchedProfile built = ProfilePatcher::build(QString::fromUtf8(subscription), {}, landingNodes,
                                                       7890, QStringLiteral("rule"), false, listsOnly);
    // Expected lists come from the same build the controller runs, so tests compare against real
    // output rather than hand-written names.
    return ProfileLists{built.mainGroup, built.nodes, built.groups};
}

ProfileLists listsOf(const AppController& controller) {
    return ProfileLists{controller.mainGroup(), controller.nodes(), controller.proxyGroups()};
}

std::unique_ptr<AppController> controllerOn(const QString& path) {
    AppControllerDeps deps;
    deps.processRunner = std::make_shared<FakeProcessRunner>();
    // Every controller made on the same path reads and writes the same files, which is how a
    // second start sees what the first one left.
    deps.locateDataDir = [path] { return path; };
    deps.systemProxy = std::make_shared<FakeSystemProxy>(); // never the desktop's own
    return std::make_unique<AppController>(std::move(deps));
}

// A started controller on `dir` with these landing nodes (what a signed-in start reads from the
// account's folder), with the lists file written once it has read the subscription.
std::unique_ptr<AppController> startedOn(const TempDataDir& dir,
                                         const QList<LandingNode>& landingNodes = {}) {
    auto controller = controllerOn(dir.path());
    // Landing nodes are put in place before init, as a signed-in start would read them, because
    // they change both the lists and the landing key that guards the file.
    probe(controller).lists().replace({}, landingNodes);
    runTask(controller->init());
    EXPECT_TRUE(controller->ready());
    // Waiting for the worker lets the lists file be written before the caller checks for it or
    // starts another controller.
    runTask(probe(controller).workerIdle());
    return controller;
}

TEST(ProfileListsFileTest, ReadsBackWhatItWroteAndOnlyForTheSameCopy) {
    ProfileLists lists;
    lists.mainGroup = QStringLiteral("Proxy \"main\"");
    // Quotes, backslashes, a newline, emoji and CJK text, a duplicate and an empty name check that
    // any text round-trips, with duplicates and order kept.
    lists.nodes = {QStringLiteral("🇭🇰 香港 01"), QStringLiteral("a\nb\\c\"d"), QStringLiteral("twice"),
                   QStringLiteral("twice"), QString()};
    lists.groups = {
        GroupInfo{QStringLiteral("Proxy \"main\""),
                  QStringLiteral("select"),
                  {QStringLiteral("Fallback"), QStringLiteral("🇭🇰 香港 01"), QStringLiteral("twice"),
                   QStringLiteral("a\nb\\c\"d"), QStringLiteral("DIRECT"), QString()}},
        GroupInfo{QStringLiteral("Fallback"), QStringLiteral("url-test"), {}},
        GroupInfo{QStringLiteral("Only names"), QStringLiteral("select"), {QStringLiteral("REJECT")}},
    };
    // The stamp is taken from the subscription text. Decode gives the lists back only when both
    // the stamp and the landing key are equal to the ones encoded.
    const ProfileStamp stamp = ProfileStamp::of("proxies: []\n");
    const QString key = ProfileListsFile::landingKey({landing(QStringLiteral("Mine"), QString())});
    const QByteArray text = ProfileListsFile::encode(lists, stamp, key);
    EXPECT_EQ(ProfileListsFile::decode(text, stamp, key), lists);

    // Another copy of the subscription, of the same size too, or other landing nodes: not these lists.
    EXPECT_EQ(ProfileListsFile::decode(text, ProfileStamp::of("proxies: {}\n"), key), std::nullopt);
    // A single added newline is enough to make a different stamp.
    EXPECT_EQ(ProfileListsFile::decode(text, ProfileStamp::of("proxies: []\n\n"), key), std::nullopt);
    // A default-built stamp does not match one taken from text.
    EXPECT_EQ(ProfileListsFile::decode(text, ProfileStamp(), key), std::nullopt);
    EXPECT_EQ(ProfileListsFile::decode(text, stamp, ProfileListsFile::landingKey({})), std::nullopt);
    // The relay is part of the landing key, so the same node name with a different relay gives a
    // different key.
    EXPECT_NE(ProfileListsFile::landingKey({landing(QStringLiteral("Mine"), QString())}),
              ProfileListsFile::landingKey({landing(QStringLiteral("Mine"), QStringLiteral("🇭🇰 香港 01"))}));
}

TEST(ProfileListsFileTest, ADamagedFileIsNotUsed) {
    ProfileLists lists;
    lists.mainGroup = QStringLiteral("Proxy");
    lists.nodes = {QStringLiteral("a"), QStringLiteral("b")};
    lists.groups = {GroupInfo{QStringLiteral("Proxy"),
                              QStringLiteral("select"),
                              {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("DIRECT")}}};
    const ProfileStamp stamp = ProfileStamp::of("proxies: []\n");
    const QByteArray good = ProfileListsFile::encode(lists, stamp, QString());
    ASSERT_EQ(ProfileListsFile::decode(good, stamp, QString()), lists);
    const QByteArray hash = QByteArray::number(stamp.hash, 16);
    // This rebuilds the valid start of a file by hand, in the order encode writes it. profileSize
    // 12 is the byte length of "proxies: []\n", and the hash is written in hex, so each case below
    // changes only what follows.
    const QByteArray head = R"({"version":1,"landing":"","profileSize":12,"profileHash":")" + hash + R"(",)";
    // Every case must make decode return nullopt rather than partial lists. They cover broken
    // JSON, a wrong shape or version, keys out of order, a missing or extra field, wrong types,
    // member indices outside 0..1 for the two nodes, and 5000 levels of nesting.
    const struct {
        const char* what;
        QByteArray text;
    } cases[] = {
        {"empty", ""},
        {"not JSON", "lists"},
        {"an array", "[]"},
        {"cut off", good.left(good.size() / 2)},
        {"cut off before the groups", good.left(good.indexOf("\"groups\""))},
        {"another version", QByteArray(good).replace("\"version\":1", "\"version\":2")},
        {"fields in another order", R"({"landing":"","version":1})"},
        {"a field missing", head + R"("mainGroup":"Proxy","nodes":["a","b"]})"},
        {"a field too many", head + R"("mainGroup":"Proxy","nodes":["a","b"],"groups":[],"more":1})"},
        {"a node that is no text", head + R"("mainGroup":"Proxy","nodes":["a",2],"groups":[]})"},
        {"a member past the nodes",
         head +
             R"("mainGroup":"Proxy","nodes":["a","b"],"groups":[{"name":"P","type":"select","members":[2]}]})"},
        {"a member before the nodes",
         head +
             R"("mainGroup":"Proxy","nodes":["a","b"],"groups":[{"name":"P","type":"select","members":[-1]}]})"},
        {"a member that is neither",
         head +
             R"("mainGroup":"Proxy","nodes":["a","b"],"groups":[{"name":"P","type":"select","members":[true]}]})"},
        {"a group without members",
         head + R"("mainGroup":"Proxy","nodes":["a","b"],"groups":[{"name":"P","type":"select"}]})"},
        {"a group that is no object", head + R"("mainGroup":"Proxy","nodes":["a","b"],"groups":[[]]})"},
        {"deep nesting", head + R"("mainGroup":"Proxy","nodes":)" + QByteArray(5000, '[') +
                             QByteArray(5000, ']') + R"(,"groups":[]})"},
    };
    for (const auto& c : cases) {
        // The trace names the failing case in the test output.
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ProfileListsFile::decode(c.text, stamp, QString()), std::nullopt);
    }
}

TEST(ProfileListsStartupTest, TheSubscriptionIsReadOnceAndTheNextStartUsesItsLists) {
    TempDataDir dir;
    const QByteArray subscription = stateFixture("subscription.yaml");
    dir.write(profileName, subscription);
    // Landing nodes placed between and after the subscription's own (they change the lists).
    const QList<LandingNode> landingNodes{landing(QStringLiteral("Mine"), QStringLiteral("🇭🇰 香港 01"),
                                                  QStringLiteral("after"), QStringLiteral("🇭🇰 香港 01")),
                                          landing(QStringLiteral("Second"), QString())};
    const ProfileLists expected = builtLists(subscription, landingNodes);
    // The landing nodes must change the build. Otherwise the comparisons below could not tell
    // whether they had been applied.
    ASSERT_TRUE(expected.nodes.contains(QStringLiteral("Mine")));
    ASSERT_NE(expected, builtLists(subscription, {}));

    auto first = startedOn(dir, landingNodes);
    // The first start finds no lists file, so it parses the cached subscription exactly once and
    // writes the file.
    EXPECT_EQ(probe(first).cacheParses(), 1);
    EXPECT_EQ(listsOf(*first), expected);
    EXPECT_TRUE(dir.exists(ProfileListsFile::fileName));

    auto second = startedOn(dir, landingNodes);
    // The second start finds a file stamped for the same copy and the same landing nodes, so it
    // shows identical lists without parsing.
    EXPECT_EQ(probe(second).cacheParses(), 0);
    EXPECT_EQ(listsOf(*second), expected);
    // Loading again (a refresh, a landing node saved) with nothing changed reads no subscription.
    probe(second).loadNodesFromCache();
    // A reload with nothing changed is still served from the file.
    EXPECT_EQ(probe(second).cacheParses(), 0);
    EXPECT_EQ(listsOf(*second), expected);
}

TEST(ProfileListsStartupTest, ListsOfAnotherCopyOrDamagedOnesGiveWayToTheSubscription) {
    const QByteArray subscription = stateFixture("subscription.yaml");
    // The same subscription with one node renamed, byte for byte as long.
    QByteArray renamed = subscription;
    // Changing 02 to 07 keeps the byte count equal, so only the hash can tell the two copies
    // apart.
    renamed.replace("日本 02", "日本 07");
    ASSERT_EQ(renamed.size(), subscription.size());
    // Each case starts from a good lists file and changes one thing. The next start must parse
    // once and show a fresh build of the copy as it now is, and the start after that must parse
    // nothing.
    const struct {
        const char* what;
        std::function<void(const TempDataDir&)> change;
        QByteArray profileNow;
        QList<LandingNode> landingNow;
    } cases[] = {
        {"the subscription was replaced, same size",
         [&](const TempDataDir& dir) { dir.write(profileName, renamed); },
         renamed,
         {}},
        {"a landing node was added",
         [](const TempDataDir&) {},
         subscription,
         {landing(QStringLiteral("Mine"), QString())}},
        {"the lists file is damaged",
         [](const TempDataDir& dir) { dir.write(ProfileListsFile::fileName, "{\"version\":1,\"landing\""); },
         subscription,
         {}},
        {"the lists file is gone",
         [](const TempDataDir& dir) { QFile::remove(dir.filePath(ProfileListsFile::fileName)); },
         subscription,
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDataDir dir;
        dir.write(profileName, subscription);
        // This start only writes the lists file that the change then acts on, and its controller
        // is dropped at once.
        startedOn(dir);
        ASSERT_TRUE(dir.exists(ProfileListsFile::fileName));
        c.change(dir);

        auto controller = startedOn(dir, c.landingNow);
        // A stamp mismatch, a landing-key mismatch, a damaged file and a missing file each lead to
        // exactly one parse.
        EXPECT_EQ(probe(controller).cacheParses(), 1);
        EXPECT_EQ(listsOf(*controller), builtLists(c.profileNow, c.landingNow));
        // ...and the lists file is made again for the copy as it is now.
        auto next = startedOn(dir, c.landingNow);
        EXPECT_EQ(probe(next).cacheParses(), 0);
        EXPECT_EQ(listsOf(*next), builtLists(c.profileNow, c.landingNow));
    }

    // Without the subscription its lists are nothing.
    TempDataDir dir;
    dir.write(profileName, subscription);
    startedOn(dir);
    // With the subscription gone, the lists file left on disk is not used and nothing is parsed,
    // so the controller shows empty lists.
    QFile::remove(dir.filePath(profileName));
    auto controller = startedOn(dir);
    EXPECT_TRUE(controller->nodes().isEmpty());
    EXPECT_TRUE(controller->proxyGroups().isEmpty());
    EXPECT_EQ(probe(controller).cacheParses(), 0);
}

} // namespace
