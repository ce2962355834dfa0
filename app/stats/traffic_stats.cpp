#include "stats/traffic_stats.h"

#include <QDir>
#include <QFile>
#include <QPointer>
#include <QRegularExpression>
#include <algorithm>
#include <cmath>

#include "platform/app_lifecycle.h"
#include "platform/atomic_file.h"
#include "platform/clock.h"
#include "platform/private_files.h"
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

} // namespace

TrafficStats::TrafficStats(QString directory, Options options)
    : dir(std::move(directory))
    , _clock(options.clock ? options.clock : &Clock::system())
    , _tickPeriod(options.tick)
    , _lifecycle(options.lifecycle ? options.lifecycle : &AppLifecycle::instance()) {}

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
    ++_attachment;
    co_await flush();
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
    busy = true;
    try {
        const ConnectionsSnapshot snapshot = co_await api->getConnections();
        if (!self)
            co_return;
        // A reply that outlived its attachment would count its connections a second time.
        if (attachment == _attachment) {
            const QDateTime at = _now();
            lastIngestAt = at;
            ingest(snapshot, at);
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
    const qint64 seconds = time.toMSecsSinceEpoch() / 1000;
    // Connections that started more than a second before attaching were open before: their bytes so
    // far belong to no one.
    const bool knowsAttach = attachedAt.has_value();
    const qint64 openedBefore = knowsAttach ? attachedAt->toMSecsSinceEpoch() - 1000 : 0;
    qint64 connUp = 0, connDown = 0, proxyUp = 0, proxyDown = 0;
    bool changed = false;

    for (const ConnectionInfo& connection : snapshot.connections) {
        if (connection.id.isEmpty())
            continue;
        auto prev = connCounters.find(connection.id);
        const bool isNew = prev == connCounters.end();
        if (isNew && knowsAttach) {
            const QDateTime start = QDateTime::fromString(connection.start, Qt::ISODateWithMs);
            if (start.isValid() && start.toMSecsSinceEpoch() < openedBefore) {
                connCounters.insert(connection.id, {connection.upload, connection.download, pass});
                continue;
            }
        }
        qint64 dUp = 0, dDown = 0;
        if (isNew) {
            dUp = fromZero(connection.upload);
            dDown = fromZero(connection.download);
            connCounters.insert(connection.id, {connection.upload, connection.download, pass});
        } else {
            dUp = growth(connection.upload, prev->upload);
            dDown = growth(connection.download, prev->download);
            *prev = {connection.upload, connection.download, pass};
            if (dUp == 0 && dDown == 0)
                continue;
        }
        const QString exit = connection.chains.isEmpty() ? QString() : connection.chains.first();
        const bool proxied = exitKindOf(exit) == ExitKind::proxy;
        HostStat& row = day.host(connection.host);
        if (isNew)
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
    // Connections missing from this snapshot have closed.
    for (auto it = connCounters.begin(); it != connCounters.end();)
        it = it->seenIn == pass ? std::next(it) : connCounters.erase(it);

    if (lastUpTotal && lastDownTotal) {
        // A total below the last one means the core started again from zero.
        const qint64 tUp = snapshot.uploadTotal >= *lastUpTotal ? growth(snapshot.uploadTotal, *lastUpTotal)
                                                                : fromZero(snapshot.uploadTotal);
        const qint64 tDown = snapshot.downloadTotal >= *lastDownTotal
                                 ? growth(snapshot.downloadTotal, *lastDownTotal)
                                 : fromZero(snapshot.downloadTotal);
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
