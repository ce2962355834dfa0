#pragma once

#include <QAbstractListModel>
#include <QHash>
#include <QSortFilterProxyModel>
#include <memory>
#include <optional>
#include <vector>

#include "core/clash_api.h"

// Growth of a connection's byte counters between two polls.
struct ConnectionRate {
    qint64 download = 0;
    qint64 upload = 0;
    bool operator==(const ConnectionRate&) const = default;
};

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
};

// The rows of a ConnectionsModel that match a search text (trimmed, lower-cased by the caller).
class ConnectionsFilter : public QSortFilterProxyModel {
    Q_OBJECT
public:
    explicit ConnectionsFilter(ConnectionsModel* source, QObject* parent = nullptr);

    void setQuery(const QString& query);
    const QString& query() const { return _query; }

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;

private:
    ConnectionsModel* _source;
    QString _query;
};
