// Layout at the smallest window: nothing that must be read is cut. With KARVI_SHOTS_DIR set, the
// pages are also saved as screenshots to look at (run once more with QT_SCALE_FACTOR=1.5).
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>

#include "page_fixture.h"
#include "ui/custom_rules_editor.h"
#include "ui/landing_editor.h"
#include "ui/navigation_pane.h"
#include "ui/page_active.h"
#include "ui/win_landing.h"
#include "ui/win_rules.h"
#include "ui/win_stats.h"
#include "ui/win_theme.h"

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
        controller->locale = locale;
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

TEST_F(LayoutTest, EditorsInBothThemes) {
    pageWindow();
    auto* rules = new WinRules(*controller, &window);
    window.layout()->addWidget(rules);
    controller->customRules = {
        {QStringLiteral("DOMAIN"), QStringLiteral("a.example"), QStringLiteral("DIRECT"), true}};
    controller->notifyListeners();
    showWindow();
    rules->setCustomRulesOpen(true);
    for (Brightness brightness : {Brightness::light, Brightness::dark}) {
        const WinTheme theme = winTheme(brightness, false);
        applyTheme(theme);
        QTest::qWait(50);
        const QString suffix = theme.isDark() ? QStringLiteral("-dark") : QStringLiteral("-light");
        saveShot(&window, QStringLiteral("rules-min") + suffix);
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

        LandingEditor editor(*controller, std::nullopt, &window);
        editor.show();
        QTest::qWait(50);
        saveShot(&editor, QStringLiteral("landing-editor") + suffix);
        editor.close();
    }
}

} // namespace
