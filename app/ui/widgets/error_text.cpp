/*
 * A plain-text label, coloured once at construction from errorTextColor, that shows or hides
 * itself with its text.
 */
#include "ui/widgets/error_text.h"

#include "ui/theme/win_theme.h"

ErrorText::ErrorText(const QString& text, QWidget* parent)
    : QLabel(parent) {
    setTextFormat(Qt::PlainText);
    setWordWrap(true);
    setContentsMargins(0, 4, 0, 0);
    setStyleSheet(QStringLiteral("color: %1; font-size: 12px;").arg(errorTextColor().name()));
    setError(text);
}

void ErrorText::setError(const QString& text) {
    setText(text);
    setAccessibleName(text);
    // Empty text hides the label, so no gap is left under the field.
    setVisible(!text.isEmpty());
}
