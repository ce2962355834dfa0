#include "stats/traffic_stats.h"

#include <QDir>
#include <QFile>
#include <QPointer>
#include <QRegularExpression>
#include <algorithm>
#include <cmath>

#include "core/core_log_stream.h"
#include "platform/app_lifecycle.h"
#include "platform/atomic_file.h"
#include "platform/clock.h"
#include "platform/private_files.h"
#include "stats/connections_feed.h"
#include "stats/day_file.h"

namespace {

// Growth of a counter from `before` to `now`: 0 when it did not grow, never more than maxDelta.
qint64 growth(qint64 now, qint64 before) {
    if (now <= before)
        return 0;
    // now - before overflows only when before is negative; compare without subtracting then.
    if (before < 0 && now > TrafficStats::maxDelta + before)
        return TrafficStats::maxDelta;
    return std::min(now - before, TrafficStats::maxDelta);
}

// A counter seen for the first time counts from zero.
qint64 fromZero(qint64 value) {
    return std::clamp<qint64>(value, 0, TrafficStats::maxDelta);
}

// Whether at least `period` ms passed from `since` to `now`. A clock set back counts as "passed", so
// that a jump backwards does not stop the store until the clock catches up again.
bool elapsed(const std::optional<QDateTime>& since, const QDateTime& now, qint64 period) {
    if (!since)
        return true;
    const qint64 ms = since->msecsTo(now);
    return ms >= period || ms < 0;
}

qint64 share(qint64 amount, double fraction) {
    return std::llround(static_cast<double>(amount) * fraction);
}

// An offer keeps the tick from asking for this long; were the feed to hand the tick the same list
// after that, it would be counted twice.
static_assert(ConnectionsFeed::defaultReuse.count() <= TrafficStats::offerFreshMs);

} // namespace

TrafficStats::TrafficStats(QString directory, Options options)
    : dir(std::move(directory))
    , _clock(options.clock ? options.clock : &Clock::system())
    , _tickPeriod(options.tick)
    , _lifecycle(options.lifecycle ? options.lifecycle : &AppLifecycle::instance())
    , _followLogEnabled(options.followLog)
    , _feed(options.feed ? std::move(options.feed)
                         : std::make_shared<ConnectionsFeed>(_clock, std::chrono::milliseconds(0))) {}

TrafficStats::~TrafficStats() = default;

QDateTime TrafficStats::_now() const {
    return _clock->now();
}

QString TrafficStats::_dayFile(const QString& date) const {
    return QDir(dir).filePath(date + QStringLiteral(".json"));
}

// --- Attachment ------------------------------------------------------------------------------------

void TrafficStats::attach(ApiProvider provider) {
    apiProvider = std::move(provider);
    lastUpTotal.reset();
    lastDownTotal.reset();
    connCounters.clear();
    attachedAt = _now();
    ++_attachment;
    _followLog();
    if (!timer) {
        timer = std::make_unique<QTimer>();
        timer->setInterval(_tickPeriod);
        QObject::connect(timer.get(), &QTimer::timeout, this, [this] { _tick(); });
        timer->start();
    }
    if (!lifecycleListener) {
        lifecycleListener = QObject::connect(_lifecycle, &AppLifecycle::stateChanged, this,
                                             [this](AppLifecycle::State state) {
                                                 if (state == AppLifecycle::State::hidden)
                                                     flush();
                                             });
    }
}

QCoro::Task<void> TrafficStats::detach() {
    if (timer) {
        timer->stop();
        timer.release()->deleteLater(); // it may be the sender of the signal that led here
    }
    apiProvider = nullptr;
    if (lifecycleListener) {
        QObject::disconnect(lifecycleListener);
        lifecycleListener = {};
    }
    connCounters.clear();
    lastUpTotal.reset();
    lastDownTotal.reset();
    logStream.reset();
    _logApi.reset();
    sources.clear();
    unlisted.clear();
    credit.clear();
    ++_attachment;
    co_await flush();
}

