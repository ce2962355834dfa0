// The node lists are built from the cached subscription at start-up: a cache that cannot be built,
// however it fails, leaves the lists empty and the client starts.
#include <QFile>
#include <gtest/gtest.h>

#include "controller_access.h"
#include "fake_process_runner.h"
#include "fake_system_proxy.h"
#include "run_task.h"
#include "state/app_controller.h"
#include "temp_data_dir.h"

using test_support::runTask;

namespace {

QByteArray profileFixture(const char* name) {
    QFile file(QStringLiteral(KARVI_FIXTURES_DIR "/profile/") + QString::fromLatin1(name));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name;
    return file.readAll();
}

std::unique_ptr<AppController> controllerOn(const QString& path) {
    AppControllerDeps deps;
    deps.processRunner = std::make_shared<FakeProcessRunner>();
    deps.locateDataDir = [path] { return path; };
    deps.systemProxy = std::make_shared<FakeSystemProxy>(); // never the desktop's own
    return std::make_unique<AppController>(std::move(deps));
}

TEST(CachedProfileStartupTest, AProfileThatCannotBeBuiltNeverStopsTheStart) {
    struct Case {
        const char* what;
        QByteArray content;
    };
    const Case cases[] = {
        {"stacked deep anchors", profileFixture("stacked-anchors.yaml")},
        {"aliases of a huge scalar", profileFixture("huge-scalar.yaml")},
        {"deep nesting", "a: " + QByteArray(5000, '[') + QByteArray(5000, ']') + "\n"},
        {"not a mapping", "just words"},
        {"a syntax error", "proxies: [a, b\n"},
        {"binary junk", QByteArray("\xff\xfe\x00\x01[{", 6)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDataDir dir;
        dir.write(QStringLiteral("profile.yaml"), c.content);
        auto controller = controllerOn(dir.path());
        runTask(controller->init());
        EXPECT_TRUE(controller->ready());
        EXPECT_TRUE(controller->nodes().isEmpty());
        EXPECT_TRUE(controller->proxyGroups().isEmpty());
        EXPECT_EQ(controller->mainGroup(), QStringLiteral("GLOBAL"));

        // A fresh copy of the subscription (what a refresh writes) gives the lists.
        dir.write(QStringLiteral("profile.yaml"), profileFixture("minimal.yaml"));
        probe(controller).loadNodesFromCache();
        EXPECT_FALSE(controller->nodes().isEmpty());
    }
}

} // namespace
