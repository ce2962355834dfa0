/*
 * Checks the compiled-in icon set and the emoji font resource. A fixed set of code points must map
 * to icons that render in a requested colour, and every icon named in the asset list must be
 * available. Unknown names and code points must give nothing, and each of the two license notices
 * must be listed exactly once. The asset list is read from the source tree through
 * KARVI_SOURCE_DIR, and the font from the Qt resource system.
 */
#include <QFile>
#include <QFontDatabase>
#include <QImage>
#include <QPainter>
#include <gtest/gtest.h>

#include "ui/account/license_notices.h"
#include "ui/theme/fluent_icons.h"

namespace {

TEST(FluentIcons, EveryPageCodePointHasACompiledInIconDrawnInTheColour) {
    for (char32_t codePoint : {0xE80F, 0xF29F, 0xF291, 0xE71C, 0xE71B, 0xE895, 0xE999, 0xE77B, 0xE95B}) {
        // The cast makes the trace print the code point as a number, so a failing iteration names
        // its code point.
        SCOPED_TRACE(static_cast<unsigned>(codePoint));
        const QString name = fluentIconForCodePoint(codePoint);
        ASSERT_TRUE(hasFluentIcon(name)) << name.toStdString();
        // Renders at 20 by 20 in an opaque colour with distinct channels, so drawn pixels can be
        // compared channel by channel.
        const QPixmap pixmap = fluentIcon(name, QColor(0x12, 0x34, 0x56), 20).pixmap(20, 20);
        const QImage image = pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
        // Thin outlines: count what is drawn; every clearly drawn pixel has the colour.
        int drawn = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QRgb pixel = image.pixel(x, y);
                // Pixels under half alpha are skipped because anti-aliased edges blend. A
                // tolerance of 3 covers rounding in the rest.
                if (qAlpha(pixel) < 128)
                    continue;
                ++drawn;
                EXPECT_NEAR(qRed(pixel), 0x12, 3);
                EXPECT_NEAR(qGreen(pixel), 0x34, 3);
                EXPECT_NEAR(qBlue(pixel), 0x56, 3);
            }
        // Requiring more than 20 drawn pixels rules out an empty or nearly empty pixmap.
        EXPECT_GT(drawn, 20);
    }
}

// The list of icons the build takes from the npm package: every one of them is compiled in.
TEST(FluentIcons, EveryListedIconIsCompiledIn) {
    QFile list(QStringLiteral(KARVI_SOURCE_DIR "/app/ui/theme/ui-assets.txt"));
    ASSERT_TRUE(list.open(QIODevice::ReadOnly | QIODevice::Text));
    int listed = 0;
    while (!list.atEnd()) {
        // simplified trims and collapses whitespace. Only lines of exactly two words starting with
        // icon are counted, and every other line is skipped.
        const QStringList fields = QString::fromUtf8(list.readLine()).simplified().split(QLatin1Char(' '));
        if (fields.size() != 2 || fields[0] != QStringLiteral("icon"))
            continue;
        ++listed;
        EXPECT_TRUE(hasFluentIcon(fields[1])) << fields[1].toStdString();
        EXPECT_FALSE(fluentIcon(fields[1], Qt::black).isNull()) << fields[1].toStdString();
    }
    EXPECT_GE(listed, 9); // at least the navigation pane's icons
}

TEST(FluentIcons, UnknownNamesAndCodePointsGiveNothing) {
    EXPECT_TRUE(fluentIconForCodePoint(0x41).isEmpty());
    EXPECT_FALSE(hasFluentIcon(QString()));
    // A name that walks up to a non-icon resource must not count as an icon.
    EXPECT_FALSE(hasFluentIcon(QStringLiteral("../fonts/LICENSE.twemoji")));
    EXPECT_TRUE(fluentIcon(QStringLiteral("no_such_icon"), Qt::black).isNull());
}

TEST(EmojiFont, ConvertedFontIsTwemojiMozillaAndItsNoticeIsRegistered) {
    QFile font(QStringLiteral(":/fonts/Twemoji.Mozilla.ttf"));
    ASSERT_TRUE(font.open(QIODevice::ReadOnly));
    // The font is loaded from data to read its family name, then removed so it stays unregistered
    // for the checks below.
    const int id = QFontDatabase::addApplicationFontFromData(font.readAll());
    ASSERT_GE(id, 0);
    EXPECT_EQ(QFontDatabase::applicationFontFamilies(id), QStringList{QStringLiteral("Twemoji Mozilla")});
    QFontDatabase::removeApplicationFont(id);

    registerEmojiFont();
    // The second call must not add a second notice, which the count of 1 below checks.
    registerEmojiFont(); // once per package
    int twemoji = 0;
    for (const LicenseNotice& notice : licenseNotices()) {
        if (notice.package != QStringLiteral("Twemoji"))
            continue;
        ++twemoji;
        EXPECT_TRUE(notice.text.contains(QStringLiteral("CC BY 4.0")));
        EXPECT_TRUE(notice.text.contains(QStringLiteral("Mozilla Public License 2.0")));
        EXPECT_TRUE(notice.text.contains(QStringLiteral("SIL OPEN FONT LICENSE")));
    }
    EXPECT_EQ(twemoji, 1);
}

// This notice must be present without any registering call, unlike the emoji font's.
TEST(LicenseNotices, FluentIconsNoticeIsListedWithoutRegistering) {
    int fluent = 0;
    for (const LicenseNotice& notice : licenseNotices()) {
        if (notice.package != QStringLiteral("Fluent System Icons"))
            continue;
        ++fluent;
        EXPECT_TRUE(notice.text.contains(QStringLiteral("@fluentui/svg-icons")));
        EXPECT_TRUE(notice.text.contains(QStringLiteral("MIT License")));
        EXPECT_TRUE(notice.text.contains(QStringLiteral("Copyright (c) 2020 Microsoft Corporation")));
    }
    EXPECT_EQ(fluent, 1);
}

} // namespace