void TrafficStats::_followLog() {
    const std::shared_ptr<ClashApi> api = _followLogEnabled && apiProvider ? apiProvider() : nullptr;
    if (!api) {
        logStream.reset();
        _logApi.reset();
        return;
    }
    if (logStream && _logApi.lock() == api)
        return;
    // A core of its own for every stream: the announcements of a core that stopped end with it.
    logStream = api->logStream(QStringLiteral("info"));
    _logApi = api;
    QObject::connect(logStream.get(), &CoreLogStream::routed, this,
                     [this](const RoutedConnection& connection) { noteRouted(connection, _now()); });
    logStream->start();
}

void TrafficStats::offer(const ConnectionsSnapshot& snapshot) {
    if (!attached())
        return;
    const QDateTime now = _now();
    if (elapsed(lastIngestAt, now, offerFreshMs)) {
        lastIngestAt = now;
        ingest(snapshot, now);
    }
}

QCoro::Task<void> TrafficStats::_tick() {
    _followLog();
    if (busy)
        co_return;
    const QDateTime now = _now();
    if (!elapsed(lastIngestAt, now, offerFreshMs)) {
        // The monitor offered a snapshot moments ago: no fetch of our own, but keep writing.
        if (elapsed(lastFlushAt, now, flushEveryMs))
            co_await flush();
        co_return;
    }
    const std::shared_ptr<ClashApi> api = apiProvider ? apiProvider() : nullptr;
    if (!api)
        co_return;
    QPointer<TrafficStats> self(this);
    const quint64 attachment = _attachment;
    const quint64 ingests = _ingests;
    busy = true;
    try {
        const ConnectionsFeed::Reading reading = co_await _feed->get(api, _seen);
        if (!self)
            co_return;
        _seen = reading.serial;
        // A reply that outlived its attachment would count its connections a second time.
        if (attachment == _attachment) {
            const QDateTime at = _now();
            // So would a list the monitor offered while the shared poll was under way: the same
            // one, or a newer one that an older list must not follow.
            if (ingests == _ingests) {
                lastIngestAt = at;
                ingest(*reading.snapshot, at);
            }
            if (elapsed(lastFlushAt, at, flushEveryMs))
                co_await flush();
        }
    } catch (...) {
    }
    if (self)
        busy = false;
}

// --- Counting --------------------------------------------------------------------------------------

