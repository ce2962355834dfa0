#include "ui/delay_text.h"

#include "ui/win_theme.h"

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
    // A sheet of its own, so the application's sheet cannot override the colour.
    setStyleSheet(
        QStringLiteral("color: %1; font-size: 12px; font-weight: 600;").arg(delayColor(*ms).name()));
    setVisible(true);
}
