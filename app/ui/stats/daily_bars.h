#pragma once

#include <QColor>
#include <QFont>
#include <QRectF>
#include <QWidget>
#include <functional>

#include "stats/day_stats.h"

// The daily traffic chart: one bar per day, bottom-aligned, each split into a direct segment on top
// and a proxied segment below it, with rounded top corners; a day without traffic shows a faint
// 2-pixel stub. Under the bars, the first, middle and last dates. Painted; the tooltip of a bar
// comes from the given function.
class DailyBars : public QWidget {
    Q_OBJECT
public:
    using ToolTip = std::function<QString(const DayStats& day)>;

    // `chartHeight`: the height of the bar area (the date labels come below it).
    DailyBars(int chartHeight, QWidget* parent = nullptr);

    void setDays(const DayList& days);
    void setColors(const QColor& proxy, const QColor& direct);
    void setLabelFont(const QFont& font);
    void setLabelColor(const QColor& color);
    void setToolTipFunction(ToolTip function) { _toolTip = std::move(function); }

    const DayList& days() const { return _days; }

    // Geometry of one bar in widget coordinates: the whole bar and its two segments (a segment
    // without height is empty). Public so that the drawing can be checked.
    struct Bar {
        QRectF whole;
        QRectF direct;
        QRectF proxy;
        bool stub = false; // a day without traffic
    };
    QList<Bar> bars() const;
    // The three date labels ("03/07"): first, middle and last; empty without days.
    QStringList dateLabels() const;
    // The day under a point of the widget, -1 when none.
    int dayAt(const QPoint& point) const;

    static constexpr double kSpacing = 1.5;
    static constexpr double kMinHeight = 2;
    static constexpr double kRadius = 2;
    static constexpr int kLabelGap = 6;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    int _chartHeight;
    DayList _days;
    QColor _proxy;
    QColor _direct;
    QFont _labelFont;
    QColor _labelColor{0x5F5F5F};
    ToolTip _toolTip;
};