void TrafficStats::ingest(const ConnectionsSnapshot& snapshot, const QDateTime& time) {
    DayStats& day = _dayFor(time);
    const quint64 pass = ++_ingests;
    const qint64 nowMs = time.toMSecsSinceEpoch();
    const qint64 seconds = nowMs / 1000;
    _forgetOldSources(nowMs);
    // Connections that started more than a second before attaching were open before: their bytes so
    // far belong to no one.
    const bool knowsAttach = attachedAt.has_value();
    const qint64 openedBefore = knowsAttach ? attachedAt->toMSecsSinceEpoch() - 1000 : 0;
    qint64 connUp = 0, connDown = 0, proxyUp = 0, proxyDown = 0;
    bool changed = false;
    auto lastCredit = std::exchange(credit, {});
    QHash<QString, int> matchedNow; // announcements this list matched, per source

    for (const ConnectionInfo& connection : snapshot.connections) {
        if (connection.id.isEmpty())
            continue;
        const QString exit = connection.chains.isEmpty() ? QString() : connection.chains.first();
        auto prev = connCounters.find(connection.id);
        const bool isNew = prev == connCounters.end();
        if (isNew && knowsAttach) {
            const QDateTime start = QDateTime::fromString(connection.start, Qt::ISODateWithMs);
            if (start.isValid() && start.toMSecsSinceEpoch() < openedBefore) {
                connCounters.insert(connection.id,
                                    {connection.upload, connection.download, pass, connection.host, exit});
                continue;
            }
        }
        qint64 dUp = 0, dDown = 0;
        bool announced = false; // counted as a visit when the log announced it
        if (isNew) {
            dUp = fromZero(connection.upload);
            dDown = fromZero(connection.download);
            connCounters.insert(connection.id,
                                {connection.upload, connection.download, pass, connection.host, exit});
            if (const QString source = sourceKeyOf(connection.source); !source.isEmpty()) {
                SourceSeen& seen = sources[source];
                seen.atMs = nowMs;
                announced = seen.announced > 0;
                if (announced) {
                    --seen.announced;
                    ++matchedNow[source];
                } else {
                    ++seen.listed;
                }
            }
            // Bytes of it already given to its host while the list did not show it.
            if (auto given = lastCredit.find(connection.host); announced && given != lastCredit.end()) {
                const qint64 takeUp = std::min(dUp, given->first);
                const qint64 takeDown = std::min(dDown, given->second);
                dUp -= takeUp;
                dDown -= takeDown;
                given->first -= takeUp;
                given->second -= takeDown;
            }
        } else {
            dUp = growth(connection.upload, prev->upload);
            dDown = growth(connection.download, prev->download);
            *prev = {connection.upload, connection.download, pass, connection.host, exit};
            if (dUp == 0 && dDown == 0)
                continue;
        }
        const bool proxied = exitKindOf(exit) == ExitKind::proxy;
        HostStat& row = day.host(connection.host);
        if (isNew && !announced)
            row.count = addSaturating(row.count, 1);
        row.up = addSaturating(row.up, dUp);
        row.down = addSaturating(row.down, dDown);
        if (proxied)
            row.proxied = addSaturating(row.proxied, dUp + dDown);
        row.lastSeen = seconds;
        if (!exit.isEmpty())
            row.via = exit;
        connUp = addSaturating(connUp, dUp);
        connDown = addSaturating(connDown, dDown);
        if (proxied) {
            proxyUp = addSaturating(proxyUp, dUp);
            proxyDown = addSaturating(proxyDown, dDown);
        }
        changed = true;
    }

    // Connections that may have moved bytes the list never showed: those missing from this list
    // (they closed, and what they moved after the last list is lost), and those announced since the
    // last ingest that no list has shown (they opened and closed in between).
    struct Carrier {
        QString host;
        QString exit;
        bool announced = false;
    };
    QList<Carrier> carriers;
    for (auto it = connCounters.begin(); it != connCounters.end();) {
        if (it->seenIn == pass) {
            ++it;
            continue;
        }
        carriers.append({it->host, it->exit, false});
        it = connCounters.erase(it);
    }
    for (const Unlisted& entry : std::exchange(unlisted, {})) {
        if (auto matched = matchedNow.find(entry.source); matched != matchedNow.end() && *matched > 0) {
            --*matched;
            continue;
        }
        carriers.append({entry.host, entry.exit, true});
    }
    // A rejected connection carries nothing worth naming.
    carriers.removeIf([](const Carrier& c) { return exitKindOf(c.exit) == ExitKind::reject; });

    if (lastUpTotal && lastDownTotal) {
        // A total below the last one means the core started again from zero.
        const qint64 tUp = snapshot.uploadTotal >= *lastUpTotal ? growth(snapshot.uploadTotal, *lastUpTotal)
                                                                : fromZero(snapshot.uploadTotal);
        const qint64 tDown = snapshot.downloadTotal >= *lastDownTotal
                                 ? growth(snapshot.downloadTotal, *lastDownTotal)
                                 : fromZero(snapshot.downloadTotal);
        // What the totals moved beyond the listed connections: it goes to a host when every
        // connection that can have moved it went to that host; otherwise it stays unattributed.
        const qint64 leftUp = std::max<qint64>(0, tUp - connUp);
        const qint64 leftDown = std::max<qint64>(0, tDown - connDown);
        if ((leftUp > 0 || leftDown > 0) && !carriers.isEmpty()) {
            const Carrier& first = carriers.first();
            const auto sameAsFirst = [&first](auto field) {
                return [&first, field](const Carrier& c) { return c.*field == first.*field; };
            };
            const bool oneHost = std::all_of(carriers.begin(), carriers.end(), sameAsFirst(&Carrier::host));
            const bool oneExit = std::all_of(carriers.begin(), carriers.end(), sameAsFirst(&Carrier::exit));
            const ExitKind kind = exitKindOf(first.exit);
            const bool oneKind = std::all_of(carriers.begin(), carriers.end(),
                                             [kind](const Carrier& c) { return exitKindOf(c.exit) == kind; });
            if (oneKind) {
                // The route is known even when the host is not: it counts in the proxy share.
                connUp = addSaturating(connUp, leftUp);
                connDown = addSaturating(connDown, leftDown);
                if (kind == ExitKind::proxy) {
                    proxyUp = addSaturating(proxyUp, leftUp);
                    proxyDown = addSaturating(proxyDown, leftDown);
                }
            }
            if (oneHost) {
                HostStat& row = day.host(first.host);
                row.up = addSaturating(row.up, leftUp);
                row.down = addSaturating(row.down, leftDown);
                if (oneKind && kind == ExitKind::proxy)
                    row.proxied = addSaturating(row.proxied, leftUp + leftDown);
                row.lastSeen = seconds;
                if (oneExit && !first.exit.isEmpty())
                    row.via = first.exit;
                if (std::any_of(carriers.begin(), carriers.end(),
                                [](const Carrier& c) { return c.announced; }))
                    credit.insert(first.host, {leftUp, leftDown});
                changed = true;
            }
        }
        // The proxy share of the interval: from the connections that moved bytes, else the day's so
        // far, else all of it.
        const auto fraction = [](qint64 part, qint64 whole, qint64 dayPart, qint64 dayWhole) {
            if (whole >= 1)
                return static_cast<double>(part) / static_cast<double>(whole);
            if (dayWhole >= 1)
                return static_cast<double>(dayPart) / static_cast<double>(dayWhole);
            return 1.0;
        };
        const double shareUp = fraction(proxyUp, connUp, day.pUp, day.up);
        const double shareDown = fraction(proxyDown, connDown, day.pDown, day.down);
        day.pUp = addSaturating(day.pUp, share(tUp, shareUp));
        day.pDown = addSaturating(day.pDown, share(tDown, shareDown));
        day.up = addSaturating(day.up, tUp);
        day.down = addSaturating(day.down, tDown);
        auto& hour = day.hours[static_cast<size_t>(time.toLocalTime().time().hour())];
        hour[0] = addSaturating(hour[0], tUp);
        hour[1] = addSaturating(hour[1], tDown);
        if (tUp > 0 || tDown > 0)
            changed = true;
    }
    lastUpTotal = snapshot.uploadTotal;
    lastDownTotal = snapshot.downloadTotal;
    if (changed)
        dirty = true;
}

