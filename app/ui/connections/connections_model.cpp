/*
 * Keeps a list model of live connections that is merged in place from each snapshot the core
 * sends, so views keep their selection and scroll position instead of being reset. apply() removes
 * vanished rows, puts staying rows back into the core's order if it changed, updates staying rows
 * (their byte growth since the last snapshot becomes the rate once a baseline exists) and inserts
 * new ones in runs, then rewrites the id-to-row index from the first shifted row. Each row caches
 * lowercased search text and its parsed start time, which matches(), ageAt() and sortsBefore()
 * read. ConnectionsFilter wraps the model, filtering through matches() and sorting through
 * sortsBefore() with the key and direction it holds.
 */
#include "ui/connections/connections_model.h"

#include <algorithm>

#include "state/app_strings.h"
#include "ui/widgets/format.h"
#include "ui/widgets/info_row_delegate.h"

namespace {

// Growth from `before` to `now`, 0 when the counter went down, at most kMaxRate.
qint64 growth(qint64 before, qint64 now) {
    // An equal or falling counter gives no growth rather than a negative rate.
    if (now <= before)
        return 0;
    // Both are signed 64-bit values, so their distance fits an unsigned one.
    const quint64 distance = quint64(now) - quint64(before);
    // Example: before 1000, now 4500 gives 3500; any distance above kMaxRate is clamped to
    // kMaxRate.
    return distance > quint64(ConnectionsModel::kMaxRate) ? ConnectionsModel::kMaxRate : qint64(distance);
}

// The moment an RFC 3339 time names (fractions finer than a millisecond are rounded), none when it
// is not one.
std::optional<qint64> readStart(const QString& text) {
    if (text.isEmpty())
        return std::nullopt;
    const QDateTime time = QDateTime::fromString(text, Qt::ISODateWithMs);
    // A string Qt's ISO parser rejects gives an invalid time, so the row has no start and its age
    // stays blank.
    if (!time.isValid())
        return std::nullopt;
    return time.toMSecsSinceEpoch();
}

// The value a row is sorted by; a larger value comes later in ascending order.
qint64 sortValue(const ConnectionInfo& info, const std::optional<ConnectionRate>& rate, ConnectionSort key) {
    switch (key) {
    case ConnectionSort::download:
        return info.download;
    case ConnectionSort::upload:
        return info.upload;
    case ConnectionSort::speed:
        // Both parts are at most 2^62, so their sum fits.
        return rate ? rate->download + rate->upload : 0;
    case ConnectionSort::start:
    // sortsBefore orders by start and core itself before reaching sortValue, so this 0 is never
    // compared.
    case ConnectionSort::core:
        break;
    }
    return 0;
}

} // namespace

QString formatAge(qint64 seconds, const AppStrings& s) {
    // A negative count shows as 0 seconds.
    seconds = std::max<qint64>(seconds, 0);
    const auto two = [](const QString& big, qint64 bigCount, const QString& small, qint64 smallCount) {
        QString text = big.arg(bigCount);
        if (smallCount > 0)
            text += QLatin1Char(' ') + small.arg(smallCount);
        return text;
    };
    constexpr qint64 minute = 60;
    constexpr qint64 hour = 60 * minute;
    constexpr qint64 day = 24 * hour;
    if (seconds < minute)
        return s.ageSeconds.arg(seconds);
    if (seconds < hour)
        return s.ageMinutes.arg(seconds / minute);
    // Example: 3725 seconds gives 1 hour and 2 minutes; 7200 gives only the hours part, as its
    // minutes are 0.
    if (seconds < day)
        return two(s.ageHours, seconds / hour, s.ageMinutes, seconds % hour / minute);
    // Example: 90000 seconds gives 1 day and 1 hour.
    return two(s.ageDays, seconds / day, s.ageHours, seconds % day / hour);
}

ConnectionsModel::ConnectionsModel(QObject* parent)
    : QAbstractListModel(parent)
    , _strings(&AppStrings::en()) {}

