#include "ui/nodes/node_list_model.h"

#include "ui/nodes/node_delay_action.h"
#include "ui/nodes/radio_row_delegate.h"

namespace {

// Beyond this many separate runs of removed or inserted rows one reset is cheaper than the signals.
constexpr size_t kMaxRuns = 64;

struct Run {
    int first;
    int count;
};

// Runs of positions in `from` whose values are missing from `to`; both hold increasing values.
std::vector<Run> missingRuns(const std::vector<int>& from, const std::vector<int>& to) {
    std::vector<Run> runs;
    size_t j = 0;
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
    , _lead(withAutoRow ? 1 : 0) {}

int NodeListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : _lead + static_cast<int>(_rows.size());
}

QString NodeListModel::nameAt(int row) const {
    const int at = row - _lead;
    if (at < 0 || at >= static_cast<int>(_rows.size()))
        return {};
    return _nodes.at(_rows[static_cast<size_t>(at)]);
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

std::vector<int> NodeListModel::visibleRows(qsizetype count, const QStringList& lower) const {
    std::vector<int> rows;
    rows.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
        if (_filter.isEmpty() || lower.at(i).contains(_filter))
            rows.push_back(i);
    return rows;
}

void NodeListModel::setNodes(const QStringList& nodes) {
    if (nodes == _nodes)
        return;
    // Lower-cased copies only while a filter needs them: a list that is never filtered (a group's
    // members) holds none.
    QStringList lower = _filter.isEmpty() ? QStringList() : lowerCased(nodes);
    std::vector<int> rows = visibleRows(nodes.size(), lower);
    replaceNodes(nodes, std::move(lower), std::move(rows));
}

void NodeListModel::setFilter(const QString& filter) {
    if (filter == _filter)
        return;
    _filter = filter;
    if (!_filter.isEmpty() && _lower.size() != _nodes.size())
        _lower = lowerCased(_nodes);
    applyRows(visibleRows(_nodes.size(), _lower));
}

void NodeListModel::setState(std::optional<QString> chosen, bool choosable, QMap<QString, int> delays,
                             QString autoLabel) {
    _chosen = std::move(chosen);
    _choosable = choosable;
    _delays = std::move(delays);
    _autoLabel = std::move(autoLabel);
    repaintAll();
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
    if (rowCount() > 0)
        emit dataChanged(index(0), index(rowCount() - 1), roles);
}

// Same names, other rows (a filter change): remove the rows that go, insert the rows that come.
void NodeListModel::applyRows(std::vector<int> rows) {
    if (rows == _rows)
        return;
    const std::vector<Run> removed = missingRuns(_rows, rows);
    const std::vector<Run> inserted = missingRuns(rows, _rows);
    if (removed.size() + inserted.size() > kMaxRuns) {
        beginResetModel();
        _rows = std::move(rows);
        endResetModel();
        return;
    }
    for (auto run = removed.rbegin(); run != removed.rend(); ++run) {
        beginRemoveRows({}, _lead + run->first, _lead + run->first + run->count - 1);
        const auto from = _rows.begin() + run->first;
        _rows.erase(from, from + run->count);
        endRemoveRows();
    }
    // What is left is the rows kept, in order; each inserted run goes to its final place.
    for (const Run& run : inserted) {
        beginInsertRows({}, _lead + run.first, _lead + run.first + run.count - 1);
        const auto source = rows.begin() + run.first;
        _rows.insert(_rows.begin() + run.first, source, source + run.count);
        endInsertRows();
    }
}

// New names: the rows both lists start and end with stay; the rows between are replaced.
void NodeListModel::replaceNodes(const QStringList& nodes, QStringList lower, std::vector<int> rows) {
    const size_t oldCount = _rows.size();
    const size_t newCount = rows.size();
    size_t prefix = 0;
    while (prefix < oldCount && prefix < newCount && _nodes.at(_rows[prefix]) == nodes.at(rows[prefix]))
        ++prefix;
    size_t suffix = 0;
    while (suffix < oldCount - prefix && suffix < newCount - prefix &&
           _nodes.at(_rows[oldCount - 1 - suffix]) == nodes.at(rows[newCount - 1 - suffix]))
        ++suffix;

    if (oldCount > prefix + suffix) {
        beginRemoveRows({}, _lead + static_cast<int>(prefix),
                        _lead + static_cast<int>(oldCount - suffix) - 1);
        _rows.erase(_rows.begin() + static_cast<std::ptrdiff_t>(prefix),
                    _rows.begin() + static_cast<std::ptrdiff_t>(oldCount - suffix));
        endRemoveRows();
    }
    // The rows kept, now as indices into the new names.
    std::vector<int> kept(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(prefix));
    kept.insert(kept.end(), rows.end() - static_cast<std::ptrdiff_t>(suffix), rows.end());
    _nodes = nodes;
    _lower = std::move(lower);
    _rows = std::move(kept);
    if (newCount > prefix + suffix) {
        beginInsertRows({}, _lead + static_cast<int>(prefix),
                        _lead + static_cast<int>(newCount - suffix) - 1);
        _rows = std::move(rows);
        endInsertRows();
    } else {
        _rows = std::move(rows);
    }
}
