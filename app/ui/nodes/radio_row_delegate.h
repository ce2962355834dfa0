#pragma once

#include <QStyledItemDelegate>

class NodeDelayAction;

// What a row of a node list tells its delegate, beside Qt::DisplayRole (the label).
enum RadioRowRole {
    SelectedRole = Qt::UserRole + 1, // bool: the radio glyph is filled
    ChoosableRole,                   // bool: the row can be chosen
    DelayRole,                       // int, or invalid without a reading
    TestableRole,                    // bool: the row carries a delay action
    TestingRole,                     // bool: its test is running
    NameRole,                        // QString: the node name; empty for the automatic choice
};

// Paints the rows of the node lists as radio rows: glyph, label (one line, ellipsis) and, for
// node rows, the delay reading and a test button, or a turning ring while the node is tested. A row
// that cannot be chosen is drawn in the disabled colours, its delay action still usable.
class RadioRowDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    RadioRowDelegate(int rowHeight, QObject* parent = nullptr);

    // The tooltip of the test buttons.
    void setTestToolTip(const QString& text) { _testToolTip = text; }
    const QString& testToolTip() const { return _testToolTip; }
    // Where the rings take their angle from; null draws them still.
    void setDelayAction(const NodeDelayAction* action) { _action = action; }

    // The test button of a row at `row`.
    static QRect testButtonRect(const QRect& row);

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;

private:
    int _rowHeight;
    QString _testToolTip;
    const NodeDelayAction* _action = nullptr;
};
