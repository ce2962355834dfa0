#pragma once

#include <QColor>
#include <QIcon>
#include <QString>

// The Fluent System Icons compiled into the client (app/ui/icons, 20 px regular outlines), drawn in
// one colour. Names are the icon names without size and style: "home", "copy", "arrow_sync".

// The icon `name` in `color`, rendered for `size` logical pixels at 1x and 2x; a null icon when
// there is no such icon.
QIcon fluentIcon(const QString& name, const QColor& color, int size = 20);

// True when the icon `name` is compiled in.
bool hasFluentIcon(const QString& name);

// The Fluent icon that stands for a code point of the Fluent MDL2 icon font ("" when none does).
QString fluentIconForCodePoint(char32_t codePoint);
