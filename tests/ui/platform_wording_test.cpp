// The account page says what is true on this platform: outside Windows no Task Scheduler, Windows
// Firewall or Win key.
#include <QLabel>
#include <QTest>
#include <gtest/gtest.h>

#include "page_fixture.h"
#include "ui/account/win_account.h"

namespace {

using PlatformWordingTest = PageFixture;

TEST_F(PlatformWordingTest, AccountPageHintsNameWhatThisPlatformHas) {
    probe(controller).session() = Session{QStringLiteral("user@example.com"), QStringLiteral("auth"),
                                          QStringLiteral("https://sub.example/x")};
    showWindow();
    WinAccount page(*controller, {}, &window);
    page.resize(window.size());
    page.show();
    QStringList shown;
    for (const QLabel* label : page.findChildren<QLabel*>())
        shown << label->text();
    const QString all = shown.join(u'\n');
    // For a look at the page: KARVI_WORDING_SHOT=/tmp/account.png
    if (qEnvironmentVariableIsSet("KARVI_WORDING_SHOT"))
        page.grab().save(qEnvironmentVariable("KARVI_WORDING_SHOT"));
#ifdef Q_OS_WIN
    EXPECT_TRUE(all.contains(QStringLiteral("(Task Scheduler)"))) << all.toStdString();
    EXPECT_TRUE(all.contains(QStringLiteral("Windows Firewall may ask"))) << all.toStdString();
#else
    EXPECT_TRUE(all.contains(QStringLiteral("(autostart entry)"))) << all.toStdString();
    EXPECT_TRUE(all.contains(QStringLiteral("If a firewall runs here"))) << all.toStdString();
    EXPECT_FALSE(all.contains(QStringLiteral("Windows"))) << all.toStdString();
#endif
}

} // namespace
