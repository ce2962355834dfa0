/*
 * A RadioTile paints its own hover fill, focus ring, radio glyph and elided label. Its layout only
 * positions the optional trailing widget at the right, after a stretch. Clicks reach activate,
 * which calls the caller's onSelect, while the selected look changes only through setSelected.
 * Both size hints add the padding on each side, the glyph, a gap and the text, plus a gap and the
 * trailing widget when there is one.
 */
#include "ui/widgets/radio_tile.h"

#include <QHBoxLayout>
#include <QPainter>

#include "ui/theme/win_theme.h"

namespace {
// Horizontal padding at each end of the row, in px.
constexpr int kPadding = 12;
// Side of the square the radio glyph is drawn in.
constexpr int kGlyph = 18;
constexpr int kGap = 12;
} // namespace

RadioTile::RadioTile(const QString& label, QWidget* parent)
    : PaintedButton(parent)
    , _layout(new QHBoxLayout(this)) {
    setText(label);
    setAccessibleName(label);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The trailing widget sits at the right end; the glyph and label are painted to its left.
    _layout->setContentsMargins(kPadding, 0, kPadding, 0);
    // The stretch pushes the trailing widget to the right edge and leaves the left part free for
    // the painted glyph and label.
    _layout->addStretch();
    // clicked comes from the mouse and Space, and through PaintedButton also from Enter and
    // Return.
    connect(this, &QAbstractButton::clicked, this, &RadioTile::activate);
}

void RadioTile::setSelected(bool selected) {
    if (selected == _selected)
        return;
    _selected = selected;
    update();
}

void RadioTile::setLabel(const QString& label) {
    if (label == text())
        return;
    setText(label);
    setAccessibleName(label);
    update();
}

void RadioTile::setTrailing(QWidget* trailing) {
    if (trailing == _trailing)
        return;
    // The row owns the trailing widget, so the old one is deleted, not just detached. Passing the
    // current pointer returns early above, so a widget still in use is never deleted.
    delete _trailing;
    _trailing = trailing;
    if (trailing)
        _layout->addWidget(trailing, 0, Qt::AlignVCenter);
    update();
}

QColor RadioTile::glyphColor() const {
    const WinTheme& theme = currentTheme();
    if (!isEnabled())
        return theme.textDisabled;
    return _selected ? theme.accentColor() : theme.textSecondary;
}

QSize RadioTile::sizeHint() const {
    // For example, with no trailing widget and a 60 px label: 24 + 18 + 12 + 60 = 114 px wide, 40
    // px tall.
    int width = 2 * kPadding + kGlyph + kGap + fontMetrics().horizontalAdvance(text());
    if (_trailing)
        width += kGap + _trailing->sizeHint().width();
    return {width, kHeight};
}

QSize RadioTile::minimumSizeHint() const {
    // Room for just an ellipsis, so the label may be cut down to "…" when space is short.
    int width = 2 * kPadding + kGlyph + kGap + fontMetrics().horizontalAdvance(QStringLiteral("…"));
    if (_trailing)
        width += kGap + _trailing->minimumSizeHint().width();
    return {width, kHeight};
}

void RadioTile::paintEvent(QPaintEvent*) {
    const WinTheme& theme = currentTheme();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (isHovered() && isEnabled()) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(theme.subtleFillHover);
        painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 4, 4);
    }
    paintFocusRing(painter, QRectF(rect()).adjusted(1, 1, -1, -1), 4);

    const QColor glyph = glyphColor();
    // The ring is inset by 0.75, half the 1.5 px pen, so the stroke stays inside the 18 px glyph
    // square centred vertically. When selected, a 5 px-radius dot fills its centre.
    const QRectF ring(kPadding + 0.75, (height() - kGlyph) / 2.0 + 0.75, kGlyph - 1.5, kGlyph - 1.5);
    painter.setPen(QPen(glyph, 1.5));
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(ring);
    if (_selected) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(glyph);
        painter.drawEllipse(ring.center(), 5, 5);
    }

    const int textLeft = kPadding + kGlyph + kGap;
    int textRight = width() - kPadding;
    if (_trailing && _trailing->isVisible())
        textRight = _trailing->geometry().left() - kGap;
    const QRect textRect(textLeft, 0, std::max(0, textRight - textLeft), height());
    painter.setPen(isEnabled() ? theme.textPrimary : theme.textDisabled);
    painter.drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine,
                     fontMetrics().elidedText(text(), Qt::ElideRight, textRect.width()));
}

void RadioTile::activate() {
    if (isEnabled() && _onSelect)
        _onSelect();
}
