/*
 * Builds the left navigation pane from self-painted entries. NavigationPane keeps one list of
 * items spread over two layouts, the main one at the top and the footer one below a stretch. add
 * gives each item the next index in that shared list, so indices follow the order of adding across
 * both layouts. A click makes the item current and then emits selected. NavigationItem paints its
 * own hover or selected fill, focus ring, accent pill, icon and elided label, and keeps its icon
 * until the theme's text colour changes.
 */
#include "ui/shell/navigation_pane.h"

#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include "ui/theme/fluent_icons.h"
#include "ui/theme/win_style.h"
#include "ui/theme/win_theme.h"

namespace {
constexpr int kIconSize = 18;
constexpr int kIconLeft = 16;
// 16 + 18 + 14 = 48: the label starts 14 px to the right of the icon.
constexpr int kTextLeft = kIconLeft + kIconSize + 14;
} // namespace

NavigationItem::NavigationItem(const QString& iconName, const QString& label, QWidget* parent)
    : PaintedButton(parent)
    , _iconName(iconName) {
    setText(label);
    setAccessibleName(label);
    setToolTip(label);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(kHeight);
}

void NavigationItem::setSelected(bool selected) {
    // An unchanged value skips the repaint; setCurrentIndex calls this on every item.
    if (selected == _selected)
        return;
    _selected = selected;
    update();
}

QSize NavigationItem::sizeHint() const {
    // 48 px before the text, then its advance, then a 16 px right margin; a label 60 px wide gives
    // 124.
    return {kTextLeft + fontMetrics().horizontalAdvance(text()) + 16, kHeight};
}

void NavigationItem::paintEvent(QPaintEvent*) {
    const WinTheme& theme = currentTheme();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Inset 4 px at the sides and 2 px at top and bottom, so the fill, focus ring and pill share
    // one box.
    const QRectF box = QRectF(rect()).adjusted(4, 2, -4, -2);
    if (_selected || isHovered()) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(_selected ? theme.subtleFillSelected : theme.subtleFillHover);
        painter.drawRoundedRect(box, 4, 4);
    }
    paintFocusRing(painter, box, 4);
    if (_selected) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(theme.accentColor());
        // Vertically centred: at the fixed 40 px height the pill spans y 12 to 28, 3 px wide at
        // the box's left edge.
        painter.drawRoundedRect(QRectF(box.left(), (height() - 16) / 2.0, 3, 16), 1.5, 1.5);
    }
    // The icon is rebuilt only when it is missing or was drawn in a colour other than the theme's
    // text colour, so a theme switch recolours it at the next paint.
    if (_icon.isNull() || _iconColor != theme.textPrimary) {
        _iconColor = theme.textPrimary;
        _icon = fluentIcon(_iconName, _iconColor, kIconSize);
    }
    _icon.paint(&painter, QRect(kIconLeft, (height() - kIconSize) / 2, kIconSize, kIconSize));
    painter.setPen(theme.textPrimary);
    // Leaves 8 px on the right; longer labels are cut with an ellipsis to this width.
    const QRect textRect(kTextLeft, 0, width() - kTextLeft - 8, height());
    painter.drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine,
                     fontMetrics().elidedText(text(), Qt::ElideRight, textRect.width()));
}

NavigationPane::NavigationPane(QWidget* parent)
    : QWidget(parent)
    , _title(plainLabel(QString(), this, TextRole::bodyStrong))
    , _main(new QVBoxLayout)
    , _footer(new QVBoxLayout) {
    setFixedWidth(kWidth);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 12, 0, 12);
    layout->setSpacing(0);
    _title->setContentsMargins(kIconLeft + 4, 4, 0, 16);
    layout->addWidget(_title);
    _main->setSpacing(2);
    _footer->setSpacing(2);
    layout->addLayout(_main);
    layout->addStretch();
    layout->addLayout(_footer);
}

int NavigationPane::add(NavigationItem* item, QVBoxLayout* layout) {
    const int index = count();
    _items.append(item);
    layout->addWidget(item);
    // The index is captured when the item is added. Selection changes before the signal goes out,
    // so listeners already see the new currentIndex.
    connect(item, &NavigationItem::clicked, this, [this, index] {
        setCurrentIndex(index);
        emit selected(index);
    });
    return index;
}

int NavigationPane::addItem(const QString& iconName, const QString& label) {
    return add(new NavigationItem(iconName, label, this), _main);
}

int NavigationPane::addFooterItem(const QString& iconName, const QString& label) {
    return add(new NavigationItem(iconName, label, this), _footer);
}

void NavigationPane::setLabel(int index, const QString& label) {
    // item() gives null for an index out of range, so such a call does nothing.
    if (NavigationItem* it = item(index)) {
        it->setText(label);
        it->setAccessibleName(label);
        it->setToolTip(label);
        it->update();
    }
}

void NavigationPane::setTitle(const QString& title) {
    _title->setText(title);
    // An empty title hides the label, so its margins take no room.
    _title->setVisible(!title.isEmpty());
}

void NavigationPane::setCurrentIndex(int index) {
    // Stored without a range check; any index outside 0..count()-1, such as -1, leaves every item
    // unselected.
    _current = index;
    for (int i = 0; i < count(); ++i)
        _items[i]->setSelected(i == index);
}

NavigationItem* NavigationPane::item(int index) const {
    return index >= 0 && index < count() ? _items[index] : nullptr;
}
