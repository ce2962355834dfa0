/*
 * Feeds the landing-node cards. setNodes stores three things: the nodes, the set of node names
 * whose relay is gone, and a pointer to the UI strings. data answers each role from these, and the
 * subtitle is built from the relay, the node name and the position text. Until setNodes has run,
 * the strings pointer is null, so data returns an empty value for every role.
 */
#include "ui/landing/landing_list_model.h"

#include "state/app_strings.h"
#include "ui/theme/fluent_icons.h"
#include "ui/theme/win_theme.h"
#include "ui/widgets/info_row_delegate.h"

// Only two cases produce text: "top", and "after" with a non-empty anchor. Any other position,
// including "after" with an empty anchor, gives none, and the subtitle then adds no position part.
std::optional<QString> describeLandingPosition(const LandingNode& node, const AppStrings& strings) {
    if (node.position == QStringLiteral("top"))
        return strings.landingPositionFirst;
    if (node.position == QStringLiteral("after") && !node.after.isEmpty())
        return QString(strings.landingPositionAfter).replace(QStringLiteral("{node}"), node.after);
    return std::nullopt;
}

LandingListModel::LandingListModel(QObject* parent)
    : QAbstractListModel(parent) {}

void LandingListModel::setNodes(const QList<LandingNode>& nodes, const QSet<QString>& broken,
                                const AppStrings& strings) {
    // A different row count means rows came or went, so the whole model is reset. With the same
    // count the rows are replaced in place and one dataChanged covers them all, e.g. three nodes
    // report rows 0 to 2.
    if (nodes.size() != _nodes.size()) {
        beginResetModel();
        _nodes = nodes;
        _broken = broken;
        _strings = &strings;
        endResetModel();
        return;
    }
    _nodes = nodes;
    _broken = broken;
    _strings = &strings;
    // An empty list has no row range to report, so no signal is sent.
    if (!_nodes.isEmpty())
        emit dataChanged(index(0), index(int(_nodes.size()) - 1));
}

QString LandingListModel::subtitle(int row) const {
    const LandingNode& node = _nodes[row];
    const AppStrings& s = *_strings;
    QString text;
    // A broken row shows the relay as stored, even when empty, followed by the relay-gone note. A
    // healthy row with an empty relay shows the no-relay text in its place.
    if (broken(row))
        text = node.relay + QStringLiteral(" → ") + node.name + QStringLiteral("  ·  ") + s.landingRelayGone;
    else
        text = (node.relay.isEmpty() ? s.noRelay : node.relay) + QStringLiteral(" → ") + node.name;
    if (const auto position = describeLandingPosition(node, s))
        text += QStringLiteral("  ·  ") + s.positionInList + QStringLiteral(": ") + *position;
    return text;
}

int LandingListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(_nodes.size());
}

QVariant LandingListModel::data(const QModelIndex& index, int role) const {
    // Rows past the end, and any call made before setNodes has supplied the strings, return an
    // empty value.
    if (!index.isValid() || index.row() >= _nodes.size() || !_strings)
        return {};
    const int row = index.row();
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        return _nodes[row].name;
    case SubtitleRole:
        return subtitle(row);
    case AlertRole:
        return broken(row);
    case IconRole:
        return broken(row) ? fluentIcon(QStringLiteral("error_circle"), errorTextColor(), 20)
                           : fluentIcon(QStringLiteral("link"), currentTheme().accentColor(), 20);
    case ButtonsRole:
        return QStringList{QStringLiteral("edit"), QStringLiteral("delete")};
    case ButtonTipsRole:
        return QStringList{_strings->editAction, _strings->deleteAction};
    default:
        return {};
    }
}
