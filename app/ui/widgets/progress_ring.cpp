/*
 * Spins an arc. A 16 ms timer runs only while the widget is shown; each tick advances the start
 * angle by 6 degrees and repaints, so a full turn takes 60 ticks, about a second.
 */
#include "ui/widgets/progress_ring.h"

#include <QPainter>

#include "ui/theme/win_theme.h"

ProgressRing::ProgressRing(int diameter, QWidget* parent)
    : QWidget(parent)
    , _diameter(diameter) {
    setFixedSize(diameter, diameter);
    _timer.setInterval(16);
    connect(&_timer, &QTimer::timeout, this, [this] {
        _angle = (_angle + 6) % 360;
        update();
    });
}

QSize ProgressRing::sizeHint() const {
    return {_diameter, _diameter};
}

void ProgressRing::setOnAccent(bool onAccent) {
    _onAccent = onAccent;
    update();
}

void ProgressRing::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The stroke is a twelfth of the diameter but at least 3 px, e.g. 4 px for 48. The box is
    // inset by it so the round caps stay inside the widget.
    const int stroke = std::max(3, _diameter / 12);
    const QRectF box = QRectF(rect()).adjusted(stroke, stroke, -stroke, -stroke);
    const WinTheme& theme = currentTheme();
    QPen arc(_onAccent ? theme.textOnAccent : theme.accentColor(), stroke, Qt::SolidLine, Qt::RoundCap);
    painter.setPen(arc);
    // QPainter angles are in sixteenths of a degree. A 100-degree arc starting at -_angle moves
    // clockwise as _angle grows.
    painter.drawArc(box, -_angle * 16, 100 * 16);
}

void ProgressRing::showEvent(QShowEvent*) {
    _timer.start();
}

void ProgressRing::hideEvent(QHideEvent*) {
    _timer.stop();
}
