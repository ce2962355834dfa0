/*
 * Tests for the theme helpers: latency colours with their thresholds and text contrast, the WCAG
 * contrast ratio, the accent shades and the dark-mode accent, emoji font fallback, the values of a
 * light and a dark theme, and how applying a theme restyles existing labels. applyTheme changes
 * global application state, so the last test leaves a light theme in place for later tests.
 */
#include <QApplication>
#include <QLabel>
#include <gtest/gtest.h>

#include "ui/theme/win_style.h"
#include "ui/theme/win_theme.h"

namespace {

TEST(DelayColor, GreenOrangeRedBoundaries) {
    // Told apart by hue: green about 120 degrees, orange about 36, red about 4.
    const std::pair<int, int> cases[] = {{0, 120}, {200, 120}, {201, 36}, {500, 36}, {501, 4}, {60000, 4}};
    for (const auto& [ms, hue] : cases) {
        SCOPED_TRACE(ms);
        EXPECT_NEAR(delayColor(ms).hslHue(), hue, 12);
    }
}

// Latency readings are text: each class reads at 4.5:1 at least on every surface it can sit on, in
// both themes.
TEST(DelayColor, ReadableAsTextOnBothThemes) {
    for (Brightness brightness : {Brightness::light, Brightness::dark}) {
        // The second argument of winTheme is false here; the theme's surfaces are what the colours
        // are checked against.
        const WinTheme theme = winTheme(brightness, false);
        for (int ms : {100, 300, 900}) {
            for (const QColor& surface :
                 {theme.cardBackground, theme.layerBackground, theme.windowBackground, theme.subtleFillHover,
                  theme.subtleFillSelected, theme.controlFill}) {
                // 4.5:1 is the WCAG threshold for normal text; one reading from each class (100,
                // 300 and 900 ms) is checked on six surfaces.
                EXPECT_GE(contrastRatio(delayColor(ms, theme), surface), 4.5)
                    << (theme.isDark() ? "dark " : "light ") << ms << " ms on "
                    << surface.name().toStdString();
            }
        }
        // Still three colours told apart by hue.
        EXPECT_NEAR(delayColor(100, theme).hslHue(), 120, 12);
        EXPECT_NEAR(delayColor(300, theme).hslHue(), 36, 12);
        EXPECT_NEAR(delayColor(900, theme).hslHue(), 4, 12);
    }
}

TEST(ReadableOnDark, StopsAtFirstStepReadableOnTheDarkSurface) {
    const QColor base(kBaseAccent);
    const QColor surface(kDarkSurface);
    // The base accent's lightness is about 0.4843, the starting point for the steps below.
    EXPECT_NEAR(base.toHsl().lightnessF(), 0.4843, 1e-3);
    const QColor readable = readableOnDark();
    // Four steps of 0.02.
    EXPECT_NEAR(readable.toHsl().lightnessF(), 0.4843 + 0.08, 2e-3);
    EXPECT_NEAR(readable.toHsl().hslHueF(), base.toHsl().hslHueF(), 2e-3);
    EXPECT_NEAR(readable.toHsl().hslSaturationF(), base.toHsl().hslSaturationF(), 2e-3);
    EXPECT_GE(contrastRatio(readable, surface), 3.0);
    // One step earlier was not readable yet.
    const QColor before = QColor::fromHslF(base.toHsl().hslHueF(), base.toHsl().hslSaturationF(),
                                           static_cast<float>(base.toHsl().lightnessF() + 0.06));
    // Three steps, +0.06, still fall short of 3:1, which shows that the search stops at the first
    // readable step.
    EXPECT_LT(contrastRatio(before, surface), 3.0);
}

TEST(ContrastRatio, WcagExtremesAndSymmetry) {
    // White on black is the WCAG maximum of 21 in either order, and equal colours give 1.
    EXPECT_NEAR(contrastRatio(Qt::white, Qt::black), 21.0, 1e-6);
    EXPECT_NEAR(contrastRatio(Qt::black, Qt::white), 21.0, 1e-6);
    EXPECT_NEAR(contrastRatio(QColor(0x777777), QColor(0x777777)), 1.0, 1e-9);
}

TEST(AccentFrom, ShadesChangeOnlyLightnessAndClamp) {
    const QColor base(kBaseAccent);
    const AccentSwatch swatch = accentFrom(base);
    // Shades step lightness by 0.06 in each direction from the base; hue is unchanged.
    const std::pair<QColor, double> shades[] = {
        {swatch.darkest, -0.18}, {swatch.darker, -0.12}, {swatch.dark, -0.06},    {swatch.normal, 0},
        {swatch.light, 0.06},    {swatch.lighter, 0.12}, {swatch.lightest, 0.18},
    };
    for (const auto& [shade, delta] : shades) {
        SCOPED_TRACE(delta);
        EXPECT_NEAR(shade.toHsl().lightnessF(), base.toHsl().lightnessF() + delta, 2e-3);
        EXPECT_NEAR(shade.toHsl().hslHueF(), base.toHsl().hslHueF(), 2e-3);
    }
    EXPECT_EQ(swatch.normal, base);
    // 0.9 + 0.18 would be 1.08, so the lightest shade is clamped to 1.0.
    const AccentSwatch nearWhite = accentFrom(QColor::fromHslF(0.5f, 0.5f, 0.9f));
    EXPECT_FLOAT_EQ(nearWhite.lightest.toHsl().lightnessF(), 1.0f);
    // 0.1 - 0.18 would be -0.08, so the darkest shade is clamped to 0.0.
    const AccentSwatch nearBlack = accentFrom(QColor::fromHslF(0.5f, 0.5f, 0.1f));
    EXPECT_FLOAT_EQ(nearBlack.darkest.toHsl().lightnessF(), 0.0f);
}

TEST(WithEmojiFallback, AppendsOnceAndKeepsStylesThatHaveIt) {
    Typography typography;
    typography.body.fontFamilyFallback = {QStringLiteral("Noto Sans")};
    typography.caption.fontFamilyFallback = {QStringLiteral("Segoe UI")};
    typography.title.fontFamilyFallback = {kEmojiFontFamily}; // already has it: untouched
    // Segoe UI is added only when it is not already there, and the emoji family comes last. A
    // style that already lists the emoji family is left as it is.
    const Typography once = withEmojiFallback(typography);
    EXPECT_EQ(once.body.fontFamilyFallback,
              (QStringList{QStringLiteral("Noto Sans"), QStringLiteral("Segoe UI"), kEmojiFontFamily}));
    EXPECT_EQ(once.caption.fontFamilyFallback, (QStringList{QStringLiteral("Segoe UI"), kEmojiFontFamily}));
    EXPECT_EQ(once.title.fontFamilyFallback, QStringList{kEmojiFontFamily});
    EXPECT_EQ(once.display.fontFamilyFallback, (QStringList{QStringLiteral("Segoe UI"), kEmojiFontFamily}));
    // A second pass changes nothing, so calling it again never stacks duplicate families.
    const Typography twice = withEmojiFallback(once);
    for (const auto& [a, b] : {std::pair{&once.body, &twice.body},
                               {&once.caption, &twice.caption},
                               {&once.display, &twice.display},
                               {&once.subtitle, &twice.subtitle}})
        EXPECT_EQ(a->fontFamilyFallback, b->fontFamilyFallback);
}

TEST(WinTheme, AccentFontAndSurfacesFollowBrightnessAndLanguage) {
    // The second argument picks the Chinese UI font when true and Segoe UI when false.
    const WinTheme light = winTheme(Brightness::light, true);
    const WinTheme dark = winTheme(Brightness::dark, false);
    EXPECT_EQ(light.accentColor(), QColor(kBaseAccent));
    // The dark theme uses the lightened accent so that it stays readable on dark surfaces.
    EXPECT_EQ(dark.accentColor(), readableOnDark());
    EXPECT_EQ(light.fontFamily, QStringLiteral("Microsoft YaHei UI"));
    EXPECT_EQ(dark.fontFamily, QStringLiteral("Segoe UI"));
    EXPECT_EQ(light.windowBackground, QColor(0xF3F3F3));
    EXPECT_EQ(dark.windowBackground, QColor(0x202020));
    EXPECT_EQ(dark.textPrimary, QColor(Qt::white));
    // Every style ends with the emoji family; the font of a style tries the theme's family first.
    EXPECT_EQ(light.typography.caption.fontFamilyFallback.constLast(), kEmojiFontFamily);
    const QFont caption = light.font(light.typography.caption);
    // The theme's family comes first, with the fallbacks behind it; captions are 12 pixels.
    EXPECT_EQ(caption.families().constFirst(), QStringLiteral("Microsoft YaHei UI"));
    EXPECT_EQ(caption.pixelSize(), 12);
    // Text on the accent stays readable in both themes.
    EXPECT_GE(contrastRatio(light.textOnAccent, light.accentColor()), 4.5);
    EXPECT_GE(contrastRatio(dark.textOnAccent, dark.accentColor()), 4.5);
}

TEST(ApplyTheme, RestylesLabelsByRole) {
    applyTheme(winTheme(Brightness::light, false));
    QWidget window;
    // plainLabel forces plain text, so the markup is shown literally rather than rendered bold.
    QLabel* caption = plainLabel(QStringLiteral("<b>x</b>"), &window, TextRole::caption);
    setSecondaryText(caption);
    QLabel* title = plainLabel(QStringLiteral("Title"), &window, TextRole::title);
    window.show();
    EXPECT_EQ(caption->textFormat(), Qt::PlainText);
    EXPECT_EQ(caption->font().pixelSize(), 12);
    EXPECT_EQ(title->font().pixelSize(), 28);
    // Secondary text takes its own palette colour, which applyTheme replaces when the theme
    // changes.
    EXPECT_EQ(caption->palette().color(QPalette::WindowText), QColor(0x5F5F5F));

    applyTheme(winTheme(Brightness::dark, false));
    EXPECT_TRUE(currentTheme().isDark());
    // The existing label picks up the dark secondary colour without being created again.
    EXPECT_EQ(caption->palette().color(QPalette::WindowText), QColor(0xC5C5C5));
    EXPECT_EQ(QApplication::palette().color(QPalette::Window), QColor(0x202020));
    // The global theme is left light for any test that runs after this one.
    applyTheme(winTheme(Brightness::light, true));
}

} // namespace
