#pragma once

#include <QColor>
#include <QWidget>

#include "ui/theme/win_style.h"

class QLabel;

// A 10 x 10 rounded square of a colour followed by its label (chart legends).
class Legend : public QWidget {
    Q_OBJECT
public:
    Legend(const QColor& color, const QString& label, TextRole role = TextRole::caption,
           QWidget* parent = nullptr);

    void setColor(const QColor& color);
    void setLabel(const QString& label);
    QColor color() const { return _color; }
    QString label() const;

private:
    QColor _color;
    QWidget* _swatch;
    QLabel* _label;
};
