#pragma once

#include <QAbstractListModel>
#include <QCollator>
#include <QMap>
#include <QStringList>
#include <optional>
#include <vector>

#include "state/settings.h"

class NodeDelayAction;

// The rows of a node list: optionally a leading row for the automatic choice, then the nodes whose
// lower-cased name contains the filter, in the list's order: the nodes' own (the default), by name,
// or by delay reading (fastest first, nodes without a reading last; ties keep the nodes' order).
// Changes of the nodes or the filter remove and insert only the rows that differ, so the view's
// current row and scroll position stay where they are; a change of readings or of the choice only
// repaints, unless the rows are sorted by delay. A new order moves the rows in one layout change
// that keeps the view's current row and selection on their nodes.
class NodeListModel : public QAbstractListModel {
    Q_OBJECT
public:
    explicit NodeListModel(bool withAutoRow, QObject* parent = nullptr);

    void setNodes(const QStringList& nodes);
    // `filter` is matched as given: the caller trims and lower-cases it.
    void setFilter(const QString& filter);
    // The chosen node (none: the automatic row is the selected one), whether rows can be chosen,
    // the delay readings and the automatic row's label.
    void setState(std::optional<QString> chosen, bool choosable, QMap<QString, int> delays,
                  QString autoLabel = {});
    // Rows under test are asked of `action` (null: none).
    void setDelayAction(const NodeDelayAction* action);
    void setSort(NodeSort sort);
    NodeSort sort() const { return _sort; }
    // The language whose rules order names (digits by their value: "node 2" before "node 10").
    void setSortLocale(const QLocale& locale);

    const QStringList& nodes() const { return _nodes; }
    const QString& filter() const { return _filter; }
    bool hasAutoRow() const { return _lead == 1; }
    // The node of a row; empty for the automatic row.
    QString nameAt(int row) const;
    // The nodes of the rows after the automatic one, in the order shown.
    int nodeRowCount() const { return static_cast<int>(_rows.size()); }
    QStringList shownNodes() const;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

private:
    // The node at a place of the order.
    int nodeAt(int place) const { return _order.empty() ? place : _order[static_cast<size_t>(place)]; }
    // The order of `nodes` under the current sort: their indices, or empty for their own order.
    std::vector<int> sortedOrder(const QStringList& nodes) const;
    std::vector<int> visibleRows(const std::vector<int>& order, qsizetype count,
                                 const QStringList& lower) const;
    void applyRows(std::vector<int> rows);
    void replaceNodes(const QStringList& nodes, QStringList lower, std::vector<int> order,
                      std::vector<int> rows);
    // Sorts the rows again; a new order is one layout change.
    void resort();
    void repaintAll(const QList<int>& roles = {});

    int _lead;
    QStringList _nodes;
    QStringList _lower; // lower-cased names, made when a filter first needs them
    QString _filter;
    NodeSort _sort = NodeSort::order;
    QCollator _collator;
    std::vector<int> _order; // indices into _nodes in the order shown; empty: the nodes' own order
    std::vector<int> _rows;  // places in _order of the rows after the automatic one, increasing
    std::optional<QString> _chosen;
    bool _choosable = true;
    QMap<QString, int> _delays;
    QString _autoLabel;
    const NodeDelayAction* _action = nullptr;
};