std::unique_ptr<ConnectionsModel::Row> ConnectionsModel::makeRow(const ConnectionInfo& info) {
    auto row = std::make_unique<Row>();
    row->info = info;
    row->lowTarget = info.target.toLower();
    // Chains are joined with '/' so a query can match across two hops, such as "a/b".
    row->lowChains = info.chains.join(QLatin1Char('/')).toLower();
    row->lowRule = info.rule.toLower();
    row->start = readStart(info.start);
    return row;
}

void ConnectionsModel::reindex(int from) {
    // insert overwrites, so only entries from `from` on need rewriting; ids before it keep their
    // numbers.
    for (int i = from; i < int(_rows.size()); ++i)
        _index.insert(_rows[size_t(i)]->info.id, i);
}

void ConnectionsModel::apply(const ConnectionsSnapshot& snapshot) {
    // The listed connections, first entry per id.
    QHash<QString, int> incoming;
    incoming.reserve(snapshot.connections.size());
    std::vector<int> order;
    order.reserve(size_t(snapshot.connections.size()));
    // A repeated id counts once, at its first entry: `order` holds the snapshot positions kept and
    // `incoming` maps each id to its place in `order`.
    for (int j = 0; j < snapshot.connections.size(); ++j)
        if (!incoming.contains(snapshot.connections[j].id)) {
            incoming.insert(snapshot.connections[j].id, int(order.size()));
            order.push_back(j);
        }

    // Vanished rows go, in runs from the back so the rows before a run keep their numbers.
    int removedFrom = int(_rows.size());
    // From the back, a run grows while the row before it vanished too, giving one remove
    // notification per run; rows A B C D with B and C gone remove 1..2 at once.
    for (int end = int(_rows.size()) - 1; end >= 0;) {
        if (incoming.contains(_rows[size_t(end)]->info.id)) {
            --end;
            continue;
        }
        int begin = end;
        while (begin > 0 && !incoming.contains(_rows[size_t(begin - 1)]->info.id))
            --begin;
        beginRemoveRows({}, begin, end);
        for (int i = begin; i <= end; ++i)
            _index.remove(_rows[size_t(i)]->info.id);
        _rows.erase(_rows.begin() + begin, _rows.begin() + end + 1);
        endRemoveRows();
        // removedFrom ends as the lowest removed position; every row from there on has moved.
        removedFrom = begin;
        end = begin - 1;
    }
    // Row numbers are brought up to date once, after all changes: `_index` tells meanwhile only
    // which ids are listed.
    int staleFrom = removedFrom;

    // The core normally keeps its order; should it not, the staying rows are put in its order
    // first, the selection following its connections.
    bool ordered = true;
    for (size_t i = 1; i < _rows.size() && ordered; ++i)
        ordered = incoming.value(_rows[i - 1]->info.id) < incoming.value(_rows[i]->info.id);
    if (!ordered) {
        emit layoutAboutToBeChanged();
        // Persistent indexes are remembered by id before the sort and remapped after it, so
        // selections follow their connections.
        const QModelIndexList before = persistentIndexList();
        QStringList ids;
        for (const QModelIndex& index : before)
            ids << _rows[size_t(index.row())]->info.id;
        std::stable_sort(_rows.begin(), _rows.end(), [&](const auto& a, const auto& b) {
            return incoming.value(a->info.id) < incoming.value(b->info.id);
        });
        reindex(0);
        // After reindex(0) nothing is stale; later insertions may lower staleFrom again.
        staleFrom = int(_rows.size());
        QModelIndexList after;
        for (const QString& id : ids)
            after << index(_index.value(id));
        changePersistentIndexList(before, after);
        emit layoutChanged();
    }

    // Merge: staying rows are updated, new ones inserted in runs where the core lists them.
    int changedFirst = -1;
    int changedLast = -1;
    int i = 0;
    for (size_t k = 0; k < order.size();) {
        const ConnectionInfo& info = snapshot.connections[order[k]];
        // Rows now hold exactly the staying ids in snapshot order, so an entry that does not match
        // the row at `i` is new.
        if (i < int(_rows.size()) && _rows[size_t(i)]->info.id == info.id) {
            Row& row = *_rows[size_t(i)];
            std::optional<ConnectionRate> rate;
            // Rates start with the second snapshot; after clear() the first snapshot again brings
            // none.
            if (_baseline)
                rate = ConnectionRate{growth(row.info.download, info.download),
                                      growth(row.info.upload, info.upload)};
            // A new chain, rule or target rebuilds the row so the lowered search text is redone, a
            // new start re-reads the time, and otherwise only `info` is replaced; the rate is set
            // afterwards because a rebuilt row has none.
            if (row.info.chains != info.chains || row.info.rule != info.rule ||
                row.info.target != info.target)
                row = std::move(*makeRow(info));
            else if (row.info.start != info.start)
                row = std::move(*makeRow(info));
            else
                row.info = info;
            row.rate = rate;
            // One dataChanged covers the span from the first to the last staying row, inserted
            // rows in between included.
            if (changedFirst < 0)
                changedFirst = i;
            changedLast = i;
            ++i;
            ++k;
            continue;
        }
        size_t runEnd = k;
        // The run lasts while ids are not indexed, that is new, and stops at the first staying id.
        while (runEnd < order.size() && !_index.contains(snapshot.connections[order[runEnd]].id))
            ++runEnd;
        const int count = int(runEnd - k);
        beginInsertRows({}, i, i + count - 1);
        std::vector<std::unique_ptr<Row>> added;
        added.reserve(size_t(count));
        for (size_t n = k; n < runEnd; ++n)
            added.push_back(makeRow(snapshot.connections[order[n]]));
        _rows.insert(_rows.begin() + i, std::make_move_iterator(added.begin()),
                     std::make_move_iterator(added.end()));
        // Insertion shifts every row from `i` on, so the index must be rewritten from there.
        staleFrom = std::min(staleFrom, i);
        endInsertRows();
        i += count;
        k = runEnd;
    }
    if (staleFrom < int(_rows.size()))
        reindex(staleFrom);
    if (changedFirst >= 0)
        emit dataChanged(index(changedFirst), index(changedLast));

    _hasSnapshot = true;
    _baseline = true;
    _uploadTotal = snapshot.uploadTotal;
    _downloadTotal = snapshot.downloadTotal;
}

