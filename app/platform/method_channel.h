#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <functional>
#include <memory>
#include <qcoro/qcorotask.h>

// One answer to a method call: success (with a value, possibly null), an error (code, message), or
// "not implemented" for a method the other side does not know. `discarded` is what a caller gets
// when the other side dropped the call without answering (its window went away at exit), so no
// waiting caller is left suspended for ever.
struct MethodReply {
    enum class Kind { success, error, notImplemented, discarded };
    Kind kind = Kind::notImplemented;
    QVariant value; // success: null, bool, qint64, QString or QVariantMap (string keys)
    QString code;   // error only
    QString message;

    static MethodReply ok(QVariant value = {}) { return {Kind::success, std::move(value), {}, {}}; }
    static MethodReply failure(QString code, QString message) {
        return {Kind::error, {}, std::move(code), std::move(message)};
    }
    bool isSuccess() const { return kind == Kind::success; }
};

// The answering end of one call. It answers at most once: the first answer wins and later ones are
// ignored. Destroying it unanswered delivers `discarded`. Move-only, so a handler can keep it (for
// example in a map of pending calls) and answer later on the same thread.
class MethodResult {
public:
    using Sink = std::function<void(MethodReply)>;
    MethodResult() = default;
    explicit MethodResult(Sink sink)
        : _sink(std::move(sink)) {}
    MethodResult(MethodResult&&) noexcept = default;
    MethodResult& operator=(MethodResult&& other) noexcept;
    MethodResult(const MethodResult&) = delete;
    MethodResult& operator=(const MethodResult&) = delete;
    ~MethodResult();

    void success(QVariant value = {}) { answer(MethodReply::ok(std::move(value))); }
    void error(QString code, QString message) {
        answer(MethodReply::failure(std::move(code), std::move(message)));
    }
    void notImplemented() { answer(MethodReply{}); }
    bool answered() const { return !_sink; }

private:
    void answer(MethodReply reply);
    Sink _sink;
};

// A named two-way method channel between the application and the native side of the runner, in one
// process and on one thread. The application calls the native side with `invokeNative`; the native
// side calls the application with `invokeApp` (a notification such as a hotkey press; its reply is
// usually ignored). Values are null, bool, integers, strings and maps with string keys.
class MethodChannel : public QObject {
    Q_OBJECT
public:
    using Handler =
        std::function<void(const QString& method, const QVariant& arguments, MethodResult result)>;
    using ReplyCallback = std::function<void(const MethodReply&)>;

    explicit MethodChannel(QString name, QObject* parent = nullptr);
    ~MethodChannel() override;
    const QString& name() const { return _name; }

    // The native side's handler for calls from the application; without one, calls answer "not
    // implemented".
    void setNativeHandler(Handler handler) { _nativeHandler = std::move(handler); }
    // The application's handler for calls from the native side.
    void setAppHandler(Handler handler) { _appHandler = std::move(handler); }

    // Application -> native. `onReply` runs exactly once, on this thread, possibly before this
    // returns (a handler that answers at once), and never after the channel is destroyed.
    void invokeNative(const QString& method, const QVariant& arguments, ReplyCallback onReply = {});
    // Native -> application, same rules.
    void invokeApp(const QString& method, const QVariant& arguments, ReplyCallback onReply = {});

    // Awaitable form of invokeNative. A channel destroyed while the call is open answers `discarded`.
    QCoro::Task<MethodReply> callNative(QString method, QVariant arguments);

signals:
    // Emitted when the channel is about to be destroyed.
    void closing();

private:
    void dispatch(const Handler& handler, const QString& method, const QVariant& arguments,
                  ReplyCallback onReply);

    QString _name;
    Handler _nativeHandler;
    Handler _appHandler;
};
