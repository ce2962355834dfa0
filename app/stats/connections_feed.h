#pragma once

#include <QDateTime>
#include <chrono>
#include <memory>
#include <qcoro/qcorotask.h>

#include "core/clash_api.h"

class Clock;

// The core's connection list, requested and parsed once for everyone who reads it: the home
// screen's traffic monitor, the statistics store and the connections page each ask at their own
// moments, and asks that fall within one poll interval share one "/connections" request. Each asker
// keeps its own rules for when it asks; nobody asking means no request at all (the feed has no timer
// of its own). Everything runs on the UI thread.
class ConnectionsFeed {
public:
    // Asks this long after a poll was sent are given that poll's list (just under the one-second
    // period of the askers, so that each period sends one request).
    static constexpr std::chrono::milliseconds defaultReuse{900};

    // One poll's list with the moment its request went out; the same objects for every asker.
    struct Reading {
        std::shared_ptr<const ConnectionsSnapshot> snapshot;
        QDateTime sentAt;
        quint64 serial = 0; // numbers the polls of this feed, from 1
    };

    // `clock` empty: the wall clock. `reuse` zero: only asks made while a poll is under way share it.
    explicit ConnectionsFeed(Clock* clock = nullptr, std::chrono::milliseconds reuse = defaultReuse);
    ~ConnectionsFeed();
    ConnectionsFeed(const ConnectionsFeed&) = delete;
    ConnectionsFeed& operator=(const ConnectionsFeed&) = delete;

    // The connection list of `api`'s core: the poll under way for that core when there is one,
    // else its last poll when that was sent less than `reuse` ago, else a new poll. `seen`: the
    // serial of the last list the asker got, which it is never handed again (a reader asking twice
    // within one interval wants a newer list). With `fresh`, only a poll sent after this call will do
    // (the caller changed something and wants to see it). A poll under way that will not do is
    // waited for and followed by one more, never run beside. Raises what the poll raised, to every
    // asker that shares it. The feed may be destroyed meanwhile.
    QCoro::Task<Reading> get(std::shared_ptr<ClashApi> api, quint64 seen = 0, bool fresh = false);

    // Requests sent so far.
    quint64 polls() const;

private:
    struct Poll;
    struct State;
    static QCoro::Task<Reading> _get(std::shared_ptr<State> state, std::shared_ptr<ClashApi> api,
                                     quint64 seen, bool fresh);

    std::shared_ptr<State> _state;
};
