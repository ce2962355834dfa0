#include "ui/widgets/plain_text.h"

#include <QWidget>

QString plainToolTip(const QString& text) {
    if (text.isEmpty())
        return {};
    // Escaped, the text holds no tag or entity of its own; the wrapping element makes Qt read it
    // as rich text in every case, so an escape is shown as the character it stands for.
    return QStringLiteral("<p style=\"white-space:pre-wrap\">") + text.toHtmlEscaped() +
           QStringLiteral("</p>");
}

void setPlainToolTip(QWidget* widget, const QString& text) {
    widget->setToolTip(plainToolTip(text));
}

QString plainWindowTitle(const QString& text) {
    // Qt shows "[*][*]" as a literal "[*]".
    QString title = text;
    title.replace(QStringLiteral("[*]"), QStringLiteral("[*][*]"));
    return title;
}

void setPlainWindowTitle(QWidget* widget, const QString& text) {
    widget->setWindowTitle(plainWindowTitle(text));
}
