#include "stats/traffic_monitor.h"

#include <QPointer>
#include <algorithm>
#include <cmath>

#include "stats/connections_feed.h"

namespace {

// (total − previous) per second, rounded half away from zero, within 0 … maxRate.
qint64 rateOf(qint64 total, qint64 previous, double seconds) {
    // In floating point: totals from the core can be anything, and the difference must not overflow.
    const double perSecond = (static_cast<double>(total) - static_cast<double>(previous)) / seconds;
    return std::llround(std::clamp(perSecond, 0.0, static_cast<double>(TrafficMonitor::maxRate)));
}

void append(QList<qint64>& history, qint64 value) {
    history.append(value);
    if (history.size() > TrafficMonitor::historyLength)
        history.removeFirst();
}

} // namespace

TrafficMonitor::TrafficMonitor(TrafficMonitorSource source, Clock* clock, std::chrono::milliseconds period,
                               QObject* parent)
    : QObject(parent)
    , _source(std::move(source))
    , _feed(_source.feed ? _source.feed
                         : std::make_shared<ConnectionsFeed>(clock, std::chrono::milliseconds(0)))
    , _period(period) {}

TrafficMonitor::~TrafficMonitor() = default;

void TrafficMonitor::start() {
    if (timer)
        return;
    timer = std::make_unique<QTimer>();
    timer->setInterval(_period);
    QObject::connect(timer.get(), &QTimer::timeout, this, [this] { _sample(); });
    timer->start();
}

void TrafficMonitor::dispose() {
    if (timer) {
        timer->stop();
        timer.release()->deleteLater(); // it may be the sender of the signal that led here
    }
    QObject::disconnect(this, &TrafficMonitor::changed, nullptr, nullptr);
}

void TrafficMonitor::_reset() {
    if (upTotal == 0 && downTotal == 0 && connectionCount == 0 && upRate == 0 && downRate == 0)
        return;
    upTotal = downTotal = connectionCount = upRate = downRate = 0;
    lastSampleAt.reset();
    upHistory.clear();
    downHistory.clear();
    emit changed();
}

QCoro::Task<void> TrafficMonitor::_sample() {
    const std::shared_ptr<ClashApi> api = _source.api ? _source.api() : nullptr;
    if (!api || !_source.connected || !_source.connected()) {
        _reset();
        co_return;
    }
    if (_source.inForeground && !_source.inForeground())
        co_return;
    if (!active || busy)
        co_return;

    busy = true;
    QPointer<TrafficMonitor> self(this);
    // Copied: the monitor may be gone when the reply arrives, and the store still gets it.
    const auto offer = _source.offer;
    try {
        const ConnectionsFeed::Reading reading = co_await _feed->get(api, _seen);
        const ConnectionsSnapshot& snapshot = *reading.snapshot;
        if (offer)
            offer(snapshot);
        if (!self)
            co_return;
        _seen = reading.serial;
        if (timer) {
            // The moment the figures are of: a list shared with another reader may be a little older
            // than this sample.
            const QDateTime now = reading.sentAt;
            if (lastSampleAt) {
                const double seconds = static_cast<double>(lastSampleAt->msecsTo(now)) / 1000.0;
                if (seconds > 0) {
                    upRate = rateOf(snapshot.uploadTotal, upTotal, seconds);
                    downRate = rateOf(snapshot.downloadTotal, downTotal, seconds);
                    append(upHistory, upRate);
                    append(downHistory, downRate);
                }
            }
            upTotal = snapshot.uploadTotal;
            downTotal = snapshot.downloadTotal;
            connectionCount = snapshot.connections.size();
            lastSampleAt = now;
            emit changed();
        }
    } catch (...) {
        // A failed or unreadable fetch leaves the previous figures; the next tick tries again.
    }
    if (self)
        busy = false;
}
