/*
 * A list model of node names that can be sorted by name or delay, filtered by substring and led by
 * an optional automatic row. _nodes keeps the names as given, _order maps sorted places to node
 * indices (empty means the given order), and _rows holds the increasing places that pass the
 * filter. View row r shows place _rows[r - _lead]. setNodes, setFilter and resort rebuild these
 * and report each change with the narrowest signals: removed and inserted runs, a layout change
 * with persistent indexes moved, or a reset.
 */
#include "ui/nodes/node_list_model.h"

#include <algorithm>
#include <limits>
#include <numeric>

#include "ui/nodes/node_delay_action.h"
#include "ui/nodes/radio_row_delegate.h"

namespace {

// Beyond this many separate runs of removed or inserted rows one reset is cheaper than the signals.
constexpr size_t kMaxRuns = 64;

// A stretch of neighbouring positions: the first one and how many follow.
struct Run {
    int first;
    int count;
};

// Runs of positions in `from` whose values are missing from `to`; both hold increasing values.
std::vector<Run> missingRuns(const std::vector<int>& from, const std::vector<int>& to) {
    std::vector<Run> runs;
    size_t j = 0;
    // One walk over both vectors. For from {0,2,3,5} and to {2,5}, positions 0 and 2 are missing;
    // they are not adjacent, so two runs {0,1} and {2,1} come out.
    for (size_t i = 0; i < from.size(); ++i) {
        while (j < to.size() && to[j] < from[i])
            ++j;
        if (j < to.size() && to[j] == from[i])
            continue;
        const int at = static_cast<int>(i);
        if (!runs.empty() && runs.back().first + runs.back().count == at)
            ++runs.back().count;
        else
            runs.push_back({at, 1});
    }
    return runs;
}

QStringList lowerCased(const QStringList& names) {
    QStringList lower;
    lower.reserve(names.size());
    for (const QString& name : names)
        lower << name.toLower();
    return lower;
}

} // namespace

NodeListModel::NodeListModel(bool withAutoRow, QObject* parent)
    : QAbstractListModel(parent)
    , _lead(withAutoRow ? 1 : 0) {
    // Numeric mode sorts "node2" before "node10".
    _collator.setNumericMode(true);
}

int NodeListModel::rowCount(const QModelIndex& parent) const {
    // A flat list: no valid parent has children.
    return parent.isValid() ? 0 : _lead + static_cast<int>(_rows.size());
}

QString NodeListModel::nameAt(int row) const {
    const int at = row - _lead;
    // The automatic row and rows past the end have no name.
    if (at < 0 || at >= static_cast<int>(_rows.size()))
        return {};
    return _nodes.at(nodeAt(_rows[static_cast<size_t>(at)]));
}

QStringList NodeListModel::shownNodes() const {
    QStringList names;
    names.reserve(static_cast<qsizetype>(_rows.size()));
    for (const int place : _rows)
        names << _nodes.at(nodeAt(place));
    return names;
}

QVariant NodeListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const bool automatic = index.row() < _lead;
    const QString name = nameAt(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        return automatic ? _autoLabel : name;
    case NameRole:
        return name;
    case SelectedRole:
        // The automatic row is selected when nothing is chosen; a node only when its name equals
        // the chosen one.
        return automatic ? !_chosen.has_value() : _chosen == name;
    case ChoosableRole:
        return _choosable;
    case TestableRole:
        return !automatic;
    case TestingRole:
        return !automatic && _action && _action->testing(name);
    case DelayRole: {
        if (automatic)
            return {};
        const auto it = _delays.constFind(name);
        return it == _delays.constEnd() ? QVariant() : QVariant(it.value());
    }
    default:
        return {};
    }
}

std::vector<int> NodeListModel::sortedOrder(const QStringList& nodes) const {
    // An empty order stands for the given order and saves a vector; nodeAt, visibleRows and
    // replaceNodes rely on that.
    if (_sort == NodeSort::order)
        return {};
    std::vector<int> order(static_cast<size_t>(nodes.size()));
    std::iota(order.begin(), order.end(), 0);
    if (_sort == NodeSort::name) {
        // One collation key per name, then plain byte comparisons: a collator comparison per pair
        // would cost several times as much at 18,000 nodes.
        std::vector<QCollatorSortKey> keys;
        keys.reserve(order.size());
        for (const QString& name : nodes)
            keys.push_back(_collator.sortKey(name));
        std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
            return keys[static_cast<size_t>(a)].compare(keys[static_cast<size_t>(b)]) < 0;
        });
        return order;
    }
    // By delay: one lookup per node, then whole numbers are compared.
    std::vector<int> key(order.size(), std::numeric_limits<int>::max());
    if (!_delays.isEmpty())
        for (size_t i = 0; i < key.size(); ++i) {
            const auto it = _delays.constFind(nodes.at(static_cast<qsizetype>(i)));
            if (it != _delays.constEnd())
                key[i] = it.value();
        }
    std::stable_sort(order.begin(), order.end(),
                     [&](int a, int b) { return key[static_cast<size_t>(a)] < key[static_cast<size_t>(b)]; });
    return order;
}

