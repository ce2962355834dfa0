/*
 * Paints a bar chart with one bar per day from a DayList. bars() turns the days and the widget
 * width into rectangles, paintEvent draws them and then the date row from dateLabels(), and dayAt
 * maps a hover point back to a day for the tooltip. Each setter stores its value and schedules a
 * repaint. Setters that change whether the label row exists, or its font, also update geometry,
 * because minimumSizeHint depends on both.
 */
#include "ui/stats/daily_bars.h"

#include <QFontMetrics>
#include <QHelpEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolTip>
#include <algorithm>

namespace {

// A rectangle whose top corners are rounded (the bottom stays square on the axis).
QPainterPath topRounded(const QRectF& r, double radius) {
    QPainterPath path;
    // The radius is capped at half the width and at the height so the two curves never cross;
    // radius 2 on a rectangle 3 wide and 1 high becomes 1.
    const double rad = std::min({radius, r.width() / 2, r.height()});
    path.moveTo(r.bottomLeft());
    path.lineTo(r.left(), r.top() + rad);
    // A quadratic curve with the corner as its control point draws the rounded corner.
    path.quadTo(r.topLeft(), QPointF(r.left() + rad, r.top()));
    path.lineTo(r.right() - rad, r.top());
    path.quadTo(r.topRight(), QPointF(r.right(), r.top() + rad));
    path.lineTo(r.bottomRight());
    path.closeSubpath();
    return path;
}

// "2026-03-07" -> "03/07".
QString shortDate(const QString& key) {
    // Everything up to and including the first dash is dropped and the remaining dashes become
    // slashes, so "a-b-c" gives "b/c"; a key with no dash is returned unchanged.
    const qsizetype dash = key.indexOf(u'-');
    QString rest = dash >= 0 ? key.mid(dash + 1) : key;
    return rest.replace(u'-', u'/');
}

} // namespace

DailyBars::DailyBars(int chartHeight, QWidget* parent)
    : QWidget(parent)
    , _chartHeight(chartHeight)
    , _proxy(0x355CC2)
    , _direct(0x3DAA6A) {
    setAttribute(Qt::WA_Hover);
    // A fixed vertical policy makes the height equal to the hint's height: the chart plus the
    // label row.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void DailyBars::setDays(const DayList& days) {
    _days = days;
    // The label row exists only while there are days, so a change to or from an empty list changes
    // the height hint.
    updateGeometry();
    update();
}

void DailyBars::setColors(const QColor& proxy, const QColor& direct) {
    _proxy = proxy;
    _direct = direct;
    update();
}

void DailyBars::setLabelFont(const QFont& font) {
    _labelFont = font;
    updateGeometry();
    update();
}

void DailyBars::setLabelColor(const QColor& color) {
    _labelColor = color;
    update();
}

QSize DailyBars::sizeHint() const {
    // The preferred height equals the minimum; only 200 pixels of extra width are asked for.
    return minimumSizeHint() + QSize(200, 0);
}

QSize DailyBars::minimumSizeHint() const {
    int height = _chartHeight;
    if (!_days.isEmpty())
        height += kLabelGap + QFontMetrics(_labelFont).height();
    return {60, height};
}

