#include "ui/widgets/delay_text.h"

#include <QEvent>

#include "ui/theme/win_theme.h"

DelayText::DelayText(QWidget* parent)
    : QLabel(parent) {
    setTextFormat(Qt::PlainText);
    setVisible(false);
}

void DelayText::setDelay(std::optional<int> ms) {
    if (ms == _ms)
        return;
    _ms = ms;
    if (!ms) {
        clear();
        setVisible(false);
        return;
    }
    setText(QString::number(*ms) + QStringLiteral(" ms"));
    applyColor();
    setVisible(true);
}

void DelayText::applyColor() {
    if (!_ms)
        return;
    // A sheet of its own, so the application's sheet cannot override the colour.
    const QString sheet =
        QStringLiteral("color: %1; font-size: 12px; font-weight: 600;").arg(delayColor(*_ms).name());
    if (styleSheet() != sheet)
        setStyleSheet(sheet);
}

void DelayText::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    // The shades follow the theme.
    if (event->type() == QEvent::PaletteChange)
        applyColor();
}
