/*
 * Draws a filled line chart of a series, scaled so its largest value nearly reaches the top. The
 * widget holds the values and colour and repaints when they change. The static paint takes the
 * painter, size, values and colour as arguments, so it draws without the widget's own state.
 */
#include "ui/widgets/sparkline.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>

namespace {

QColor withOpacity(QColor color, double opacity) {
    color.setAlphaF(static_cast<float>(opacity));
    return color;
}

} // namespace

Sparkline::Sparkline(QWidget* parent)
    : QWidget(parent) {
    // As wide as the column it is put in, whatever its values.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    setFixedHeight(28);
    // Clicks and hover pass through to the widget underneath.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void Sparkline::setValues(const QVector<qint64>& values) {
    // Only a new length or a new last value schedules a repaint. The new values are stored either
    // way and show at the next paint.
    const bool changed =
        values.size() != _values.size() || (!values.isEmpty() && values.constLast() != _values.constLast());
    _values = values;
    if (changed)
        update();
}

void Sparkline::setColor(const QColor& color) {
    if (color == _color)
        return;
    _color = color;
    update();
}

void Sparkline::paint(QPainter& painter, QSizeF size, const QVector<qint64>& values, const QColor& color) {
    const double w = size.width();
    const double h = size.height();
    painter.setRenderHint(QPainter::Antialiasing);
    // With fewer than two points there is no line to draw, so a faint baseline 1 px above the
    // bottom stands in for the chart.
    if (values.size() < 2) {
        painter.setPen(QPen(withOpacity(color, 0.35), 1.5));
        painter.drawLine(QPointF(0, h - 1), QPointF(w, h - 1));
        return;
    }
    // At least 1 so an all-zero series stays flat instead of dividing by zero.
    const qint64 max =
        std::clamp<qint64>(*std::max_element(values.begin(), values.end()), 1, qint64(1) << 62);
    const double n = static_cast<double>(values.size());
    QPainterPath line;
    for (qsizetype i = 0; i < values.size(); ++i) {
        // Points are spread evenly, the first at 0 and the last at w. For example, 5 values over
        // 100 px sit 25 px apart.
        const double x = static_cast<double>(i) * w / (n - 1);
        // Zero maps to h - 2 and the maximum to 2, leaving a 2 px margin. With h = 28, the maximum
        // lands at y 2 and half the maximum at y 14.
        const double y = h - 2 - static_cast<double>(values[i]) * (h - 4) / static_cast<double>(max);
        if (i == 0)
            line.moveTo(x, y);
        else
            line.lineTo(x, y);
    }
    // The area copies the line and closes it down to both bottom corners.
    QPainterPath area = line;
    area.lineTo(w, h);
    area.lineTo(0, h);
    area.closeSubpath();
    QLinearGradient gradient(0, 0, 0, h);
    gradient.setColorAt(0, withOpacity(color, 0.35));
    gradient.setColorAt(1, withOpacity(color, 0.03));
    // The area is filled with a gradient fading from 35% to 3% opacity before the line is stroked,
    // so the 2 px line stays on top.
    painter.fillPath(area, gradient);
    QPen pen(color, 2);
    pen.setJoinStyle(Qt::RoundJoin);
    painter.strokePath(line, pen);
}

void Sparkline::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paint(painter, size(), _values, _color);
}
