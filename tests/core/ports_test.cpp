/*
 * Checks port probing and controller secrets. Ports::canBind and pickControllerPort run against
 * loopback listeners that the test holds itself, and the secret generator is sampled for its shape
 * and for freshness. The rotation tests build an AppController over a TempDataDir with a
 * FakeProcessRunner and call init before rotating through probe(controller). They then read
 * controller.key back from disk.
 */
#include <QHostAddress>
#include <QRegularExpression>
#include <QTcpServer>
#include <gtest/gtest.h>

#include "controller_access.h"
#include "core/controller_secret.h"
#include "core/ports.h"
#include "fake_process_runner.h"
#include "platform/errors.h"
#include "run_task.h"
#include "state/app_controller.h"
#include "temp_data_dir.h"

using test_support::runTask;

namespace {

TEST(Ports, CanBindSeesAPortInUse) {
    QTcpServer holder;
    ASSERT_TRUE(holder.listen(QHostAddress(QHostAddress::LocalHost), 0));
    const int port = holder.serverPort();
    // While holder listens, canBind reports false for that port and true again once it is closed;
    // 70000 is above the 65535 TCP port range, so it is refused.
    EXPECT_FALSE(runTask(Ports::canBind(port)));
    holder.close();
    EXPECT_TRUE(runTask(Ports::canBind(port)));
    EXPECT_FALSE(runTask(Ports::canBind(70000)));
}

TEST(Ports, BusyControllerPortGivesAnAssignedOne) {
    // Hold 9689 ourselves; when something else already holds it, it is busy all the same.
    QTcpServer holder;
    // The listen result goes unchecked: if another program already holds the default port, the
    // pick must avoid it just the same, and the assertions only ask for a different port that can
    // be bound.
    holder.listen(QHostAddress(QHostAddress::LocalHost), Ports::defaultControllerPort);
    const int first = runTask(Ports::pickControllerPort());
    EXPECT_NE(first, Ports::defaultControllerPort);
    EXPECT_GT(first, 0);
    EXPECT_TRUE(runTask(Ports::canBind(first)));
}

TEST(Ports, FreeControllerPortIsTheDefault) {
    if (!runTask(Ports::canBind(Ports::defaultControllerPort)))
        GTEST_SKIP() << "another program holds 9689 on this machine";
    const int picked = runTask(Ports::pickControllerPort());
    // A pick other than the default counts as a failure only while the default can still be bound;
    // if it was taken between the two probes, the test skips instead.
    if (picked != Ports::defaultControllerPort && !runTask(Ports::canBind(Ports::defaultControllerPort)))
        GTEST_SKIP() << "9689 was taken meanwhile (another test holds it)";
    EXPECT_EQ(picked, Ports::defaultControllerPort);
}

TEST(ControllerSecret, ThirtyTwoHexDigitsFreshEachTime) {
    static const QRegularExpression shape(QStringLiteral("^[0-9a-f]{32}$"));
    QSet<QString> seen;
    for (int i = 0; i < 50; ++i) {
        const QString secret = newControllerSecret();
        EXPECT_TRUE(shape.match(secret).hasMatch()) << secret.toStdString();
        seen.insert(secret);
    }
    EXPECT_EQ(seen.size(), 50);
}

TEST(ControllerSecret, RotationWritesTheLatestToControllerKey) {
    TempDataDir dir;
    AppControllerDeps deps;
    deps.processRunner = std::make_shared<FakeProcessRunner>();
    const QString path = dir.path();
    deps.locateDataDir = [path] { return path; };
    AppController controller(std::move(deps));
    runTask(controller.init());

    runTask(probe(controller).rotateControllerSecret());
    const QString first = controller.controllerSecret();
    EXPECT_EQ(dir.read(QStringLiteral("controller.key")), first.toUtf8());
    runTask(probe(controller).rotateControllerSecret());
    EXPECT_NE(controller.controllerSecret(), first);
    EXPECT_EQ(dir.read(QStringLiteral("controller.key")), controller.controllerSecret().toUtf8());
}

TEST(ControllerSecret, FailedWriteRaises) {
    TempDataDir dir;
    AppControllerDeps deps;
    deps.processRunner = std::make_shared<FakeProcessRunner>();
    const QString path = dir.filePath(QStringLiteral("gone"));
    QDir().mkpath(path);
    deps.locateDataDir = [path] { return path; };
    AppController controller(std::move(deps));
    runTask(controller.init());
    // Removing the data directory after init makes the controller.key write fail, and that failure
    // must surface as a KarviException.
    QDir(path).removeRecursively();
    EXPECT_THROW(runTask(probe(controller).rotateControllerSecret()), KarviException);
}

} // namespace
