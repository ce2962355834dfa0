// Layout at the smallest window: nothing that must be read is cut. With KARVI_SHOTS_DIR set, the
// pages are also saved as screenshots to look at (run once more with QT_SCALE_FACTOR=1.5).
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include "controller_access.h"
#include "page_fixture.h"
#include "ui/account/win_account.h"
#include "ui/landing/landing_editor.h"
#include "ui/landing/win_landing.h"
#include "ui/page/page_active.h"
#include "ui/rules/custom_rule_dialog.h"
#include "ui/rules/custom_rules_editor.h"
#include "ui/rules/rule_inputs.h"
#include "ui/rules/win_rules.h"
#include "ui/shell/navigation_pane.h"
#include "ui/stats/win_stats.h"
#include "ui/theme/win_style.h"
#include "ui/theme/win_theme.h"

namespace {

void saveShot(QWidget* widget, const QString& name) {
    const QString dir = qEnvironmentVariable("KARVI_SHOTS_DIR");
    if (dir.isEmpty())
        return;
    QDir().mkpath(dir);
    widget->grab().save(QDir(dir).filePath(name + QStringLiteral(".png")));
}

struct LayoutTest : PageFixture {
    // The page area of the main window at its minimum size.
    void pageWindow() {
        window.resize(880 - NavigationPane::kWidth, 600);
        new QVBoxLayout(&window);
        window.layout()->setContentsMargins(0, 0, 0, 0);
    }
    void TearDown() override { applyTheme(before); }
    const WinTheme before = currentTheme();
};

TEST_F(LayoutTest, StatisticsSelectorsAreNotCutAtTheSmallestWindow) {
    pageWindow();
    auto* host = new QWidget(&window);
    new PageActive(host, true);
    auto* hostLayout = new QVBoxLayout(host);
    hostLayout->setContentsMargins(0, 0, 0, 0);
    auto* page = new WinStats(*controller, host);
    hostLayout->addWidget(page);
    window.layout()->addWidget(host);
    for (const QString& locale : {QStringLiteral("en"), QStringLiteral("zh")}) {
        SCOPED_TRACE(locale.toStdString());
        probe(controller).settings().locale = locale;
        controller->notifyListeners();
        showWindow();
        QTest::qWait(50);
        for (const char* name : {"statsRange", "statsSort", "statsRoute"}) {
            auto* box = page->findChild<QComboBox*>(QLatin1String(name));
            ASSERT_NE(box, nullptr) << name;
            EXPECT_GE(box->width(), box->sizeHint().width())
                << name << " " << box->currentText().toStdString();
        }
        saveShot(&window, QStringLiteral("stats-min-") + locale);
    }
}

// The diagnostics row holds two buttons (the log view and the report): at the smallest window,
// in both languages and themes, neither is cut.
TEST_F(LayoutTest, AccountDiagnosticsButtonsAreNotCutAtTheSmallestWindow) {
    pageWindow();
    for (const char* locale : {"zh", "en"}) {
        probe(controller).settings().locale = QString::fromLatin1(locale);
        for (const Brightness brightness : {Brightness::light, Brightness::dark}) {
            applyTheme(winTheme(brightness, QByteArray(locale) == "zh"));
            auto* page = new WinAccount(*controller, {}, &window);
            window.layout()->addWidget(page);
            showWindow();
            // A page added to a shown window is shown, and laid out, over later turns of the event
            // loop: later still on a busy machine.
            const auto whole = [page] {
                for (QPushButton* button : {page->logsButton(), page->diagnosticsButton()})
                    if (!button->isVisible() || button->width() < button->sizeHint().width())
                        return false;
                return true;
            };
            test_support::waitUntil(whole, std::chrono::seconds(2));
            for (QPushButton* button : {page->logsButton(), page->diagnosticsButton()}) {
                EXPECT_TRUE(button->isVisible()) << button->objectName().toStdString();
                EXPECT_GE(button->width(), button->sizeHint().width())
                    << locale << " " << button->text().toStdString();
            }
            saveShot(page, QStringLiteral("account-%1-%2")
                               .arg(QString::fromLatin1(locale), brightness == Brightness::dark
                                                                     ? QStringLiteral("dark")
                                                                     : QStringLiteral("light")));
            delete page;
        }
    }
}

TEST_F(LayoutTest, EditorsInBothThemes) {
    pageWindow();
    auto* rules = new WinRules(*controller, &window);
    window.layout()->addWidget(rules);
    probe(controller)
        .lists()
        .replace({{QStringLiteral("DOMAIN"), QStringLiteral("a.example"), QStringLiteral("DIRECT"), true}},
                 {});
    controller->notifyListeners();
    showWindow();
    rules->setCustomRulesOpen(true);
    for (Brightness brightness : {Brightness::light, Brightness::dark}) {
        const WinTheme theme = winTheme(brightness, false);
        applyTheme(theme);
        QTest::qWait(50);
        const QString suffix = theme.isDark() ? QStringLiteral("-dark") : QStringLiteral("-light");
        saveShot(&window, QStringLiteral("rules-min") + suffix);
        // The rule type box shows its longest type whole ("DOMAIN-SUFFIX" was cut to "DOMAIN-SUFFI").
        QComboBox* type = rules->editor()->typeBox();
        EXPECT_GE(type->width(), type->sizeHint().width()) << type->currentText().toStdString();
        // The divider above the custom rules is a faint line on the card, as the home page's.
        QFrame* divider = nullptr;
        for (QFrame* frame : rules->editor()->findChildren<QFrame*>())
            if (frame->frameShape() == QFrame::HLine)
                divider = frame;
        ASSERT_NE(divider, nullptr);
        const QImage line = divider->grab().toImage();
        ASSERT_FALSE(line.isNull());
        const QColor shown = line.pixelColor(line.width() / 2, line.height() / 2);
        EXPECT_LT(contrastRatio(shown, theme.cardBackground), 1.6) << shown.name().toStdString();
        EXPECT_EQ(divider->height(), 1);

        // The dialog that edits a rule shows its type whole too.
        CustomRuleDialog ruleEditor(*controller, 0, controller->customRules().at(0),
                                    rules->editor()->targets(), &window);
        ruleEditor.show();
        QTest::qWait(50);
        saveShot(&ruleEditor, QStringLiteral("rule-editor") + suffix);
        QComboBox* editedType = ruleEditor.inputs()->typeBox();
        EXPECT_GE(editedType->width(), editedType->sizeHint().width());
        ruleEditor.close();

        LandingEditor editor(*controller, std::nullopt, &window);
        editor.show();
        QTest::qWait(50);
        saveShot(&editor, QStringLiteral("landing-editor") + suffix);
        editor.close();
    }
}

// The rows of `image` holding pixels that differ from its corner: the first and last, or -1.
std::pair<int, int> inkRows(const QImage& image) {
    const QRgb background = image.pixel(0, 0);
    int first = -1;
    int last = -1;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAbs(qGray(image.pixel(x, y)) - qGray(background)) > 40) {
                if (first < 0)
                    first = y;
                last = y;
                break;
            }
    return {first, last};
}

