/*
 * Implements the one-shot answer object and the two-way dispatch of a method channel. Each
 * invocation wraps the caller's reply callback in a MethodResult whose sink drops the reply once
 * the channel is destroyed. The result is handed to the handler for that direction, which may
 * answer at once or keep it to answer later. callNative turns the callback into a coroutine result
 * through a ReplyWaiter that takes whichever comes first, the reply or the channel's closing
 * signal.
 */
#include "platform/method_channel.h"

#include <qcoro/qcorosignal.h>

// The result being overwritten is answered discarded first, so its caller is not left waiting.
MethodResult& MethodResult::operator=(MethodResult&& other) noexcept {
    if (this != &other) {
        if (_sink)
            answer(MethodReply{MethodReply::Kind::discarded, {}, {}, {}});
        _sink = std::move(other._sink);
        other._sink = nullptr;
    }
    return *this;
}

MethodResult::~MethodResult() {
    if (_sink)
        answer(MethodReply{MethodReply::Kind::discarded, {}, {}, {}});
}

void MethodResult::answer(MethodReply reply) {
    if (!_sink)
        return;
    // Cleared before the call, so an answer given from inside the sink is ignored.
    Sink sink = std::move(_sink);
    _sink = nullptr;
    sink(std::move(reply));
}

MethodChannel::MethodChannel(QString name, QObject* parent)
    : QObject(parent)
    , _name(std::move(name)) {}

// closing lets every callNative still waiting resume with discarded before the channel's members
// are destroyed.
MethodChannel::~MethodChannel() {
    emit closing();
}

void MethodChannel::invokeNative(const QString& method, const QVariant& arguments, ReplyCallback onReply) {
    dispatch(_nativeHandler, method, arguments, std::move(onReply));
}

void MethodChannel::invokeApp(const QString& method, const QVariant& arguments, ReplyCallback onReply) {
    dispatch(_appHandler, method, arguments, std::move(onReply));
}

void MethodChannel::dispatch(const Handler& handler, const QString& method, const QVariant& arguments,
                             ReplyCallback onReply) {
    // The reply is dropped once the channel is gone: whoever waits on it has been told by `closing`.
    QPointer<MethodChannel> self(this);
    MethodResult result([self, onReply = std::move(onReply)](MethodReply reply) {
        if (self && onReply)
            onReply(reply);
    });
    if (!handler) {
        result.notImplemented();
        return;
    }
    // A copy: the handler may replace itself while it runs.
    Handler run = handler;
    run(method, arguments, std::move(result));
}

namespace {

// Carries one reply from a callback to an awaiting coroutine.
class ReplyWaiter : public QObject {
    Q_OBJECT
public:
    // Only the first delivery counts, whether it is the reply or the discarded answer from
    // closing.
    void deliver(const MethodReply& reply) {
        if (_done)
            return;
        _done = true;
        _reply = reply;
        emit delivered();
    }
    bool done() const { return _done; }
    MethodReply reply() const { return _reply; }

signals:
    void delivered();

private:
    bool _done = false;
    MethodReply _reply;
};

} // namespace

QCoro::Task<MethodReply> MethodChannel::callNative(QString method, QVariant arguments) {
    // The shared pointer keeps the waiter alive across the suspension, while the callbacks hold
    // only weak references and do nothing after the coroutine has finished.
    auto waiter = std::make_shared<ReplyWaiter>();
    std::weak_ptr<ReplyWaiter> weak = waiter;
    connect(this, &MethodChannel::closing, waiter.get(), [weak] {
        if (auto w = weak.lock())
            w->deliver(MethodReply{MethodReply::Kind::discarded, {}, {}, {}});
    });
    invokeNative(method, arguments, [weak](const MethodReply& reply) {
        if (auto w = weak.lock())
            w->deliver(reply);
    });
    // A handler that answered synchronously has already delivered; waiting for the signal then
    // would never resume.
    if (!waiter->done())
        co_await qCoro(waiter.get(), &ReplyWaiter::delivered);
    const MethodReply reply = waiter->reply();
    co_return reply;
}

#include "method_channel.moc"
