#pragma once

#include <QColor>
#include <QFont>
#include <QPalette>
#include <QString>
#include <QStringList>

class QWidget;

// The Fluent look of the client: light and dark theme data, the accent swatch, the type ramp and the
// colours that screens and custom-painted components read.

enum class Brightness { light, dark };

// Seven shades of one accent colour that differ only in lightness.
struct AccentSwatch {
    QColor darkest;
    QColor darker;
    QColor dark;
    QColor normal;
    QColor light;
    QColor lighter;
    QColor lightest;
};

// One step of the type ramp: size in logical pixels, weight and the font families tried after the
// theme's own family.
struct TextStyle {
    int pixelSize = 14;
    QFont::Weight weight = QFont::Normal;
    QStringList fontFamilyFallback;
};

// The eight text styles of the theme.
struct Typography {
    TextStyle display;
    TextStyle titleLarge;
    TextStyle title;
    TextStyle subtitle;
    TextStyle bodyLarge;
    TextStyle bodyStrong;
    TextStyle body;
    TextStyle caption;
};

struct WinTheme {
    Brightness brightness = Brightness::light;
    bool chinese = true;
    AccentSwatch accent;
    QString fontFamily;
    Typography typography;

    QColor windowBackground;
    QColor layerBackground; // the content area beside the navigation pane
    QColor cardBackground;
    QColor cardStroke;
    QColor controlFill;      // buttons, text boxes at rest
    QColor controlFillHover; // ... under the pointer
    QColor controlStroke;
    QColor subtleFillHover; // navigation items and list rows under the pointer
    QColor subtleFillSelected;
    QColor textPrimary;
    QColor textSecondary;
    QColor textDisabled;
    QColor textOnAccent;
    QColor successBackground; // info bars
    QColor errorBackground;
    QColor successIcon;
    QColor errorIcon;

    bool isDark() const { return brightness == Brightness::dark; }
    // The accent used for text and strokes on this theme's surfaces.
    QColor accentColor() const { return accent.normal; }
    // The theme's family followed by the style's fallback families, at the style's size and weight.
    QFont font(const TextStyle& style) const;
    QPalette palette() const;
};

// The accent colour of the light theme.
inline constexpr QRgb kBaseAccent = 0x355CC2;
// The surface the dark theme's accent must stay readable on.
inline constexpr QRgb kDarkSurface = 0x2D2D2D;

// The colour emoji family appended to every text style. Windows draws the bundled COLR font; Qt on
// Linux (FreeType) draws no COLR glyphs, so there the system's colour emoji font takes its place.
#ifdef Q_OS_WIN
inline const QString kEmojiFontFamily = QStringLiteral("Twemoji Mozilla");
#else
inline const QString kEmojiFontFamily = QStringLiteral("Noto Color Emoji");
#endif

// Theme data for a brightness; `chinese` picks the font family of the Chinese UI.
WinTheme winTheme(Brightness brightness, bool chinese);

// The swatch of `color`: lightness -0.18, -0.12, -0.06, 0, +0.06, +0.12, +0.18 (clamped to 0 .. 1).
AccentSwatch accentFrom(const QColor& color);

// The base accent, made lighter in steps of 0.02 until it is readable on the dark surface.
QColor readableOnDark();

// WCAG contrast ratio of two colours (lighter over darker), 1 .. 21.
double contrastRatio(const QColor& a, const QColor& b);

// Appends "Segoe UI" (unless present) and the emoji family to each style's fallback list; a style
// whose list already holds the emoji family is kept as it is.
Typography withEmojiFallback(Typography typography);

// Green up to 200 ms, orange up to 500 ms, red above, in shades that read as text on the
// theme's surfaces (4.5:1 at least).
QColor delayColor(int ms, const WinTheme& theme);
// The same in the current theme.
QColor delayColor(int ms);

// The red of inline error texts.
QColor errorTextColor();

// The theme the application shows now (the light Chinese theme until applyTheme is called).
const WinTheme& currentTheme();

// Makes `theme` the application's theme: palette, font and generated style sheet. Nothing happens
// when it is already the current one.
void applyTheme(const WinTheme& theme);