bool near(const QColor& a, const QColor& b) {
    return qAbs(a.red() - b.red()) <= 8 && qAbs(a.green() - b.green()) <= 8 && qAbs(a.blue() - b.blue()) <= 8;
}

TEST_F(LayoutTest, ComboBoxesAreEdgedAsTheLineEdits) {
    for (Brightness brightness : {Brightness::light, Brightness::dark}) {
        const WinTheme theme = winTheme(brightness, false);
        SCOPED_TRACE(theme.isDark() ? "dark" : "light");
        applyTheme(theme);
        QWidget host;
        setWidgetRole(&host, WidgetRole::page);
        auto* layout = new QVBoxLayout(&host);
        auto* edit = new QLineEdit(QStringLiteral("a.example"), &host);
        auto* box = new QComboBox(&host);
        box->addItems({QStringLiteral("DIRECT"), QStringLiteral("REJECT")});
        for (QWidget* field : {static_cast<QWidget*>(edit), static_cast<QWidget*>(box)}) {
            field->setFixedSize(220, 32);       // one size, so that edges falling between pixels blend alike
            field->setFocusPolicy(Qt::NoFocus); // the focused field's accent line is not the edge
            layout->addWidget(field);
        }
        host.show();
        QTest::qWait(30);
        saveShot(&host, theme.isDark() ? QStringLiteral("fields-dark") : QStringLiteral("fields-light"));
        const QImage line = edit->grab().toImage();
        const QImage combo = box->grab().toImage();
        const int lw = line.width(), lh = line.height(), cw = combo.width(), ch = combo.height();
        const double ratio = line.devicePixelRatio();
        // Top, left and right edges, and the bottom line, read halfway along each.
        const std::pair<QPoint, QPoint> edges[] = {
            {{lw / 2, 0}, {cw / 2, 0}},
            {{0, lh / 2}, {0, ch / 2}},
            {{lw - 1, lh / 2}, {cw - 1, ch / 2}},
            {{lw / 2, lh - 1}, {cw / 2, ch - 1}},
            // one pixel inside the right and bottom edges, where the drop-down sits
            {{lw - 1 - int(ratio), lh / 2}, {cw - 1 - int(ratio), ch / 2}},
            {{lw - int(10 * ratio), lh - 1 - int(ratio)}, {cw - int(10 * ratio), ch - 1 - int(ratio)}},
            {{lw - int(20 * ratio), int(3 * ratio)}, {cw - int(20 * ratio), int(3 * ratio)}},
        };
        for (const auto& [onLine, onCombo] : edges) {
            const QColor expected = line.pixelColor(onLine);
            const QColor shown = combo.pixelColor(onCombo);
            EXPECT_TRUE(near(expected, shown))
                << onCombo.x() << "," << onCombo.y() << " " << shown.name(QColor::HexArgb).toStdString()
                << " vs " << expected.name(QColor::HexArgb).toStdString();
        }
    }
}

