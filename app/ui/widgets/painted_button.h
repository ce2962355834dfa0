#pragma once

#include <QAbstractButton>

class QPainter;
class QRectF;

// The keyboard focus ring: a thin rounded outline in the primary text colour around `box`.
void drawFocusRing(QPainter& painter, const QRectF& box, double radius);

// Base of the custom-painted buttons (switch, radio tile, navigation item): knows whether the
// pointer is over it, activates on Enter and Return as well as Space, and draws the focus ring.
class PaintedButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit PaintedButton(QWidget* parent = nullptr);

    bool isHovered() const { return _hovered; }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    // The keyboard focus ring around `box`, when the button has the focus.
    void paintFocusRing(QPainter& painter, const QRectF& box, double radius) const;

private:
    bool _hovered = false;
};
