#pragma once

#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>
#include <array>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>

// How a connection left the core.
enum class ExitKind { proxy, direct, reject };

// Classifies an exit name (the first entry of a connection's chain), compared in upper case:
// empty, DIRECT, PASS and COMPATIBLE are direct, REJECT and REJECT-DROP reject, anything else is
// a node and so a proxy.
ExitKind exitKindOf(const QString& name);

// a + b, held at the ends of the range instead of wrapping: figures from day files and from the core
// can be anything.
qint64 addSaturating(qint64 a, qint64 b);

// One row of a day's host table.
struct HostStat {
    QString key{};       // the host, or "…" for the overflow row
    qint64 count = 0;    // connections first seen while attached
    qint64 up = 0;       // bytes sent
    qint64 down = 0;     // bytes received
    qint64 lastSeen = 0; // Unix seconds when traffic was last attributed
    QString via{};       // exit of the last attributed connection that had one
    qint64 proxied = 0;  // bytes (both ways) that left through a proxy exit

    // Adds the other row's counters; its lastSeen and via win when its lastSeen is not older.
    void add(const HostStat& other);

    // The row array: count, up, down, lastSeen, via, proxied.
    QByteArray toJson() const;
    // A row from a day file's member; none for a value that is not an array of at least 4 elements.
    static std::optional<HostStat> fromJson(const QString& key, const nlohmann::json& value);

    bool operator==(const HostStat&) const = default;
};

// A host table: rows in the order their keys were first added, found by key.
class HostMap {
public:
    qsizetype size() const { return _rows.size(); }
    bool isEmpty() const { return _rows.isEmpty(); }
    const QList<HostStat>& rows() const { return _rows; }
    const HostStat* find(const QString& key) const;
    HostStat* find(const QString& key);
    // The row's place in rows(), or -1.
    qsizetype indexOf(const QString& key) const { return _index.value(key, -1); }
    // Replaces the row of the same key in its place, or appends the row.
    HostStat& insert(HostStat row);

    bool operator==(const HostMap& other) const { return _rows == other._rows; }

private:
    QList<HostStat> _rows;
    QHash<QString, qsizetype> _index;
};

// One local calendar day of statistics.
struct DayStats {
    // Named rows a day takes before new hosts go into the overflow row.
    static constexpr qsizetype maxHosts = 5000;
    static const QString overflowKey; // "…"

    QString date; // dateKey of the day
    qint64 up = 0;
    qint64 down = 0;
    qint64 pUp = 0;                                // part of `up` that left through a proxy (estimated)
    qint64 pDown = 0;                              // part of `down`
    std::array<std::array<qint64, 2>, 24> hours{}; // sent and received bytes per local hour
    HostMap hosts;
    HostMap apps; // read from the file and written back unchanged

    DayStats() = default;
    explicit DayStats(QString dateKey)
        : date(std::move(dateKey)) {}

    qint64 directTotal() const;
    // The row for the host: an empty key means the overflow row; a new host gets a zero row unless
    // the table is full, when it lands in the overflow row.
    HostStat& host(const QString& key);

    // The day file: one compact JSON object, members in a fixed order.
    QByteArray toJson() const;
    // Reads a day file tolerantly; none when the text is not JSON, nests deeper than 128 levels, is
    // not an object or has no "date" text.
    static std::optional<DayStats> fromJson(const QByteArray& text);

    bool operator==(const DayStats&) const = default;
};

using DayList = QList<std::shared_ptr<const DayStats>>;

// The key of a local date: yyyy-MM-dd.
QString dateKey(const QDate& date);
QString dateKey(const QDateTime& time);

// Merges the host tables (or, with `apps`, the apps tables) of the days in order into fresh rows;
// the days' own rows are left alone.
HostMap mergeHostMap(const DayList& days, bool apps = false);
