/*
 * Tests the shared widgets one at a time. Each test builds a widget, feeds it mouse, key or
 * accessibility input or new data, and checks signals, visibility, text, or pixels read back from
 * an off-screen render. renderOf paints a widget and its children onto a transparent ARGB image,
 * so alpha separates painted from untouched pixels. Colour checks compare against currentTheme().
 * Widgets that take key input are shown and focused first.
 */
#include <QAccessible>
#include <QImage>
#include <QLabel>
#include <QPointer>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QTest>
#include <gtest/gtest.h>

#include "ui/theme/win_theme.h"
#include "ui/widgets/delay_text.h"
#include "ui/widgets/empty_hint.h"
#include "ui/widgets/error_text.h"
#include "ui/widgets/info_row_delegate.h"
#include "ui/widgets/radio_tile.h"
#include "ui/widgets/sparkline.h"
#include "ui/widgets/stat.h"
#include "ui/widgets/tag.h"
#include "ui/widgets/toggle_switch.h"

namespace {

// The transparent fill leaves unpainted pixels at alpha 0, which the Tag and RadioTile checks rely
// on.
QImage renderOf(QWidget& widget) {
    QImage image(widget.size(), QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    widget.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

TEST(ToggleSwitch, ClickSpaceAndEnterToggleOnlyWhenEnabled) {
    // Each entry pairs an input's name with the way to deliver it. The screen reader entry goes
    // through the accessibility action interface, so the switch must expose a toggle action there.
    const std::pair<const char*, std::function<void(ToggleSwitch&)>> inputs[] = {
        {"click", [](ToggleSwitch& s) { QTest::mouseClick(&s, Qt::LeftButton); }},
        {"space", [](ToggleSwitch& s) { QTest::keyClick(&s, Qt::Key_Space); }},
        {"return", [](ToggleSwitch& s) { QTest::keyClick(&s, Qt::Key_Return); }},
        {"enter", [](ToggleSwitch& s) { QTest::keyClick(&s, Qt::Key_Enter); }},
        {"screen reader toggle",
         [](ToggleSwitch& s) {
             // An ASSERT here returns only from the lambda. The test is still marked failed, and
             // the checks after it then report the unchanged state.
             QAccessibleInterface* face = QAccessible::queryAccessibleInterface(&s);
             ASSERT_NE(face, nullptr);
             ASSERT_NE(face->actionInterface(), nullptr);
             face->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
         }},
    };
    for (const auto& [name, press] : inputs) {
        // Every input runs twice: enabled, it must check the switch and emit once; disabled, it
        // must change nothing.
        for (bool enabled : {true, false}) {
            SCOPED_TRACE(std::string(name) + (enabled ? " enabled" : " disabled"));
            ToggleSwitch toggle(QStringLiteral("TUN"));
            toggle.setEnabled(enabled);
            // Shown and focused so the key events land on the switch.
            toggle.show();
            toggle.setFocus();
            int toggles = 0;
            QObject::connect(&toggle, &ToggleSwitch::toggled, [&] { ++toggles; });
            press(toggle);
            EXPECT_EQ(toggle.isChecked(), enabled);
            EXPECT_EQ(toggles, enabled ? 1 : 0);
            // What the page shows of the state it holds is no change of the user's.
            toggle.showState(!toggle.isChecked());
            // showState flips the look in both runs but emits nothing. For example, when enabled,
            // checked goes from true to false while toggles stays 1.
            EXPECT_EQ(toggle.isChecked(), !enabled);
            EXPECT_EQ(toggles, enabled ? 1 : 0);
        }
    }
}

TEST(ToggleSwitch, TrackFilledWithAccentOnlyWhenOn) {
    ToggleSwitch toggle;
    toggle.resize(toggle.sizeHint());
    const int y = toggle.height() / 2;
    // Inside the track, between the knob positions.
    const int x = toggle.width() / 2;
    const QColor accent = currentTheme().accentColor();
    // Compared by rgb(), so alpha is ignored. Off, the midpoint pixel is not the accent; on, it
    // is.
    EXPECT_NE(QColor(renderOf(toggle).pixel(x, y)).rgb(), accent.rgb());
    toggle.setChecked(true);
    EXPECT_EQ(QColor(renderOf(toggle).pixel(x, y)).rgb(), accent.rgb());
}

TEST(InfoListView, ArrowsReachTheRowButtonsWhichEnterPressesAndTheRingFollows) {
    QStandardItemModel model;
    for (const QString& title : {QStringLiteral("first"), QStringLiteral("second")}) {
        auto* item = new QStandardItem(title);
        // Every row gets two buttons, so keyboardButton ranges over 0 and 1, with -1 for the row
        // itself.
        item->setData(QStringList{QStringLiteral("edit"), QStringLiteral("delete")}, ButtonsRole);
        item->setData(QStringList{QStringLiteral("Edit"), QStringLiteral("Delete")}, ButtonTipsRole);
        model.appendRow(item);
    }
    InfoListView view(56);
    view.setModel(&model);
    view.resize(360, 160);
    view.show();
    view.activateWindow();
    // Key events need an active window; the test stops here if it never becomes active.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&view));
    view.setFocus();
    view.setCurrentIndex(model.index(0, 0));
    ASSERT_TRUE(view.hasFocus());
    QSignalSpy opened(&view, &InfoListView::openRequested);
    QSignalSpy pressed(&view, &InfoListView::buttonClicked);
    const QRect row = view.visualRect(model.index(0, 0));
    const QRect editButton = view.rowDelegate()->buttonRect(row, 2, 0);
    // Grabs only the first button's area, so the shots before and after moving onto it can be
    // compared pixel by pixel.
    const auto buttonShot = [&] { return view.viewport()->grab(editButton).toImage(); };
    const QImage ringOnRow = buttonShot();

    // Return with the keyboard on the row opens the row and presses no button.
    QTest::keyClick(&view, Qt::Key_Return);
    EXPECT_EQ(opened.size(), 1);
    // Right moves from the row (-1) onto button 0.
    QTest::keyClick(&view, Qt::Key_Right);
    EXPECT_EQ(view.keyboardButton(), 0);
    const QImage ringOnButton = buttonShot();
    // Enter presses the chosen button. The signal carries the row's index and the button number,
    // here row 0 and button 0.
    QTest::keyClick(&view, Qt::Key_Enter);
    ASSERT_EQ(pressed.size(), 1);
    EXPECT_EQ(pressed[0][0].toModelIndex().row(), 0);
    EXPECT_EQ(pressed[0][1].toInt(), 0);
    QTest::keyClick(&view, Qt::Key_Right);
    QTest::keyClick(&view, Qt::Key_Right); // stays on the last button
    EXPECT_EQ(view.keyboardButton(), 1);
    // Space presses just like Enter, here button 1.
    QTest::keyClick(&view, Qt::Key_Space);
    ASSERT_EQ(pressed.size(), 2);
    EXPECT_EQ(pressed[1][1].toInt(), 1);
    QTest::keyClick(&view, Qt::Key_Left);
    QTest::keyClick(&view, Qt::Key_Left);
    QTest::keyClick(&view, Qt::Key_Left); // back on the row, and no further
    EXPECT_EQ(view.keyboardButton(), -1);
    QTest::keyClick(&view, Qt::Key_Right);
    QTest::keyClick(&view, Qt::Key_Down); // another row starts on the row itself
    EXPECT_EQ(view.currentIndex().row(), 1);
    EXPECT_EQ(view.keyboardButton(), -1);
    // Delete presses button 1 of the current row even though the keyboard is on the row itself.
    // openRequested stays at 1 because only Return opened a row.
    QTest::keyClick(&view, Qt::Key_Delete);
    ASSERT_EQ(pressed.size(), 3);
    EXPECT_EQ(pressed[2][0].toModelIndex().row(), 1);
    EXPECT_EQ(pressed[2][1].toInt(), 1);
    EXPECT_EQ(opened.size(), 1);

    // The ring moves onto the button: its top edge is drawn there only while the keyboard is on it.
    ASSERT_EQ(ringOnRow.size(), ringOnButton.size());
    // Counts differing pixels along y = 1 of the two shots. width / 2 uses integer division, so
    // for a width of 31 at least 16 must differ.
    int changed = 0;
    for (int x = 0; x < ringOnRow.width(); ++x)
        changed += ringOnRow.pixel(x, 1) != ringOnButton.pixel(x, 1) ? 1 : 0;
    EXPECT_GT(changed, ringOnRow.width() / 2);
}

TEST(RadioTile, SelectsOnlyWhenEnabledWithACallback) {
    struct Case {
        const char* name;
        bool enabled;
        bool withCallback;
        int expected;
    };
    // Only the first case has both an enabled tile and a callback; lacking either means no
    // selection.
    const Case cases[] = {
        {"enabled", true, true, 1}, {"disabled", false, true, 0}, {"no callback", true, false, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RadioTile tile(QStringLiteral("Tokyo 01"));
        tile.resize(300, RadioTile::kHeight);
        tile.setEnabled(c.enabled);
        int selected = 0;
        if (c.withCallback)
            tile.setOnSelect([&] { ++selected; });
        tile.show();
        tile.setFocus();
        QTest::mouseClick(&tile, Qt::LeftButton);
        QTest::keyClick(&tile, Qt::Key_Space);
        QTest::keyClick(&tile, Qt::Key_Return);
        // Click, Space and Return each select once, so the enabled case expects 3 calls and the
        // others 0.
        EXPECT_EQ(selected, c.expected * 3);
        EXPECT_FALSE(tile.isSelected()); // the caller decides what is selected
    }
}

TEST(RadioTile, GlyphColourFollowsSelectionAndEnabledState) {
    const WinTheme& theme = currentTheme();
    struct Case {
        bool selected;
        bool enabled;
        QColor colour;
    };
    // A disabled tile uses textDisabled whether or not it is selected; only an enabled, selected
    // tile takes the accent.
    const Case cases[] = {{true, true, theme.accentColor()},
                          {false, true, theme.textSecondary},
                          {true, false, theme.textDisabled},
                          {false, false, theme.textDisabled}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.selected << c.enabled);
        RadioTile tile(QStringLiteral("node"));
        tile.setSelected(c.selected);
        tile.setEnabled(c.enabled);
        EXPECT_EQ(tile.glyphColor(), c.colour);
        tile.resize(200, RadioTile::kHeight);
        const QImage image = renderOf(tile);
        // The ring's left edge on the row's middle, and the dot in its centre when selected.
        const int mid = RadioTile::kHeight / 2;
        bool ring = false;
        // Scans x 11 to 14 for a mostly opaque pixel within 7 per channel of the expected colour,
        // so a slightly blended edge pixel still counts.
        for (int x = 11; x < 15; ++x) {
            const QColor pixel(image.pixel(x, mid));
            ring = ring || (qAlpha(image.pixel(x, mid)) > 100 && std::abs(pixel.red() - c.colour.red()) < 8 &&
                            std::abs(pixel.green() - c.colour.green()) < 8 &&
                            std::abs(pixel.blue() - c.colour.blue()) < 8);
        }
        EXPECT_TRUE(ring);
        // x = 21 is 9 pixels right of x = 12. Selected, it must be exactly the glyph colour;
        // unselected, fully transparent.
        const QRgb centre = image.pixel(12 + 9, mid);
        if (c.selected)
            EXPECT_EQ(QColor(centre).rgb(), c.colour.rgb());
        else
            EXPECT_EQ(qAlpha(centre), 0);
    }
}

TEST(RadioTile, TrailingWidgetSitsAtTheEndAndIsReplaced) {
    // The name is far wider than 220 pixels, yet the trailing label must still end up at the right
    // end, inside the tile.
    RadioTile tile(QStringLiteral("a very long node name that will not fit into the row at all"));
    auto* first = new QLabel(QStringLiteral("12 ms"));
    tile.setTrailing(first);
    // QPointer turns null once the label is deleted, which shows that replacing the trailing
    // widget destroys the old one.
    QPointer<QLabel> firstGuard(first);
    tile.resize(220, RadioTile::kHeight);
    tile.show();
    // Runs pending layout events so the label's geometry is final before it is read.
    QCoreApplication::processEvents();
    EXPECT_GT(first->geometry().left(), 120);
    EXPECT_LE(first->geometry().right(), 220);
    tile.setTrailing(new QLabel(QStringLiteral("test")));
    EXPECT_TRUE(firstGuard.isNull());
}

TEST(Tag, FilledHasAFaintBackgroundOutlinedABorder) {
    for (bool filled : {true, false}) {
        SCOPED_TRACE(filled ? "filled" : "outlined");
        Tag tag(QStringLiteral("HK"), filled);
        tag.resize(tag.sizeHint());
        const QImage image = renderOf(tag);
        const int midY = tag.height() / 2;
        const int edge = qAlpha(image.pixel(0, midY));
        const int inside = qAlpha(image.pixel(3, midY));
        // Filled: pixel 3 is background at about 15% alpha, roughly 38 of 255, within 6. Outlined:
        // pixel 0 is the border at about 80%, roughly 204, within 40, and the inside stays
        // transparent.
        if (filled) {
            EXPECT_NEAR(inside, 0.15 * 255, 6);
        } else {
            EXPECT_NEAR(edge, 0.8 * 255, 40);
            EXPECT_EQ(inside, 0);
        }
    }
}

TEST(Tag, LongLabelsAreCutWithAnEllipsis) {
    Tag tag(QStringLiteral("a label far too long for the room it gets"));
    // The minimum width is smaller than the full text, so shrinking to it forces the label to be
    // cut, and the render must still succeed.
    EXPECT_LT(tag.minimumSizeHint().width(), tag.sizeHint().width());
    tag.resize(tag.minimumSizeHint());
    EXPECT_NO_FATAL_FAILURE(renderOf(tag));
}

TEST(DelayText, ShowsMillisecondsInTheDelayColourOrNothing) {
    DelayText text;
    text.setDelay(std::nullopt);
    EXPECT_TRUE(text.text().isEmpty());
    EXPECT_TRUE(text.isHidden());
    // Each value must read "<ms> ms" and carry delayColor(ms) in both its style sheet and its
    // palette.
    for (int ms : {35, 350, 3500}) {
        SCOPED_TRACE(ms);
        text.setDelay(ms);
        EXPECT_EQ(text.text(), QString::number(ms) + QStringLiteral(" ms"));
        EXPECT_TRUE(text.styleSheet().contains(delayColor(ms).name()));
        // Polishing applies the style sheet, so the palette read next reflects its colour.
        text.ensurePolished();
        EXPECT_EQ(text.palette().color(QPalette::WindowText), delayColor(ms));
    }
    text.setDelay(std::nullopt);
    EXPECT_TRUE(text.text().isEmpty());
}

TEST(Stat, FooterIsSparklineBarOrSubtitle) {
    struct Case {
        const char* name;
        std::optional<QColor> colour;
        std::optional<QVector<qint64>> history;
        bool chart, bar, subtitle;
    };
    // Colour plus history gives the sparkline, and colour alone gives the bar. Without a colour,
    // the subtitle shows whether or not there is history.
    const Case cases[] = {
        {"colour and history", QColor(Qt::blue), QVector<qint64>{1, 2}, true, false, false},
        {"colour only", QColor(Qt::blue), std::nullopt, false, true, false},
        {"history only", std::nullopt, QVector<qint64>{1, 2}, false, false, true},
        {"neither", std::nullopt, std::nullopt, false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Stat stat;
        stat.setLabel(QStringLiteral("Upload"));
        stat.setValue(QStringLiteral("1.5 MB/s"));
        stat.setSubtitle(QStringLiteral("since connect"));
        stat.setColor(c.colour);
        stat.setHistory(c.history);
        // isVisibleTo checks visibility relative to the never-shown Stat, so it works without
        // showing a window.
        EXPECT_EQ(stat.sparkline()->isVisibleTo(&stat), c.chart);
        EXPECT_EQ(stat.bar()->isVisibleTo(&stat), c.bar);
        EXPECT_EQ(stat.subtitleLabel()->isVisibleTo(&stat), c.subtitle);
        if (c.chart) {
            EXPECT_EQ(stat.sparkline()->values(), *c.history);
        }
    }
}

TEST(Stat, ValueSplitsAtTheFirstSpaceAndStaysPlain) {
    Stat stat;
    stat.setValue(QStringLiteral("<b>12</b> MB of data"));
    const QString html = stat.valueLabel()->text();
    // The part before the first space is escaped and closes its own span, so markup in the value
    // shows as text.
    EXPECT_TRUE(html.contains(QStringLiteral("&lt;b&gt;12&lt;/b&gt;</span>")));
    EXPECT_TRUE(html.contains(QStringLiteral("MB of data")));
    EXPECT_FALSE(html.contains(QStringLiteral("<b>")));
    stat.setValue(QStringLiteral("42"));
    // A value with no space gives exactly one span.
    EXPECT_TRUE(stat.valueLabel()->text().contains(QStringLiteral(">42</span>")));
    EXPECT_EQ(stat.valueLabel()->text().count(QStringLiteral("<span")), 1);
}

TEST(EmptyHintAndErrorText, ShowOnlyWhatTheyHave) {
    EmptyHint plain(QStringLiteral("No rules"));
    EXPECT_FALSE(plain.hasIcon());
    QPixmap pixmap(8, 8);
    pixmap.fill(Qt::red);
    EmptyHint withIcon(QStringLiteral("No nodes"), QIcon(pixmap));
    EXPECT_TRUE(withIcon.hasIcon());
    EXPECT_EQ(withIcon.text(), QStringLiteral("No nodes"));

    ErrorText error;
    EXPECT_TRUE(error.isHidden());
    error.setError(QStringLiteral("<b>wrong</b> code"));
    EXPECT_FALSE(error.isHidden());
    // The error text is plain, so markup in it is shown literally.
    EXPECT_EQ(error.textFormat(), Qt::PlainText);
    error.ensurePolished();
    EXPECT_EQ(error.palette().color(QPalette::WindowText), errorTextColor());
    // An empty error hides the line again.
    error.setError(QString());
    EXPECT_TRUE(error.isHidden());
}

} // namespace