QList<DailyBars::Bar> DailyBars::bars() const {
    QList<Bar> result;
    if (_days.isEmpty())
        return result;
    // The tallest day's total sets the scale for every bar.
    qint64 max = 0;
    for (const auto& day : _days)
        max = std::max(max, addSaturating(day->up, day->down));
    // With a width of 300 and 30 days, each slot is 10 wide, each bar 7 wide after 1.5 pixels on
    // each side, and bar i starts at 10i + 1.5.
    const double slot = double(width()) / double(_days.size());
    // Slots narrower than twice the spacing give bars of zero width rather than negative ones.
    const double barWidth = std::max(0.0, slot - 2 * kSpacing);
    const double available = _chartHeight;
    for (qsizetype i = 0; i < _days.size(); ++i) {
        const DayStats& day = *_days[i];
        const qint64 total = addSaturating(day.up, day.down);
        // When every day is zero, max is zero and all fractions are 0, so every day becomes a
        // stub.
        const double fraction = max == 0 ? 0.0 : double(total) / double(max);
        // The tallest day fills the chart and every other day is at least kMinHeight high; with
        // max 200, a total of 100 and a chart 140 high, the bar is 70.
        const double height = std::clamp(fraction * available, kMinHeight, available);
        double directHeight = 0;
        if (total != 0) {
            // The direct share is what remains of the total after the proxied up and down, clamped
            // to 0..1 in case the proxied part is larger; a total of 100 with 60 proxied gives
            // 0.4, so 28 of a 70-pixel bar.
            const double directShare =
                std::clamp(double(total - addSaturating(day.pUp, day.pDown)) / double(total), 0.0, 1.0);
            directHeight = height * directShare;
        }
        const double left = double(i) * slot + kSpacing;
        Bar bar;
        // y grows downward, so a bar's top is the chart height minus its height and its bottom
        // sits on the axis.
        bar.whole = QRectF(left, available - height, barWidth, height);
        bar.direct = QRectF(left, available - height, barWidth, directHeight);
        // The proxied segment starts where the direct one ends and fills the rest of the bar down
        // to the axis.
        bar.proxy = QRectF(left, available - height + directHeight, barWidth, height - directHeight);
        // For a stub the direct height stays 0, so the proxy rectangle is the whole 2-pixel stub.
        bar.stub = total == 0;
        result << bar;
    }
    return result;
}

QStringList DailyBars::dateLabels() const {
    if (_days.isEmpty())
        return {};
    // The middle label is day size/2: with 7 days the labels come from days 0, 3 and 6, and with
    // one day the same label appears three times.
    return {shortDate(_days.first()->date), shortDate(_days[_days.size() / 2]->date),
            shortDate(_days.last()->date)};
}

int DailyBars::dayAt(const QPoint& point) const {
    // Points in the label row or outside the chart area, and a widget with no width, map to no
    // day.
    if (_days.isEmpty() || point.y() < 0 || point.y() > _chartHeight || width() <= 0)
        return -1;
    // The whole slot counts, spacing included, so the gap beside a bar belongs to that bar's day;
    // with a width of 300, 30 days and x at 155, the index is 15.
    const int index = int(double(point.x()) * double(_days.size()) / double(width()));
    return index >= 0 && index < _days.size() ? index : -1;
}

bool DailyBars::event(QEvent* event) {
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        const int index = dayAt(help->pos());
        // Without a day under the point or without a tooltip function, any shown tooltip is
        // hidden.
        if (index >= 0 && _toolTip)
            QToolTip::showText(help->globalPos(), _toolTip(*_days[index]), this);
        else
            QToolTip::hideText();
        // The event is handled in both cases, so the base class never shows a tooltip of its own
        // over the chart.
        return true;
    }
    return QWidget::event(event);
}

void DailyBars::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    for (const Bar& bar : bars()) {
        if (bar.stub) {
            QColor faint = _proxy;
            // A stub is drawn square in the proxy colour at a quarter of its opacity.
            faint.setAlphaF(0.25f);
            painter.setBrush(faint);
            painter.drawRect(bar.proxy);
            continue;
        }
        if (!bar.direct.isEmpty()) {
            painter.setBrush(_direct);
            // The direct segment is the bar's top, so it gets the rounded corners.
            painter.drawPath(topRounded(bar.direct, kRadius));
        }
        if (!bar.proxy.isEmpty()) {
            painter.setBrush(_proxy);
            // The proxied segment is rounded only when it is the top of the bar; under a direct
            // segment it stays square so the two meet flush.
            if (bar.direct.isEmpty())
                painter.drawPath(topRounded(bar.proxy, kRadius));
            else
                painter.drawRect(bar.proxy);
        }
    }
    const QStringList labels = dateLabels();
    if (labels.isEmpty())
        return;
    painter.setFont(_labelFont);
    painter.setPen(_labelColor);
    // The label row sits kLabelGap below the chart and has the same height that minimumSizeHint
    // reserves; the three labels share it, aligned left, centre and right.
    const QRect row(0, _chartHeight + kLabelGap, width(), QFontMetrics(_labelFont).height());
    painter.drawText(row, Qt::AlignLeft | Qt::AlignVCenter, labels[0]);
    painter.drawText(row, Qt::AlignHCenter | Qt::AlignVCenter, labels[1]);
    painter.drawText(row, Qt::AlignRight | Qt::AlignVCenter, labels[2]);
}