void ConnectionsModel::clear() {
    beginResetModel();
    _rows.clear();
    _index.clear();
    endResetModel();
    _hasSnapshot = false;
    _baseline = false;
    _uploadTotal = 0;
    _downloadTotal = 0;
}

bool ConnectionsModel::matches(int row, const QString& query) const {
    if (query.isEmpty())
        return true;
    // Matching is case-insensitive only when the query comes in lowercase: the cached fields are
    // lowercased and the query is used as given.
    const Row& r = *_rows[size_t(row)];
    return r.lowTarget.contains(query) || r.lowChains.contains(query) || r.lowRule.contains(query);
}

void ConnectionsModel::setStrings(const AppStrings& strings) {
    // Only TrailingRole is announced, as it is the role that carries the translated age text.
    if (&strings == _strings)
        return;
    _strings = &strings;
    if (!_rows.empty())
        emit dataChanged(index(0), index(int(_rows.size()) - 1), {TrailingRole});
}

void ConnectionsModel::setNow(const QDateTime& now) {
    // An invalid time clears the clock, so ageAt gives an empty string for every row.
    if (now.isValid())
        _now = now.toMSecsSinceEpoch();
    else
        _now.reset();
}

std::optional<qint64> ConnectionsModel::startAt(int row) const {
    return _rows[size_t(row)]->start;
}

QString ConnectionsModel::ageAt(int row) const {
    const std::optional<qint64> start = _rows[size_t(row)]->start;
    if (!start || !_now)
        return {};
    // A start a little ahead of this clock (the core's clock, or a list asked for just before the
    // connection began) counts as just opened.
    const qint64 ms = *_now > *start ? *_now - *start : 0;
    return formatAge(ms / 1000, *_strings);
}

