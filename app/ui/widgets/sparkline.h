#pragma once

#include <QColor>
#include <QVector>
#include <QWidget>

class QPainter;

// A small area chart of a series of values: a 2 px line through the points over a gradient fill
// down to the bottom edge. With fewer than two values, a faint baseline only.
class Sparkline : public QWidget {
    Q_OBJECT
public:
    explicit Sparkline(QWidget* parent = nullptr);

    // Repaints only when what the chart shows changes: the number of values, the last value or
    // the colour.
    void setValues(const QVector<qint64>& values);
    void setColor(const QColor& color);
    const QVector<qint64>& values() const { return _values; }
    QColor color() const { return _color; }

    QSize sizeHint() const override { return {120, 28}; }

    // Paints `values` in `color` on a canvas of `size`, from (0, 0).
    static void paint(QPainter& painter, QSizeF size, const QVector<qint64>& values, const QColor& color);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QVector<qint64> _values;
    QColor _color;
};
