/*
 * Tests MethodChannel, where a handler receives a method name, its arguments and a MethodResult,
 * and that result produces the one MethodReply handed to the caller's callback. Replies have the
 * kinds success, error, notImplemented and discarded. A MethodResult can be moved out of the
 * handler and answered later from the event loop. Destroying it unanswered, or destroying the
 * channel, delivers discarded. callNative is the awaitable form of invokeNative.
 */
#include "platform/method_channel.h"

#include <QTimer>
#include <gtest/gtest.h>
#include <map>

#include "run_task.h"

namespace {

using Kind = MethodReply::Kind;

// Only the first answer a MethodResult gives reaches the caller, so the echo case still gets
// exactly one reply.
TEST(MethodChannel, AnswersEachCallOnceWithWhatTheHandlerSays) {
    MethodChannel channel(QStringLiteral("app/test"));
    channel.setNativeHandler([](const QString& method, const QVariant& arguments, MethodResult result) {
        if (method == QLatin1String("echo")) {
            result.success(arguments);
            result.error(QStringLiteral("late"), QStringLiteral("second answer")); // ignored
        } else if (method == QLatin1String("fail")) {
            result.error(QStringLiteral("bad_args"), QStringLiteral("path is required"));
        } else {
            result.notImplemented();
        }
    });
    struct Case {
        const char* method;
        QVariant arguments;
        Kind kind;
    };
    // A map holding a qint64 checks that structured arguments come back unchanged in a success
    // reply.
    const QVariantMap map{{QStringLiteral("key"), qint64(75)}};
    const Case cases[] = {{"echo", map, Kind::success},
                          {"echo", QVariant(), Kind::success},
                          {"fail", QVariant(), Kind::error},
                          {"other", QVariant(), Kind::notImplemented}};
    for (const Case& c : cases) {
        std::vector<MethodReply> replies;
        channel.invokeNative(QString::fromLatin1(c.method), c.arguments,
                             [&replies](const MethodReply& reply) { replies.push_back(reply); });
        // The size is checked right after invokeNative returns, so a handler that answers at once
        // delivers its reply before the call returns.
        ASSERT_EQ(replies.size(), 1u) << c.method;
        EXPECT_EQ(replies[0].kind, c.kind) << c.method;
        if (c.kind == Kind::success) {
            EXPECT_EQ(replies[0].value, c.arguments);
        }
        if (c.kind == Kind::error) {
            EXPECT_EQ(replies[0].code, QStringLiteral("bad_args"));
            EXPECT_EQ(replies[0].message, QStringLiteral("path is required"));
        }
    }
}

// A channel with no handler answers notImplemented in both directions rather than leaving the
// caller waiting.
TEST(MethodChannel, WithoutAHandlerEitherDirectionIsNotImplemented) {
    MethodChannel channel(QStringLiteral("app/hotkey"));
    std::optional<MethodReply> toNative;
    std::optional<MethodReply> toApp;
    channel.invokeNative(QStringLiteral("register"), {}, [&](const MethodReply& r) { toNative = r; });
    channel.invokeApp(QStringLiteral("pressed"), {}, [&](const MethodReply& r) { toApp = r; });
    ASSERT_TRUE(toNative && toApp);
    EXPECT_EQ(toNative->kind, Kind::notImplemented);
    EXPECT_EQ(toApp->kind, Kind::notImplemented);
}

TEST(MethodChannel, LaterAnswersArriveInAnyOrderAndDroppedOnesAreDiscarded) {
    MethodChannel channel(QStringLiteral("app/update"));
    // The results are kept by call number so the test can answer them out of order.
    std::map<int, MethodResult> pending;
    int counter = 0;
    channel.setNativeHandler([&](const QString&, const QVariant&, MethodResult result) {
        pending.emplace(++counter, std::move(result));
    });
    std::vector<std::pair<int, MethodReply>> replies;
    for (int i = 1; i <= 3; ++i)
        channel.invokeNative(QStringLiteral("verifySignature"), {},
                             [&replies, i](const MethodReply& r) { replies.emplace_back(i, r); });
    // Nothing has been answered yet, so no callback has run.
    EXPECT_TRUE(replies.empty());
    pending.at(2).success(QStringLiteral("second"));
    pending.at(1).success(QStringLiteral("first"));
    // Destroying this unanswered MethodResult is what delivers discarded to call 3's callback.
    pending.erase(3); // dropped without an answer
    // Replies appear in the order they were answered (2, 1, then the dropped 3), not in the order
    // the calls were made.
    ASSERT_EQ(replies.size(), 3u);
    EXPECT_EQ(replies[0].first, 2);
    EXPECT_EQ(replies[0].second.value.toString(), QStringLiteral("second"));
    EXPECT_EQ(replies[1].first, 1);
    EXPECT_EQ(replies[2].first, 3);
    EXPECT_EQ(replies[2].second.kind, Kind::discarded);
}

TEST(MethodChannel, AnAwaitedCallEndsWhenTheChannelGoesAway) {
    auto channel = std::make_unique<MethodChannel>(QStringLiteral("app/update"));
    std::vector<MethodResult> kept; // held open, as a verification still running would be
    channel->setNativeHandler(
        [&kept](const QString&, const QVariant&, MethodResult result) { kept.push_back(std::move(result)); });
    // The timer fires only once runTask spins the event loop, which is while callNative is still
    // awaiting.
    QTimer::singleShot(0, [&channel] { channel.reset(); });
    const MethodReply reply =
        test_support::runTask(channel->callNative(QStringLiteral("verifySignature"), {}));
    // The channel's destruction ends the wait with discarded even though the handler's
    // MethodResult is still held in kept.
    EXPECT_EQ(reply.kind, Kind::discarded);
    kept.clear(); // answering after the channel is gone reaches nobody
}

TEST(MethodChannel, AnAwaitedCallGetsALaterAnswer) {
    MethodChannel channel(QStringLiteral("app/update"));
    std::optional<MethodResult> open;
    channel.setNativeHandler(
        [&open](const QString&, const QVariant&, MethodResult result) { open.emplace(std::move(result)); });
    // The answer comes from the event loop after callNative has started waiting, and the awaited
    // reply carries the map.
    QTimer::singleShot(0, [&open] {
        open->success(
            QVariantMap{{QStringLiteral("status"), 0}, {QStringLiteral("signer"), QStringLiteral("X")}});
    });
    const MethodReply reply =
        test_support::runTask(channel.callNative(QStringLiteral("verifySignature"), {}));
    ASSERT_TRUE(reply.isSuccess());
    EXPECT_EQ(reply.value.toMap().value(QStringLiteral("signer")).toString(), QStringLiteral("X"));
}

} // namespace
