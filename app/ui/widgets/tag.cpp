/*
 * Paints a small rounded label with a fixed 11 px demi-bold font derived from the widget's font.
 * The size hints and the painter measure with the same tagFont, so the width asked for fits the
 * full label and the minimum width fits an ellipsis. The setters store the change and repaint; a
 * label change also updates geometry, because the width hint depends on the label.
 */
#include "ui/widgets/tag.h"

#include <QEvent>
#include <QFontMetrics>
#include <QPainter>
#include <cmath>

#include "ui/theme/win_theme.h"

namespace {
// Sizing and painting both add 1 px per side beyond this padding.
constexpr int kPaddingX = 6;
constexpr int kPaddingY = 2;
} // namespace

Tag::Tag(const QString& label, bool filled, QWidget* parent)
    : QWidget(parent)
    , _label(label)
    , _filled(filled) {
    // Horizontally the tag never grows past its hint but may shrink down to minimumSizeHint, where
    // the label is elided; the height is fixed.
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    setAccessibleName(label);
}

void Tag::setLabel(const QString& label) {
    if (label == _label)
        return;
    _label = label;
    setAccessibleName(label);
    updateGeometry();
    update();
}

void Tag::setFilled(bool filled) {
    if (filled == _filled)
        return;
    _filled = filled;
    // Fill versus outline changes only the drawing, not the size.
    update();
}

QFont Tag::tagFont() const {
    QFont f = font();
    // The pixel size overrides whatever size the inherited font has; family and other settings
    // still follow font().
    f.setPixelSize(11);
    f.setWeight(QFont::DemiBold);
    return f;
}

QSize Tag::sizeHint() const {
    const QFontMetrics metrics(tagFont());
    // Rounded up, so the label is never cut when the tag gets the width it asks for.
    const int text = static_cast<int>(std::ceil(QFontMetricsF(tagFont()).horizontalAdvance(_label))) + 1;
    return {text + 2 * kPaddingX + 2, metrics.height() + 2 * kPaddingY};
}

QSize Tag::minimumSizeHint() const {
    const QFontMetrics metrics(tagFont());
    const int ellipsis = metrics.horizontalAdvance(QStringLiteral("…"));
    // A label narrower than an ellipsis keeps its full width as the minimum.
    return {std::min(sizeHint().width(), ellipsis + 2 * kPaddingX + 2), sizeHint().height()};
}

void Tag::paintEvent(QPaintEvent*) {
    const QColor accent = currentTheme().accentColor();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset puts the 1 px antialiased stroke on pixel centres, keeping the outline
    // crisp and inside the widget.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    if (_filled) {
        QColor fill = accent;
        fill.setAlphaF(0.15f);
        painter.setPen(Qt::NoPen);
        painter.setBrush(fill);
    } else {
        QColor border = accent;
        border.setAlphaF(0.8f);
        painter.setPen(QPen(border, 1));
        painter.setBrush(Qt::NoBrush);
    }
    painter.drawRoundedRect(box, 4, 4);
    painter.setFont(tagFont());
    painter.setPen(accent);
    const QRect textRect = rect().adjusted(kPaddingX + 1, 0, -kPaddingX - 1, 0);
    // Elides to the inner width, so a tag squeezed to its minimum shows "…" instead of clipped
    // text.
    const QString shown = QFontMetrics(tagFont()).elidedText(_label, Qt::ElideRight, textRect.width());
    painter.drawText(textRect, Qt::AlignCenter | Qt::TextSingleLine, shown);
}

void Tag::changeEvent(QEvent* event) {
    // The pixel size is fixed, but the family and metrics come from font(), so a font change
    // alters the hints.
    if (event->type() == QEvent::FontChange)
        updateGeometry();
    QWidget::changeEvent(event);
}
