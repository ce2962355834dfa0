#pragma once

#include <QListView>
#include <QStyledItemDelegate>

// What a row of an information list tells its delegate, beside Qt::DisplayRole (the title).
enum InfoRowRole {
    SubtitleRole = Qt::UserRole + 40, // QString, one line under the title in the secondary colour
    TagRole,                          // QString: a filled tag at the right, none when empty
    IconRole,                         // QIcon: a leading icon, drawn as it is
    AlertRole,                        // bool: red-tinted row, subtitle in red
    TrailingRole,                     // QStringList: up to two right-aligned lines (second in accent)
    ButtonsRole,                      // QStringList: icon names of the row's buttons, left to right
    ButtonTipsRole,                   // QStringList: their tooltips (and accessible descriptions)
};

// Paints the rows of the rule, connection and landing-node lists: optional leading icon, title and
// subtitle (one line each, ellipsis), then at the right the trailing lines, a tag and icon buttons.
// Text from outside is drawn as it is, never as rich text. As cards, each row sits on its own
// rounded card.
class InfoRowDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    InfoRowDelegate(int rowHeight, bool cards, QObject* parent = nullptr);

    int rowHeight() const { return _rowHeight; }
    // Button `button` of `count` in a row drawn at `row`.
    QRect buttonRect(const QRect& row, int count, int button) const;
    // The button under `pos` in the row of `index` at `row`, -1 for none.
    int buttonAt(const QRect& row, const QModelIndex& index, const QPoint& pos) const;

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;

private:
    QRect content(const QRect& row) const;

    int _rowHeight;
    bool _cards;
};

// A list of information rows. Clicking a row, or Enter, Return or Space on the current one, asks to
// open it; clicking one of its buttons asks for that button; Delete on the current row asks for its
// last button (the delete or close button, where the row has one). The row's buttons take no focus of
// their own: Right and Left move the keyboard along them (the one reached is ringed and its tip shown),
// and Enter, Return or Space then press it.
// The set-up every list of painted rows shares: rows of one height (so only the rows shown are laid
// out), no editing, smooth scrolling, no frame or horizontal bar, hover tracked, `selection` as given.
void setUpRowList(QListView* view, QAbstractItemView::SelectionMode selection);

class InfoListView : public QListView {
    Q_OBJECT
public:
    InfoListView(int rowHeight, bool cards = false, QWidget* parent = nullptr);

    InfoRowDelegate* rowDelegate() const { return _delegate; }
    // The button of the current row the keyboard is on, -1 for the row itself.
    int keyboardButton() const { return _button; }

signals:
    void openRequested(const QModelIndex& index);
    void buttonClicked(const QModelIndex& index, int button);

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;

private:
    void moveToButton(int button);

    InfoRowDelegate* _delegate;
    int _button = -1;
};