std::vector<int> NodeListModel::visibleRows(const std::vector<int>& order, qsizetype count,
                                            const QStringList& lower) const {
    std::vector<int> rows;
    rows.reserve(static_cast<size_t>(count));
    for (int place = 0; place < count; ++place) {
        // Names are matched in lower case, so lower must be filled whenever the filter is not
        // empty.
        const int node = order.empty() ? place : order[static_cast<size_t>(place)];
        if (_filter.isEmpty() || lower.at(node).contains(_filter))
            rows.push_back(place);
    }
    return rows;
}

void NodeListModel::setNodes(const QStringList& nodes) {
    if (nodes == _nodes)
        return;
    // Lower-cased copies only while a filter needs them: a list that is never filtered (a group's
    // members) holds none.
    QStringList lower = _filter.isEmpty() ? QStringList() : lowerCased(nodes);
    std::vector<int> order = sortedOrder(nodes);
    std::vector<int> rows = visibleRows(order, nodes.size(), lower);
    replaceNodes(nodes, std::move(lower), std::move(order), std::move(rows));
}

void NodeListModel::setFilter(const QString& filter) {
    if (filter == _filter)
        return;
    _filter = filter;
    // The lower-cased copy is built once and reused while its size still matches the names.
    if (!_filter.isEmpty() && _lower.size() != _nodes.size())
        _lower = lowerCased(_nodes);
    // The names and their order are unchanged, so only the rows that come and go are signalled.
    applyRows(visibleRows(_order, _nodes.size(), _lower));
}

void NodeListModel::setSort(NodeSort sort) {
    if (sort == _sort)
        return;
    _sort = sort;
    resort();
}

void NodeListModel::setSortLocale(const QLocale& locale) {
    if (locale == _collator.locale())
        return;
    _collator.setLocale(locale);
    // The locale only affects the name sort.
    if (_sort == NodeSort::name)
        resort();
}

void NodeListModel::setState(std::optional<QString> chosen, bool choosable, QMap<QString, int> delays,
                             QString autoLabel) {
    // Maps that share their data compare at once.
    const bool readingsChanged = delays != _delays;
    _chosen = std::move(chosen);
    _choosable = choosable;
    _delays = std::move(delays);
    _autoLabel = std::move(autoLabel);
    // Only the delay sort depends on the readings; other state needs just a repaint.
    if (readingsChanged && _sort == NodeSort::delay)
        resort();
    // All roles, since the selection, choosability, delays and label may all have changed.
    repaintAll();
}

