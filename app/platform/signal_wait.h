#pragma once

#include <QMetaObject>
#include <QObject>
#include <QTimer>
#include <chrono>
#include <coroutine>
#include <memory>

// co_await SignalWait(sender, &Sender::signal, timeout): true once `sender` emits `signal`, false
// when `timeout` passes first (a negative timeout waits without limit) or the sender is destroyed.
// The waiting coroutine resumes from the event loop, never inside the emission. A wait made before
// the work that emits (e.g. before starting a job) also sees an emission that happens before the
// co_await.
//
// The sender is connected directly and the one queued call, the resumption, is aimed at an object
// the wait owns, so destroying the wait drops it. (QCoro's signal awaitable queues its delivery at
// the sender instead: an emission queued as the time runs out, or a second one, can reach an
// awaitable that is already freed.)
template <typename Sender, typename Signal> class SignalWait {
public:
    SignalWait(Sender* sender, Signal signal, std::chrono::milliseconds timeout)
        : _state(std::make_unique<State>()) {
        State* state = _state.get();
        if (!sender) {
            state->done = true;
            return;
        }
        QObject* context = &state->context;
        QObject::connect(
            sender, signal, context, [state] { state->finish(true); }, Qt::DirectConnection);
        QObject::connect(
            sender, &QObject::destroyed, context, [state] { state->finish(false); }, Qt::DirectConnection);
        if (timeout.count() >= 0) {
            state->timer.setSingleShot(true);
            QObject::connect(&state->timer, &QTimer::timeout, context, [state] { state->finish(false); });
            state->timer.start(timeout);
        }
        state->sender = sender;
    }
    // Movable (a co_await keeps its own copy), never copied: one wait, one resumption.
    SignalWait(SignalWait&&) noexcept = default;
    SignalWait& operator=(SignalWait&&) noexcept = default;

    bool await_ready() const noexcept { return _state->done; }
    void await_suspend(std::coroutine_handle<> handle) noexcept { _state->handle = handle; }
    bool await_resume() const noexcept { return _state->ok; }

private:
    struct State {
        QTimer timer;
        // Destroyed before the timer (members go in reverse order), taking every connection and a
        // posted resumption with it.
        QObject context;
        QObject* sender = nullptr;
        std::coroutine_handle<> handle;
        bool done = false;
        bool ok = false;

        void finish(bool result) {
            if (done)
                return;
            done = true;
            ok = result;
            timer.stop();
            if (sender)
                QObject::disconnect(sender, nullptr, &context, nullptr);
            if (handle)
                QMetaObject::invokeMethod(
                    &context, [h = handle] { h.resume(); }, Qt::QueuedConnection);
        }
    };

    std::unique_ptr<State> _state;
};
