#pragma once

#include <QAbstractListModel>
#include <QMap>
#include <QStringList>
#include <optional>
#include <vector>

class NodeDelayAction;

// The rows of a node list: optionally a leading row for the automatic choice, then the nodes whose
// lower-cased name contains the filter, in their order. Changes of the nodes or the filter remove
// and insert only the rows that differ, so the view's current row and scroll position stay where
// they are; a change of readings or of the choice only repaints.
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

    const QStringList& nodes() const { return _nodes; }
    const QString& filter() const { return _filter; }
    bool hasAutoRow() const { return _lead == 1; }
    // The node of a row; empty for the automatic row.
    QString nameAt(int row) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

private:
    std::vector<int> visibleRows(qsizetype count, const QStringList& lower) const;
    void applyRows(std::vector<int> rows);
    void replaceNodes(const QStringList& nodes, QStringList lower, std::vector<int> rows);
    void repaintAll(const QList<int>& roles = {});

    int _lead;
    QStringList _nodes;
    QStringList _lower; // lower-cased names, made when a filter first needs them
    QString _filter;
    std::vector<int> _rows; // indices into _nodes of the rows after the automatic one
    std::optional<QString> _chosen;
    bool _choosable = true;
    QMap<QString, int> _delays;
    QString _autoLabel;
    const NodeDelayAction* _action = nullptr;
};
