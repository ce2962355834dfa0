/*
 * Checks both runners behind the ProcessRunner interface, each driven to completion through
 * runTask. The system runner is run against real programs for output, exit codes, a program that
 * cannot start, and a time limit. The fake runner is scripted per program and argument prefix, and
 * can replay a sequence or add a delay. Afterwards its call log is inspected.
 */
#include <gtest/gtest.h>

#include "fake_process_runner.h"
#include "platform/process_runner.h"
#include "run_task.h"

using namespace std::chrono_literals;
using test_support::runTask;

namespace {

TEST(SystemProcessRunner, OutputExitCodesFailuresAndTimeouts) {
    // The system runner starts real programs, so these cases need printf, false and sleep on the
    // PATH.
    auto runner = ProcessRunner::system();

    // The arguments hold a space, a dollar sign and a semicolon. Output of exactly "a b|$HOME;rm"
    // shows that each argument reached the program whole, with no shell splitting or expansion.
    const auto printed = runTask(
        runner->run(QStringLiteral("printf"),
                    {QStringLiteral("%s|%s"), QStringLiteral("a b"), QStringLiteral("$HOME;rm")}, 5s));
    EXPECT_TRUE(printed.succeeded());
    EXPECT_EQ(printed.standardOutput, QByteArray("a b|$HOME;rm")); // arguments reach it verbatim

    // A program that starts and exits with 1 counts as started but not succeeded. Success also
    // needs a zero exit code.
    const auto failed = runTask(runner->run(QStringLiteral("false"), {}, 5s));
    EXPECT_TRUE(failed.started);
    EXPECT_EQ(failed.exitCode, 1);
    EXPECT_FALSE(failed.succeeded());

    // A path that cannot be executed is reported through started being false, not through an exit
    // code.
    const auto missing = runTask(runner->run(QStringLiteral("/nonexistent/tool"), {}, 5s));
    EXPECT_FALSE(missing.started);
    EXPECT_FALSE(missing.succeeded());

    // The 200ms limit applies to the program. The 10s passed to runTask only bounds how long the
    // test itself waits.
    const auto slow = runTask(runner->run(QStringLiteral("sleep"), {QStringLiteral("30")}, 200ms), 10s);
    EXPECT_TRUE(slow.timedOut);
    EXPECT_FALSE(slow.succeeded());
}

TEST(FakeProcessRunnerTest, RecordsCallsAndReplaysScripts) {
    FakeProcessRunner fake;
    // This script matches on the argument prefix {"query"}, so it also answers the call with
    // "HKCU\\Y" that no script names exactly.
    fake.on(QStringLiteral("reg"), {QStringLiteral("query")}, FakeProcessRunner::exited(0, "out"));
    fake.on(QStringLiteral("reg"), {QStringLiteral("query"), QStringLiteral("HKLM\\X")},
            FakeProcessRunner::exited(1));
    // A sequence is consumed one call at a time: 128 first, then 0.
    fake.onSequence(QStringLiteral("taskkill"), {},
                    {FakeProcessRunner::exited(128), FakeProcessRunner::exited(0)});
    // The 50ms delay makes a call time out when its own limit is shorter, as the 10ms call below
    // shows.
    fake.on(QStringLiteral("powershell"), {}, FakeProcessRunner::exited(0, "late"), 50ms);

    EXPECT_EQ(
        runTask(fake.run(QStringLiteral("reg"), {QStringLiteral("query"), QStringLiteral("HKCU\\Y")}, 3s))
            .standardOutput,
        QByteArray("out"));
    EXPECT_EQ(
        runTask(fake.run(QStringLiteral("reg"), {QStringLiteral("query"), QStringLiteral("HKLM\\X")}, 3s))
            .exitCode,
        1); // the later, more specific script wins
    EXPECT_EQ(runTask(fake.run(QStringLiteral("taskkill"), {}, 3s)).exitCode, 128);
    EXPECT_EQ(runTask(fake.run(QStringLiteral("taskkill"), {}, 3s)).exitCode, 0);
    EXPECT_EQ(runTask(fake.run(QStringLiteral("taskkill"), {}, 3s)).exitCode, 0); // the last one repeats
    EXPECT_EQ(runTask(fake.run(QStringLiteral("powershell"), {}, 3s)).standardOutput, QByteArray("late"));
    EXPECT_TRUE(runTask(fake.run(QStringLiteral("powershell"), {}, 10ms)).timedOut);
    // A program with no script is reported as not started.
    EXPECT_FALSE(runTask(fake.run(QStringLiteral("schtasks"), {}, 3s)).started);

    ASSERT_EQ(fake.callsOf(QStringLiteral("reg")).size(), 2);
    EXPECT_EQ(fake.callsOf(QStringLiteral("reg"))[1].arguments,
              (QStringList{QStringLiteral("query"), QStringLiteral("HKLM\\X")}));
    // Every call is recorded, including timed-out and unscripted ones: 2 reg, 3 taskkill, 2
    // powershell and 1 schtasks make 8.
    EXPECT_EQ(fake.calls.size(), 8);
}

} // namespace
