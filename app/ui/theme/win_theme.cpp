/*
 * Builds the light and dark theme values, derives accent shades and a dark-theme accent that
 * passes WCAG contrast, assembles the type ramp with emoji fallbacks, and installs a theme for the
 * whole application. winTheme picks fixed colours for the brightness, then chooses textOnAccent by
 * contrastRatio. applyTheme stores the theme in a function-local slot, which currentTheme returns,
 * and pushes its palette, font and winStyleSheet onto QApplication before repainting every widget.
 */
#include "ui/theme/win_theme.h"

#include <QApplication>
#include <QWidget>
#include <algorithm>
#include <cmath>

#include "ui/theme/win_style.h"

namespace {

QColor withLightness(const QColor& color, double lightness) {
    const QColor hsl = color.toHsl();
    return QColor::fromHslF(hsl.hslHueF(), hsl.hslSaturationF(), std::clamp(lightness, 0.0, 1.0),
                            hsl.alphaF());
}

// WCAG relative luminance: each sRGB channel is linearised (linear up to 0.03928, power 2.4 above)
// and then weighted. White gives 1 and black gives 0.
double relativeLuminance(const QColor& color) {
    auto channel = [](float value) {
        const double c = value;
        return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    const QColor rgb = color.toRgb();
    return 0.2126 * channel(rgb.redF()) + 0.7152 * channel(rgb.greenF()) + 0.0722 * channel(rgb.blueF());
}

// The platform's own UI family first; on other platforms the families that are there instead.
QStringList familiesFor(bool chinese) {
    // The first entry becomes WinTheme::fontFamily, and the rest become each style's fallbacks.
    if (chinese)
        return {QStringLiteral("Microsoft YaHei UI"), QStringLiteral("Noto Sans CJK SC")};
    return {QStringLiteral("Segoe UI"), QStringLiteral("Noto Sans"), QStringLiteral("DejaVu Sans"),
            QStringLiteral("Noto Sans CJK SC")};
}

// Every style gets the same fallback list. For the non-Chinese UI that list is Noto Sans, DejaVu
// Sans, Noto Sans CJK SC, before withEmojiFallback extends it.
Typography fluentTypography(bool chinese) {
    // Families after the first one of familiesFor() come before the emoji fallback.
    const QStringList fallback = familiesFor(chinese).mid(1);
    auto style = [&fallback](int size, QFont::Weight weight) { return TextStyle{size, weight, fallback}; };
    return Typography{
        .display = style(68, QFont::DemiBold),
        .titleLarge = style(40, QFont::DemiBold),
        .title = style(28, QFont::DemiBold),
        .subtitle = style(20, QFont::DemiBold),
        .bodyLarge = style(18, QFont::Normal),
        .bodyStrong = style(14, QFont::DemiBold),
        .body = style(14, QFont::Normal),
        .caption = style(12, QFont::Normal),
    };
}

// Running this twice adds nothing more, because the emoji check returns early. Only the fallback
// list is searched, so for the non-Chinese UI Segoe UI is appended here even though it is already
// the primary family.
TextStyle withEmoji(TextStyle style) {
    if (style.fontFamilyFallback.contains(kEmojiFontFamily))
        return style;
    if (!style.fontFamilyFallback.contains(QStringLiteral("Segoe UI")))
        style.fontFamilyFallback.append(QStringLiteral("Segoe UI"));
    style.fontFamilyFallback.append(kEmojiFontFamily);
    return style;
}

// Built on the first call as the light Chinese theme and overwritten in place by applyTheme. The
// reference that currentTheme returns stays valid, but its contents change.
WinTheme& themeSlot() {
    static WinTheme theme = winTheme(Brightness::light, true);
    return theme;
}

// Only the two inputs of winTheme are compared, so a theme that matches these but differs in any
// other field counts as already applied.
bool sameTheme(const WinTheme& a, const WinTheme& b) {
    return a.brightness == b.brightness && a.chinese == b.chinese;
}

} // namespace

QFont WinTheme::font(const TextStyle& style) const {
    QFont font;
    font.setFamilies(QStringList{fontFamily} + style.fontFamilyFallback);
    font.setPixelSize(style.pixelSize);
    font.setWeight(style.weight);
    return font;
}

// setColor without a group sets every colour group, so the disabled text colours must come after
// it or they would be overwritten.
QPalette WinTheme::palette() const {
    QPalette palette;
    palette.setColor(QPalette::Window, windowBackground);
    palette.setColor(QPalette::WindowText, textPrimary);
    palette.setColor(QPalette::Base, cardBackground);
    palette.setColor(QPalette::AlternateBase, controlFill);
    palette.setColor(QPalette::Text, textPrimary);
    palette.setColor(QPalette::PlaceholderText, textSecondary);
    palette.setColor(QPalette::Button, controlFill);
    palette.setColor(QPalette::ButtonText, textPrimary);
    palette.setColor(QPalette::BrightText, textOnAccent);
    palette.setColor(QPalette::Highlight, accentColor());
    palette.setColor(QPalette::HighlightedText, textOnAccent);
    palette.setColor(QPalette::Link, accentColor());
    palette.setColor(QPalette::LinkVisited, accentColor());
    palette.setColor(QPalette::ToolTipBase, cardBackground);
    palette.setColor(QPalette::ToolTipText, textPrimary);
    palette.setColor(QPalette::Light, controlFillHover);
    palette.setColor(QPalette::Midlight, controlStroke);
    palette.setColor(QPalette::Mid, cardStroke);
    palette.setColor(QPalette::Dark, cardStroke);
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        palette.setColor(QPalette::Disabled, role, textDisabled);
    return palette;
}

WinTheme winTheme(Brightness brightness, bool chinese) {
    WinTheme theme;
    theme.brightness = brightness;
    theme.chinese = chinese;
    const bool dark = brightness == Brightness::dark;
    // The dark theme uses the base accent as lightened by readableOnDark, and the swatch is built
    // around whichever colour is chosen.
    theme.accent = accentFrom(dark ? readableOnDark() : QColor(kBaseAccent));
    theme.fontFamily = familiesFor(chinese).constFirst();
    theme.typography = withEmojiFallback(fluentTypography(chinese));

    auto pick = [dark](QRgb light, QRgb darkColor) { return QColor(dark ? darkColor : light); };
    theme.windowBackground = pick(0xF3F3F3, 0x202020);
    theme.layerBackground = pick(0xF9F9F9, 0x272727);
    theme.cardBackground = pick(0xFFFFFF, 0x2B2B2B);
    theme.cardStroke = pick(0xE5E5E5, 0x1D1D1D);
    theme.controlFill = pick(0xFBFBFB, 0x2D2D2D);
    theme.controlFillHover = pick(0xF6F6F6, 0x323232);
    theme.controlStroke = pick(0xE0E0E0, 0x3A3A3A);
    theme.subtleFillHover = pick(0xEAEAEA, 0x2D2D2D);
    theme.subtleFillSelected = pick(0xE6E6E6, 0x323232);
    theme.textPrimary = pick(0x1B1B1B, 0xFFFFFF);
    theme.textSecondary = pick(0x5F5F5F, 0xC5C5C5);
    theme.textDisabled = pick(0xA0A0A0, 0x787878);
    theme.successBackground = pick(0xDFF6DD, 0x393D1B);
    theme.errorBackground = pick(0xFDE7E9, 0x442726);
    theme.successIcon = pick(0x0F7B0F, 0x6CCB5F);
    theme.errorIcon = pick(0xC42B1C, 0xFF99A4);
    // Text on an accent fill: whichever of black and white reads better on it.
    const QColor accent = theme.accentColor();
    // Ties go to white. For a pure white accent, white scores 1 and black scores 21, so black is
    // chosen.
    theme.textOnAccent = contrastRatio(accent, Qt::white) >= contrastRatio(accent, Qt::black)
                             ? QColor(Qt::white)
                             : QColor(Qt::black);
    return theme;
}

// Each shade is an offset from the colour's HSL lightness. At 0.5 the shades are 0.32, 0.38, 0.44,
// normal, 0.56, 0.62 and 0.68. At 0.9, lighter and lightest both clamp to 1.0 and come out equal.
AccentSwatch accentFrom(const QColor& color) {
    const double lightness = color.toHsl().lightnessF();
    auto shade = [&](double delta) { return withLightness(color, lightness + delta); };
    return AccentSwatch{
        .darkest = shade(-0.18),
        .darker = shade(-0.12),
        .dark = shade(-0.06),
        .normal = color,
        .light = shade(0.06),
        .lighter = shade(0.12),
        .lightest = shade(0.18),
    };
}

QColor readableOnDark() {
    const QColor surface(kDarkSurface);
    QColor color = QColor(kBaseAccent).toHsl();
    // Whole steps of 0.02 from the start, so rounding does not add up over the loop.
    const double start = color.lightnessF();
    // Stops at the first lightness where the colour has 3:1 against the surface and its lighter
    // shade (+0.12, as accentFrom builds it) has 4.5:1. A lightness of 0.85 or more ends the loop
    // with that colour even if neither test passed, which bounds the loop. Step 0 keeps the base
    // lightness.
    for (int step = 0;; ++step) {
        const double lightness = start + 0.02 * step;
        color = withLightness(color, lightness);
        if (lightness >= 0.85)
            break;
        const bool lighterReadable = contrastRatio(withLightness(color, lightness + 0.12), surface) >= 4.5;
        if (lighterReadable && contrastRatio(color, surface) >= 3.0)
            break;
    }
    return color;
}

// Symmetric in its arguments: white against black gives (1 + 0.05) / (0 + 0.05) = 21, and any
// colour against itself gives 1.
double contrastRatio(const QColor& a, const QColor& b) {
    const double la = relativeLuminance(a);
    const double lb = relativeLuminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// Each of the eight fields is listed by address, so a style added to Typography gets no emoji
// fallback unless it is added here too.
Typography withEmojiFallback(Typography typography) {
    for (TextStyle* style :
         {&typography.display, &typography.titleLarge, &typography.title, &typography.subtitle,
          &typography.bodyLarge, &typography.bodyStrong, &typography.body, &typography.caption})
        *style = withEmoji(*style);
    return typography;
}

// The bounds are inclusive: 200 ms is green, 201 and 500 are orange, and 501 is red. Zero and
// negative values are green.
QColor delayColor(int ms, const WinTheme& theme) {
    const bool dark = theme.isDark();
    if (ms <= 200)
        return QColor(dark ? 0x6CCB5F : 0x0B6A0B);
    if (ms <= 500)
        return QColor(dark ? 0xFFA44F : 0x8A5300);
    return QColor(dark ? 0xFF8A80 : 0xB3261E);
}

QColor delayColor(int ms) {
    return delayColor(ms, currentTheme());
}

QColor errorTextColor() {
    return QColor(0xF44336);
}

const WinTheme& currentTheme() {
    return themeSlot();
}

void applyTheme(const WinTheme& theme) {
    // Makes sure the first call always applies. The slot already holds a light Chinese theme, so
    // without this flag a first call with that theme would be skipped and the palette, font and
    // sheet would never be set.
    static bool applied = false;
    if (applied && sameTheme(themeSlot(), theme))
        return;
    applied = true;
    // Stored before the palette, font and sheet change, so anything that paints during those
    // changes already reads the new theme through currentTheme().
    themeSlot() = theme;
    QApplication::setPalette(theme.palette());
    QApplication::setFont(theme.font(theme.typography.body));
    qApp->setStyleSheet(winStyleSheet(theme));
    // Custom-painted widgets read the theme when they paint.
    for (QWidget* widget : QApplication::allWidgets())
        widget->update();
}