TEST_F(LayoutTest, TheSearchIconSitsInTheMiddleOfItsField) {
    pageWindow();
    auto* rules = new WinRules(*controller, &window);
    window.layout()->addWidget(rules);
    showWindow();
    QTest::qWait(30);
    QLineEdit* search = rules->searchEdit();
    QToolButton* icon = nullptr;
    for (auto* button : search->findChildren<QToolButton*>())
        if (button->isVisible())
            icon = button;
    ASSERT_NE(icon, nullptr);
    const QImage field = search->grab().toImage();
    saveShot(search, QStringLiteral("search-field"));
    // The icon's ink, read in the field's own picture so the field's border does not count.
    const double ratio = field.devicePixelRatio();
    const QRect area(QPoint(int(icon->x() * ratio), int(2 * ratio)),
                     QSize(int(icon->width() * ratio), field.height() - int(4 * ratio)));
    const auto [top, bottom] = inkRows(field.copy(area));
    ASSERT_GE(top, 0);
    const double iconCentre = area.top() + (top + bottom) / 2.0;
    const double fieldCentre = (field.height() - 1) / 2.0;
    EXPECT_LE(std::abs(iconCentre - fieldCentre), 1.0 * ratio)
        << "icon rows " << area.top() + top << "-" << area.top() + bottom << " in " << field.height();
}

TEST_F(LayoutTest, TheLandingEditorScrollsOnlyWhenItsContentOverflows) {
    showWindow();
    LandingEditor editor(*controller, std::nullopt, &window);
    editor.show();
    QTest::qWait(50);
    auto* scroll = editor.findChild<QScrollArea*>();
    ASSERT_NE(scroll, nullptr);
    saveShot(&editor, QStringLiteral("landing-editor-full"));
    EXPECT_FALSE(scroll->verticalScrollBar()->isVisible()) << editor.height();
    editor.resize(editor.width(), 360);
    QTest::qWait(50);
    EXPECT_TRUE(scroll->verticalScrollBar()->isVisible());
}

} // namespace
