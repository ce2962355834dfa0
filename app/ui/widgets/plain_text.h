#pragma once

#include <QString>

class QWidget;

// Text from outside (subscriptions, the panel, the core, the user) shown where Qt would otherwise
// guess by itself whether it is rich text. Labels take it with Qt::PlainText (plainLabel); these
// are for the places that have no text format: tooltips and window titles.

// A tooltip that shows `text` literally: Qt renders a tooltip as rich text whenever the text looks
// like markup, so it is escaped and handed over as rich text Qt cannot misread (no images loaded,
// no links, no colours). Line breaks and runs of spaces are kept. Empty stays empty (no tooltip).
QString plainToolTip(const QString& text);
void setPlainToolTip(QWidget* widget, const QString& text);

// A window title that shows `text` literally: Qt takes "[*]" in a title for the "modified" marker.
QString plainWindowTitle(const QString& text);
void setPlainWindowTitle(QWidget* widget, const QString& text);
