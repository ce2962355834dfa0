#pragma once

#include <QAbstractListModel>
#include <QDateTime>
#include <QHash>
#include <QSortFilterProxyModel>
#include <memory>
#include <optional>
#include <vector>

#include "core/clash_api.h"

struct AppStrings;

// Growth of a connection's byte counters between two polls.
struct ConnectionRate {
    qint64 download = 0;
    qint64 upload = 0;
    bool operator==(const ConnectionRate&) const = default;
};

// What the connection list can be ordered by; `core` is the order the core lists them in.
enum class ConnectionSort { core, start, download, upload, speed };

// "12 s", "3 min", "2 h 5 min", "4 d 3 h": the largest unit and the next one when it is not zero.
QString formatAge(qint64 seconds, const AppStrings& strings);

// The core's open connections, one row each, in the core's order. Each poll is applied as a diff
// keyed by connection id: rows that stay are updated in place, new ones inserted where the core lists
// them and vanished ones removed, so selection, scroll position and the rows around them stay put.
// A row's rate is the growth of its counters since the previous poll.
class ConnectionsModel : public QAbstractListModel {
    Q_OBJECT
public:
    // The largest growth shown (2^62): a wild counter cannot overflow what is shown.
    static constexpr qint64 kMaxRate = qint64(1) << 62;

    explicit ConnectionsModel(QObject* parent = nullptr);

    // One poll's list. Ids listed twice keep their first entry.
    void apply(const ConnectionsSnapshot& snapshot);
    // Back to "no list yet" (disconnected).
    void clear();
    // The next poll starts a new baseline and shows no rates: the counters it would compare with are
    // from before a pause and would show the whole pause's growth as one second's.
    void forgetCounters() { _baseline = false; }

    bool hasSnapshot() const { return _hasSnapshot; }
    qint64 uploadTotal() const { return _uploadTotal; }
    qint64 downloadTotal() const { return _downloadTotal; }
    const ConnectionInfo& at(int row) const { return _rows[size_t(row)]->info; }
    std::optional<ConnectionRate> rateAt(int row) const { return _rows[size_t(row)]->rate; }
    // The row of a connection id, -1 when not listed.
    int rowOf(const QString& id) const { return _index.value(id, -1); }
    // Whether a row's target, chains (joined with "/") or rule, lower-cased, contains `query`.
    bool matches(int row, const QString& query) const;

    // The tooltip of the rows' close buttons.
    void setCloseToolTip(const QString& text);
    // The texts of the rows' ages (English until set); kept by reference.
    void setStrings(const AppStrings& strings);
    // The moment the rows' ages are counted to: when the list about to be applied was asked for.
    void setNow(const QDateTime& now);

    // When the connection began, in ms since the epoch; none when the core gave no readable time.
    std::optional<qint64> startAt(int row) const;
    // How long the connection has been open, "" when its start or the moment now is not known.
    QString ageAt(int row) const;
    // Whether row `a` comes before row `b` when sorted by `key` (`descending` reverses the key's
    // order); equal keys, and connections without a start time, keep the core's order, the latter
    // after all others.
    bool sortsBefore(int a, int b, ConnectionSort key, bool descending) const;

    // "↓ 1 KB   ↑ 2 KB" with `separator` between the two parts.
    static QString bytesText(qint64 download, qint64 upload, const QString& separator);
    static QString rateText(const ConnectionRate& rate, const QString& separator);
    // The chain as the user reads it: from the rule's target to the exit.
    static QString chainText(const QStringList& chains, const QString& separator);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

private:
    struct Row {
        ConnectionInfo info;
        std::optional<ConnectionRate> rate;
        QString lowTarget;
        QString lowChains;
        QString lowRule;
        std::optional<qint64> start;
    };
    static std::unique_ptr<Row> makeRow(const ConnectionInfo& info);
    void reindex(int from);

    // Held by pointer: inserting or removing a run moves pointers, not records.
    std::vector<std::unique_ptr<Row>> _rows;
    QHash<QString, int> _index;
    bool _hasSnapshot = false;
    bool _baseline = false;
    qint64 _uploadTotal = 0;
    qint64 _downloadTotal = 0;
    QString _closeToolTip;
    const AppStrings* _strings;
    std::optional<qint64> _now;
};

// The rows of a ConnectionsModel that match a search text (trimmed, lower-cased by the caller), in
// the chosen order. A sorted list is sorted again at every poll; rows keep their persistent indexes
// (the selection follows its connection).
class ConnectionsFilter : public QSortFilterProxyModel {
    Q_OBJECT
public:
    explicit ConnectionsFilter(ConnectionsModel* source, QObject* parent = nullptr);

    void setQuery(const QString& query);
    const QString& query() const { return _query; }
    void setOrder(ConnectionSort key, bool descending);
    ConnectionSort sortKey() const { return _key; }
    bool descending() const { return _descending; }

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;
    bool lessThan(const QModelIndex& left, const QModelIndex& right) const override;

private:
    ConnectionsModel* _source;
    QString _query;
    ConnectionSort _key = ConnectionSort::core;
    bool _descending = true;
};
