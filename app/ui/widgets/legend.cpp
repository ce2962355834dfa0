/*
 * Draws a legend entry: a rounded colour square beside a label. The Swatch keeps a pointer to the
 * Legend's own `_color` rather than a copy. setColor changes that member and repaints the swatch,
 * so the square always shows the current colour.
 */
#include "ui/widgets/legend.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>

namespace {

class Swatch : public QWidget {
public:
    Swatch(const QColor* color, QWidget* parent)
        : QWidget(parent)
        , _color(color) {
        setFixedSize(10, 10);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(*_color);
        painter.drawRoundedRect(QRectF(rect()), 2, 2);
    }

private:
    const QColor* _color;
};

} // namespace

Legend::Legend(const QColor& color, const QString& label, TextRole role, QWidget* parent)
    : QWidget(parent)
    , _color(color)
    , _swatch(new Swatch(&_color, this))
    , _label(plainLabel(label, this, role)) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    layout->addWidget(_swatch, 0, Qt::AlignVCenter);
    layout->addWidget(_label, 0, Qt::AlignVCenter);
}

void Legend::setColor(const QColor& color) {
    _color = color;
    // The swatch reads the colour only while painting, so it must be told to repaint.
    _swatch->update();
}

void Legend::setLabel(const QString& label) {
    _label->setText(label);
}

QString Legend::label() const {
    return _label->text();
}
