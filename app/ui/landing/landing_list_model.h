#pragma once

#include <QAbstractListModel>
#include <QIcon>
#include <QSet>

#include "profile/landing_node.h"

struct AppStrings;

// "First" / "After {node}" in the UI language, or none for the end.
std::optional<QString> describeLandingPosition(const LandingNode& node, const AppStrings& strings);

// The user's landing nodes in stored order, one card each: the relay and the node, where it is
// listed, and a red card when its relay has left the profile. Each row has an edit and a delete
// button.
class LandingListModel : public QAbstractListModel {
    Q_OBJECT
public:
    explicit LandingListModel(QObject* parent = nullptr);

    // Updates the rows in place when only their texts changed, so selection and scroll stay.
    void setNodes(const QList<LandingNode>& nodes, const QSet<QString>& broken, const AppStrings& strings);
    const QList<LandingNode>& nodes() const { return _nodes; }
    bool broken(int row) const { return _broken.contains(_nodes[row].name); }
    // The subtitle of a row as shown.
    QString subtitle(int row) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

private:
    QList<LandingNode> _nodes;
    QSet<QString> _broken;
    const AppStrings* _strings = nullptr;
};
