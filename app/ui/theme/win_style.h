#pragma once

#include <QString>

class QScrollArea;

class QLabel;
class QWidget;
struct WinTheme;

// The style sheet generated from the theme, and the few widget properties it keys on. Screens mark
// their widgets with these helpers instead of setting colours or fonts of their own, so a theme or
// language switch restyles them.

// A step of the type ramp for a label or button.
enum class TextRole { caption, body, bodyStrong, bodyLarge, subtitle, title, titleLarge, display };

// What a widget is in the Fluent look.
enum class WidgetRole {
    card,         // a QFrame with the card fill, a 1 px stroke and 8 px corners
    page,         // a page's background (transparent over the window)
    accentButton, // a QPushButton filled with the accent colour
    subtleButton, // a QPushButton/QToolButton without fill until hovered
    linkButton,   // a QPushButton drawn as a hyperlink in the accent colour
};

QString winStyleSheet(const WinTheme& theme);

void setTextRole(QWidget* widget, TextRole role);
// Secondary text colour (captions, hints).
void setSecondaryText(QWidget* widget, bool secondary = true);
void setWidgetRole(QWidget* widget, WidgetRole role);

// A label for any text, shown as plain text (text from outside never becomes rich text).
QLabel* plainLabel(const QString& text, QWidget* parent, TextRole role = TextRole::body);

// The pages' scroll area: frameless, its content as wide as its view, no Tab stop of its own (Tab
// goes to the controls in it); with `sideways` false it never scrolls horizontally.
QScrollArea* pageScrollArea(QWidget* parent, bool sideways = true);

// Fills `page` with a page scroll area and returns the content widget (no layout yet), so a screen
// taller than the window scrolls instead of squeezing.
QWidget* scrollingContent(QWidget* page);
