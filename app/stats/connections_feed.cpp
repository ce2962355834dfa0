#include "stats/connections_feed.h"

#include <algorithm>
#include <coroutine>
#include <optional>
#include <vector>

#include "platform/clock.h"

// One request to a core. Held by the feed until the next one and by everyone waiting for it, so
// that it outlives the feed when need be.
struct ConnectionsFeed::Poll {
    std::weak_ptr<ClashApi> api; // the core it asked (compared, never kept alive by the feed)
    quint64 serial = 0;
    QDateTime sentAt;
    bool done = false;
    std::shared_ptr<const ConnectionsSnapshot> snapshot;
    std::exception_ptr error;
    std::vector<std::coroutine_handle<>> waiters;

    // Suspends the awaiting coroutine until the poll is done.
    struct Done {
        Poll& poll;
        bool await_ready() const noexcept { return poll.done; }
        void await_suspend(std::coroutine_handle<> waiter) { poll.waiters.push_back(waiter); }
        void await_resume() const noexcept {}
    };
    Done finished() { return Done{*this}; }

    // Sends the request and hands its outcome to everyone waiting, in the order they asked.
    static QCoro::Task<void> run(std::shared_ptr<Poll> poll, std::shared_ptr<ClashApi> api) {
        try {
            ConnectionsSnapshot snapshot = co_await api->getConnections();
            poll->snapshot = std::make_shared<const ConnectionsSnapshot>(std::move(snapshot));
        } catch (...) {
            poll->error = std::current_exception();
        }
        poll->done = true;
        for (const std::coroutine_handle<> waiter : std::exchange(poll->waiters, {}))
            waiter.resume();
    }
};

struct ConnectionsFeed::State {
    Clock* clock;
    qint64 reuseMs;
    quint64 sent = 0;                     // polls sent so far; the serial of the latest
    std::shared_ptr<Poll> last = nullptr; // the latest poll sent, under way or done

    // The poll that answers an ask for `api`: see get(). A poll under way is always returned (to be
    // waited for, never run beside); a finished one only when it is later than `after` and, unless
    // `fresh` (then it was sent after the ask), recent.
    std::shared_ptr<Poll> pollFor(const std::shared_ptr<ClashApi>& api, quint64 after, bool fresh) {
        if (last && last->api.lock() == api) {
            if (!last->done)
                return last;
            if (last->serial > after) {
                if (fresh)
                    return last;
                // A clock set back makes the last poll unusable rather than fresh for long.
                const qint64 age = last->sentAt.msecsTo(clock->now());
                if (age >= 0 && age < reuseMs)
                    return last;
            }
        }
        auto poll = std::make_shared<Poll>();
        poll->api = api;
        poll->serial = ++sent;
        poll->sentAt = clock->now();
        last = poll;
        Poll::run(poll, api); // runs on by itself; the waiters are resumed when it ends
        return poll;
    }
};

ConnectionsFeed::ConnectionsFeed(Clock* clock, std::chrono::milliseconds reuse)
    : _state(std::make_shared<State>(State{clock ? clock : &Clock::system(), qint64(reuse.count())})) {}

ConnectionsFeed::~ConnectionsFeed() = default;

quint64 ConnectionsFeed::polls() const {
    return _state->sent;
}

QCoro::Task<ConnectionsFeed::Reading> ConnectionsFeed::get(std::shared_ptr<ClashApi> api, quint64 seen,
                                                           bool fresh) {
    return _get(_state, std::move(api), seen, fresh);
}

QCoro::Task<ConnectionsFeed::Reading>
ConnectionsFeed::_get(std::shared_ptr<State> state, std::shared_ptr<ClashApi> api, quint64 seen, bool fresh) {
    // Only a poll numbered above this will do: every poll sent so far is from before a fresh ask.
    const quint64 after = fresh ? std::max(seen, state->sent) : seen;
    std::shared_ptr<Poll> poll;
    do {
        poll = state->pollFor(api, after, fresh);
        co_await poll->finished();
    } while (poll->serial <= after);
    if (poll->error)
        std::rethrow_exception(poll->error);
    co_return Reading{poll->snapshot, poll->sentAt, poll->serial};
}