void TrafficStats::noteRouted(const RoutedConnection& connection, const QDateTime& time) {
    if (!attached())
        return;
    const qint64 nowMs = time.toMSecsSinceEpoch();
    const QString source = sourceKey(connection.sourceIp, connection.sourcePort);
    if (!source.isEmpty()) {
        if (sources.size() >= maxSources)
            _forgetOldSources(nowMs);
        SourceSeen& seen = sources[source];
        seen.atMs = nowMs;
        if (seen.listed > 0) {
            --seen.listed; // the list showed it first and counted it
            return;
        }
        ++seen.announced;
    }
    DayStats& day = _dayFor(time);
    HostStat& row = day.host(connection.host);
    row.count = addSaturating(row.count, 1);
    row.lastSeen = nowMs / 1000;
    if (!connection.exit().isEmpty())
        row.via = connection.exit();
    dirty = true;
    if (unlisted.size() < maxSources)
        unlisted.append({source, connection.host, connection.exit()});
}

void TrafficStats::_forgetOldSources(qint64 nowMs) {
    sources.removeIf([nowMs](QHash<QString, SourceSeen>::iterator entry) {
        const SourceSeen& seen = entry.value();
        const qint64 age = nowMs - seen.atMs;
        return (seen.announced == 0 && seen.listed == 0) || age > pairWindowMs || age < 0;
    });
    if (sources.size() >= maxSources)
        sources.clear(); // a flood: pairing starts over
}

