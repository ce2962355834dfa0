/*
 * Base button that tracks whether the pointer is over it, repainting on entry and exit. It clicks
 * on Return or Enter while enabled. Subclasses call paintFocusRing from their paint code to
 * outline the button when it has focus.
 */
#include "ui/widgets/painted_button.h"

#include <QKeyEvent>
#include <QPainter>

#include "ui/theme/win_theme.h"

PaintedButton::PaintedButton(QWidget* parent)
    : QAbstractButton(parent) {
    // StrongFocus lets the button take focus by both Tab and click, which the Enter handling and
    // the focus ring rely on.
    setFocusPolicy(Qt::StrongFocus);
}

void PaintedButton::keyPressEvent(QKeyEvent* event) {
    // Space is handled by QAbstractButton.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && isEnabled()) {
        click();
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

void PaintedButton::enterEvent(QEnterEvent* event) {
    _hovered = true;
    update();
    QAbstractButton::enterEvent(event);
}

void PaintedButton::leaveEvent(QEvent* event) {
    _hovered = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void PaintedButton::paintFocusRing(QPainter& painter, const QRectF& box, double radius) const {
    if (hasFocus())
        drawFocusRing(painter, box, radius);
}

void drawFocusRing(QPainter& painter, const QRectF& box, double radius) {
    // Saving and restoring keeps the caller's pen and brush for whatever it paints after the ring.
    painter.save();
    painter.setPen(QPen(currentTheme().textPrimary, 1.5));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(box, radius, radius);
    painter.restore();
}