bool ConnectionsModel::sortsBefore(int a, int b, ConnectionSort key, bool descending) const {
    const Row& x = *_rows[size_t(a)];
    const Row& y = *_rows[size_t(b)];
    if (key == ConnectionSort::start) {
        // Connections without a readable start go after the others, whichever the direction.
        if (x.start.has_value() != y.start.has_value())
            return x.start.has_value();
        if (x.start && *x.start != *y.start)
            return descending ? *x.start > *y.start : *x.start < *y.start;
        // Ties fall back on the source row, which is the core's order.
        return a < b;
    }
    if (key == ConnectionSort::core)
        return a < b;
    const qint64 p = sortValue(x.info, x.rate, key);
    const qint64 q = sortValue(y.info, y.rate, key);
    if (p != q)
        return descending ? p > q : p < q;
    return a < b;
}

void ConnectionsModel::setCloseToolTip(const QString& text) {
    if (text == _closeToolTip)
        return;
    _closeToolTip = text;
    if (!_rows.empty())
        emit dataChanged(index(0), index(int(_rows.size()) - 1), {ButtonTipsRole});
}

QString ConnectionsModel::bytesText(qint64 download, qint64 upload, const QString& separator) {
    return QStringLiteral("↓ ") + formatBytes(download) + separator + QStringLiteral("↑ ") +
           formatBytes(upload);
}

QString ConnectionsModel::rateText(const ConnectionRate& rate, const QString& separator) {
    return QStringLiteral("↓ ") + formatBytes(rate.download) + QStringLiteral("/s") + separator +
           QStringLiteral("↑ ") + formatBytes(rate.upload) + QStringLiteral("/s");
}

QString ConnectionsModel::chainText(const QStringList& chains, const QString& separator) {
    QStringList reversed(chains.crbegin(), chains.crend());
    return reversed.join(separator);
}

int ConnectionsModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(_rows.size());
}

QVariant ConnectionsModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= int(_rows.size()))
        return {};
    const Row& row = *_rows[size_t(index.row())];
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        return row.info.target;
    case SubtitleRole: {
        QString text = chainText(row.info.chains, QStringLiteral(" / "));
        // Rule, process and inbound are appended only when not empty.
        for (const QString* part : {&row.info.rule, &row.info.process, &row.info.inbound})
            if (!part->isEmpty())
                text += QStringLiteral("  ·  ") + *part;
        return text;
    }
    case TrailingRole: {
        QString first = bytesText(row.info.download, row.info.upload, QStringLiteral("  "));
        if (const QString age = ageAt(index.row()); !age.isEmpty())
            first = age + QStringLiteral("  ·  ") + first;
        QStringList lines{first};
        // The speed line appears only when something moved since the last snapshot.
        if (row.rate && (row.rate->download > 0 || row.rate->upload > 0))
            lines << rateText(*row.rate, QStringLiteral("  "));
        return lines;
    }
    case ButtonsRole:
        return QStringList{QStringLiteral("dismiss")};
    case ButtonTipsRole:
        return QStringList{_closeToolTip};
    default:
        return {};
    }
}

ConnectionsFilter::ConnectionsFilter(ConnectionsModel* source, QObject* parent)
    : QSortFilterProxyModel(parent)
    , _source(source) {
    setSourceModel(source);
    setDynamicSortFilter(true);
}

void ConnectionsFilter::setQuery(const QString& query) {
    if (query == _query)
        return;
    _query = query;
    // Only the filter is redone; the current sort stays.
    invalidateRowsFilter();
}

bool ConnectionsFilter::filterAcceptsRow(int sourceRow, const QModelIndex&) const {
    return _source->matches(sourceRow, _query);
}

void ConnectionsFilter::setOrder(ConnectionSort key, bool descending) {
    if (key == _key && descending == _descending)
        return;
    _key = key;
    _descending = descending;
    // Sort column -1 returns the proxy to the source's order.
    if (key == ConnectionSort::core) {
        // Back to the source's order.
        sort(-1);
        return;
    }
    // The direction is the key's own business (ties keep the core's order either way), so the
    // proxy always sorts ascending by sortsBefore; a new key or direction sorts again.
    if (sortColumn() == 0)
        invalidate();
    else
        sort(0, Qt::AscendingOrder);
}

bool ConnectionsFilter::lessThan(const QModelIndex& left, const QModelIndex& right) const {
    return _source->sortsBefore(left.row(), right.row(), _key, _descending);
}