void NodeListModel::resort() {
    std::vector<int> order = sortedOrder(_nodes);
    // An unchanged order needs no layout signals.
    if (order == _order)
        return;
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    // The node each persistent index (the view's current row, its selection) stands on.
    const QModelIndexList before = persistentIndexList();
    std::vector<int> nodes;
    nodes.reserve(static_cast<size_t>(before.size()));
    for (const QModelIndex& index : before) {
        // The automatic row and out-of-range rows are recorded as -1 and keep their index.
        const int at = index.row() - _lead;
        nodes.push_back(
            at < 0 || at >= static_cast<int>(_rows.size()) ? -1 : nodeAt(_rows[static_cast<size_t>(at)]));
    }
    _order = std::move(order);
    // The filter is unchanged, so the same places pass and only their positions move.
    _rows = visibleRows(_order, _nodes.size(), _lower);
    QModelIndexList after;
    after.reserve(before.size());
    if (!before.isEmpty()) {
        // Where each node stands in the new order.
        std::vector<int> place(static_cast<size_t>(_nodes.size()));
        // Inverts the order: place[n] is the new place of node n.
        for (int i = 0; i < static_cast<int>(place.size()); ++i)
            place[static_cast<size_t>(nodeAt(i))] = i;
        for (qsizetype i = 0; i < before.size(); ++i) {
            const int node = nodes[static_cast<size_t>(i)];
            if (node < 0) {
                after << before[i];
                continue;
            }
            // The same nodes are shown as before: the node's place is among the rows.
            const auto row = std::lower_bound(_rows.begin(), _rows.end(), place[static_cast<size_t>(node)]);
            // lower_bound finds the exact place, and the row is its position plus the automatic
            // row.
            after << index(_lead + static_cast<int>(row - _rows.begin()), before[i].column());
        }
    }
    changePersistentIndexList(before, after);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

void NodeListModel::setDelayAction(const NodeDelayAction* action) {
    if (_action)
        disconnect(_action, nullptr, this, nullptr);
    _action = action;
    if (action)
        connect(action, &NodeDelayAction::testingChanged, this, [this] { repaintAll({TestingRole}); });
    repaintAll({TestingRole});
}

void NodeListModel::repaintAll(const QList<int>& roles) {
    // An empty model sends nothing, since index(-1) would be invalid.
    if (rowCount() > 0)
        emit dataChanged(index(0), index(rowCount() - 1), roles);
}

// Same names, other rows (a filter change): remove the rows that go, insert the rows that come.
void NodeListModel::applyRows(std::vector<int> rows) {
    if (rows == _rows)
        return;
    const std::vector<Run> removed = missingRuns(_rows, rows);
    const std::vector<Run> inserted = missingRuns(rows, _rows);
    // For example 40 removed runs plus 30 inserted ones make 70, more than 64, so the views get a
    // reset.
    if (removed.size() + inserted.size() > kMaxRuns) {
        beginResetModel();
        _rows = std::move(rows);
        endResetModel();
        return;
    }
    // Removing from the back keeps the positions of runs still to be removed valid.
    for (auto run = removed.rbegin(); run != removed.rend(); ++run) {
        beginRemoveRows({}, _lead + run->first, _lead + run->first + run->count - 1);
        const auto from = _rows.begin() + run->first;
        _rows.erase(from, from + run->count);
        endRemoveRows();
    }
    // What is left is the rows kept, in order; each inserted run goes to its final place.
    for (const Run& run : inserted) {
        // Earlier runs are already in place, so run.first is a valid position in the growing
        // vector.
        beginInsertRows({}, _lead + run.first, _lead + run.first + run.count - 1);
        const auto source = rows.begin() + run.first;
        _rows.insert(_rows.begin() + run.first, source, source + run.count);
        endInsertRows();
    }
}

// New names: the rows both lists start and end with stay; the rows between are replaced.
void NodeListModel::replaceNodes(const QStringList& nodes, QStringList lower, std::vector<int> order,
                                 std::vector<int> rows) {
    const size_t oldCount = _rows.size();
    const size_t newCount = rows.size();
    const auto oldName = [&](size_t row) -> const QString& { return _nodes.at(nodeAt(_rows[row])); };
    const auto newName = [&](size_t row) -> const QString& {
        return nodes.at(order.empty() ? rows[row] : order[static_cast<size_t>(rows[row])]);
    };
    // The common head and tail stay. Old [a,b,c,d] and new [a,x,d] give prefix 1 and suffix 1:
    // rows 1–2 (b, c) go and row 1 (x) comes in.
    size_t prefix = 0;
    while (prefix < oldCount && prefix < newCount && oldName(prefix) == newName(prefix))
        ++prefix;
    size_t suffix = 0;
    // Bounding by count minus prefix keeps the suffix from overlapping the prefix.
    while (suffix < oldCount - prefix && suffix < newCount - prefix &&
           oldName(oldCount - 1 - suffix) == newName(newCount - 1 - suffix))
        ++suffix;

    if (oldCount > prefix + suffix) {
        beginRemoveRows({}, _lead + static_cast<int>(prefix),
                        _lead + static_cast<int>(oldCount - suffix) - 1);
        _rows.erase(_rows.begin() + static_cast<std::ptrdiff_t>(prefix),
                    _rows.begin() + static_cast<std::ptrdiff_t>(oldCount - suffix));
        endRemoveRows();
    }
    // The rows kept, now as places in the new order.
    std::vector<int> kept(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(prefix));
    kept.insert(kept.end(), rows.end() - static_cast<std::ptrdiff_t>(suffix), rows.end());
    // The names change only after the removal is signalled, so views read the old names while rows
    // go.
    _nodes = nodes;
    _lower = std::move(lower);
    _order = std::move(order);
    // Between the two signals the model holds exactly the kept rows, as the views expect.
    _rows = std::move(kept);
    if (newCount > prefix + suffix) {
        beginInsertRows({}, _lead + static_cast<int>(prefix),
                        _lead + static_cast<int>(newCount - suffix) - 1);
        _rows = std::move(rows);
        endInsertRows();
    } else {
        // No rows come in, so rows holds the same places as kept and the count is unchanged.
        _rows = std::move(rows);
    }
}