DayStats& TrafficStats::_dayFor(const QDateTime& time) {
    const QString key = dateKey(time);
    if (current && current->date == key)
        return *current;
    if (current) {
        // The day ended: keep it for the statistics screen and write it (always, dirty or not).
        pastDays.insert(current->date, current);
        _write(current);
    }
    current = _readSync(key);
    if (!current)
        current = std::make_shared<DayStats>(key);
    return *current;
}

// --- Files -----------------------------------------------------------------------------------------

QCoro::Task<void> TrafficStats::flush() {
    lastFlushAt = _now();
    if (current && dirty) {
        dirty = false;
        co_await _write(current);
    }
}

QCoro::Task<void> TrafficStats::_write(std::shared_ptr<const DayStats> day) {
    if (!_hasDir() || !day)
        co_return;
    const int started = generation;
    const QByteArray text = day->toJson();
    if (generation != started || !QDir().mkpath(dir))
        co_return;
    // Cleared meanwhile: the statistics are gone and must not come back.
    if (generation != started)
        co_return;
    // A temporary file of its own beside the day file, flushed and renamed over it: a link planted
    // under any name in the folder is never written through.
    writeFileAtomically(_dayFile(day->date), text);
}

std::shared_ptr<DayStats> TrafficStats::_readSync(const QString& date) const {
    if (!_hasDir())
        return nullptr;
    auto day = DayFile::read(_dayFile(date), date);
    return day ? std::make_shared<DayStats>(std::move(*day)) : nullptr;
}

QCoro::Task<DayList> TrafficStats::recent() {
    const QDate today = _now().toLocalTime().date();
    const QString todayKey = dateKey(today);
    DayList days;
    days.reserve(keptDays);
    for (int n = keptDays - 1; n >= 0; --n) {
        const QString key = dateKey(today.addDays(-n));
        if (current && current->date == key) {
            days.append(current);
        } else if (key == todayKey) {
            auto day = _readSync(key);
            days.append(day ? day : std::make_shared<DayStats>(key));
        } else {
            auto it = pastDays.find(key);
            if (it == pastDays.end()) {
                auto day = _readSync(key);
                it = pastDays.insert(key, day ? day : std::make_shared<DayStats>(key));
            }
            days.append(it.value());
        }
    }
    const QString firstKey = dateKey(today.addDays(-(keptDays - 1)));
    for (auto it = pastDays.begin(); it != pastDays.end();)
        it = it.key() < firstKey || !(it.key() < todayKey) ? pastDays.erase(it) : std::next(it);
    co_return days;
}

QCoro::Task<void> TrafficStats::prune() {
    if (!_hasDir())
        co_return;
    QDir folder(dir);
    if (!folder.exists())
        co_return;
    const QString cutoff = dateKey(_now().toLocalTime().date().addDays(-keptDays));
    static const QRegularExpression dayFile(QRegularExpression::anchoredPattern(
        QStringLiteral(R"((\d{4}-\d{2}-\d{2})\.json(\.tmp(-[A-Za-z0-9]{6})?)?)")));
    const QStringList names =
        folder.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString& name : names) {
        const auto match = dayFile.match(name);
        if (match.hasMatch() && match.captured(1) < cutoff)
            folder.remove(name);
    }
}

QCoro::Task<void> TrafficStats::clear() {
    ++generation;
    current.reset();
    pastDays.clear();
    connCounters.clear();
    dirty = false;
    // A link in the folder's place goes itself; what it points to is not ours.
    if (_hasDir())
        removeWithoutFollowing(dir);
    co_return;
}
