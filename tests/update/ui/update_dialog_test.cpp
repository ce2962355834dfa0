// The update dialog against karvi-panel-sim: the offer, closing rules, the whole path to the
// installer's hand-over, refusals, cancel, and the browser fallback; and the prompt's interface side.
#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include "panel_test_support.h"
#include "platform/method_channel.h"
#include "run_task.h"
#include "ui/update/update_dialog.h"
#include "ui/update/update_prompt_view.h"
#include "update/update_installer.h"
#include "update/update_service.h"
#include "update_test_support.h"

using panel_test::PanelSimulator;
using test_support::waitUntil;

namespace {

// Runs the dialog against a PanelSimulator. Native signature checks on the "app/update" channel
// are answered locally with the current signer, and quitAndRun records the launch instead of
// quitting.
class UpdateDialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Without the simulator, nothing can be downloaded, so its output is printed when it
        // failed to start.
        ASSERT_TRUE(sim.started()) << sim.output().toStdString();
        // Every native call, whatever its method, records the path argument and succeeds with
        // status 0 and the current signer. A test sets signer to make verification pass or fail; a
        // signer that differs only in case also fails.
        channel.setNativeHandler([this](const QString&, const QVariant& arguments, MethodResult result) {
            verifiedPath = arguments.toMap().value(QStringLiteral("path")).toString();
            result.success(
                QVariantMap{{QStringLiteral("status"), qint64(0)}, {QStringLiteral("signer"), signer}});
        });
        // The updates directory sits in a fresh temporary directory, so files() sees only this
        // test's downloads and leftovers.
        options.updatesDir = dir.filePath(QStringLiteral("updates"));
        options.expectedSigner = QStringLiteral("VORENT LLC");
        options.channel = &channel;
        // It records the executable followed by its arguments and returns at once, so nothing
        // quits or runs.
        options.quitAndRun = [this](QString executable, QStringList arguments) -> QCoro::Task<void> {
            launched = QStringList{executable} + arguments;
            co_return;
        };
        info.version = QStringLiteral("1.0.19");
        // The installer URL points at the simulator, whose /sim/update scenario decides what that
        // download serves.
        info.url = sim.origin() + QStringLiteral("/download/karvi-setup.exe");
        info.notes = QStringLiteral("Fixes <b>many</b> things");
    }
    // The scenario JSON is sent to the simulator's control endpoint, and a null reply fails the
    // test.
    void scenario(const QByteArray& json) {
        ASSERT_FALSE(sim.control(QStringLiteral("/sim/update"), json).is_null());
    }
    // Each call makes a new installer from the current options. The strings callback reads english
    // each time it is called, so setting english before dialog() switches the language, and
    // openUrl records the address and reports success.
    UpdateDialog::Deps deps(bool installs = true) {
        UpdateDialog::Deps d;
        d.installer = std::make_shared<UpdateInstaller>(options);
        d.strings = [this]() -> const AppStrings& { return english ? AppStrings::en() : AppStrings::zh(); };
        d.installs = installs;
        d.openUrl = [this](const QUrl& url) {
            opened << url;
            return true;
        };
        return d;
    }
    // The dialog is owned by the returned pointer; resetting that pointer destroys the dialog.
    std::unique_ptr<UpdateDialog> dialog(bool installs = true) {
        auto d = std::make_unique<UpdateDialog>(info, true, deps(installs));
        d->show();
        return d;
    }
    // Lists the visible button texts, and a default button gets a trailing "*", e.g. "Update
    // now*".
    static QStringList buttons(const UpdateDialog& d) {
        QStringList shown;
        for (QPushButton* button : d.findChildren<QPushButton*>())
            if (button->isVisible())
                shown << button->text() + (button->isDefault() ? QStringLiteral("*") : QString());
        return shown;
    }
    // Matches on the accessible name among visible buttons only; a miss adds a failure and returns
    // null.
    static QPushButton* button(const UpdateDialog& d, const QString& name) {
        for (QPushButton* b : d.findChildren<QPushButton*>())
            if (b->isVisible() && b->accessibleName() == name)
                return b;
        ADD_FAILURE() << "no button " << name.toStdString();
        return nullptr;
    }
    // Concatenates every label's text with no separator, so expected strings spell out the
    // dialog's whole visible wording.
    static QString text(const UpdateDialog& d) {
        QString all;
        for (QLabel* label : d.findChildren<QLabel*>())
            all += label->text();
        return all;
    }
    // Counts the simulator's requests for the installer, so a test can tell whether a second
    // attempt downloaded again.
    int downloads() { return update_test::requestsFor(sim, "/download/karvi-setup.exe"); }
    // Hidden files are included, so a partial download left behind would still be seen.
    QStringList files() const { return QDir(options.updatesDir).entryList(QDir::Files | QDir::Hidden); }

    PanelSimulator sim;
    QTemporaryDir dir;
    MethodChannel channel{QStringLiteral("app/update")};
    QString signer = QStringLiteral("VORENT LLC");
    QString verifiedPath;
    QStringList launched;
    QList<QUrl> opened;
    bool english = true;
    UpdateInstaller::Options options;
    UpdateInfo info;
};

TEST_F(UpdateDialogTest, OfferShowsTheVersionsNotesAndButtons) {
    auto optional = dialog();
    EXPECT_EQ(optional->windowTitle(), QStringLiteral("Update available"));
    EXPECT_EQ(text(*optional),
              QStringLiteral("New version v1.0.19 (you have v1.0.18)\n\nFixes <b>many</b> things"));
    EXPECT_EQ(buttons(*optional), (QStringList{QStringLiteral("Later"), QStringLiteral("Update now*")}));

    // The mandatory offer replaces the notes with its notice and keeps only the update button,
    // which is the default.
    info.mandatory = true;
    info.notes.clear();
    english = false;
    auto mandatory = dialog();
    EXPECT_EQ(mandatory->windowTitle(), QStringLiteral("发现新版本"));
    EXPECT_EQ(
        text(*mandatory),
        QStringLiteral("发现新版本 v1.0.19（当前版本 v1.0.18）\n\n这是必须更新的版本，请升级后继续使用。"));
    EXPECT_EQ(buttons(*mandatory), QStringList{QStringLiteral("立即升级*")});
}

// The version is printed with a "v" in front unless it already starts with one, and braces such as
// {current} or {version} are left as typed rather than filled in.
TEST_F(UpdateDialogTest, OfferedVersionIsShownAsGiven) {
    english = true;
    const struct {
        QString version;
        QString shown;
    } cases[] = {
        {QStringLiteral("v1.1.0"), QStringLiteral("New version v1.1.0 (you have v1.0.18)")},
        {QStringLiteral("1.1.0-{current}"),
         QStringLiteral("New version v1.1.0-{current} (you have v1.0.18)")},
        {QStringLiteral("{version}"), QStringLiteral("New version v{version} (you have v1.0.18)")},
    };
    for (const auto& c : cases) {
        info.version = c.version;
        info.notes.clear();
        EXPECT_EQ(text(*dialog()), c.shown);
    }
}

// With 300 lines of notes, the dialog must fit the screen's available height, and the update
// button must stay inside it and visible, so the notes scroll instead of growing the dialog.
TEST_F(UpdateDialogTest, LongNotesScrollAndTheButtonsStayInView) {
    QStringList lines;
    for (int i = 0; i < 300; ++i)
        lines << QStringLiteral("Fixed thing number %1").arg(i);
    info.notes = lines.join(u'\n');
    auto d = dialog();
    // A short wait lets the dialog settle its size before the geometry is measured.
    QTest::qWait(50);
    const QRect screen = d->screen()->availableGeometry();
    EXPECT_LE(d->frameGeometry().height(), screen.height());
    QPushButton* now = button(*d, QStringLiteral("Update now"));
    ASSERT_NE(now, nullptr);
    EXPECT_TRUE(d->rect().contains(QRect(now->mapTo(d.get(), QPoint(0, 0)), now->size())));
    EXPECT_FALSE(now->visibleRegion().isEmpty());
}

// A mandatory offer ignores both Esc and close() and has no close button, while an optional one is
// dismissed by Esc.
TEST_F(UpdateDialogTest, MandatoryOfferCannotBeDismissed) {
    info.mandatory = true;
    auto mandatory = dialog();
    QTest::keyClick(mandatory.get(), Qt::Key_Escape);
    mandatory->close();
    EXPECT_TRUE(mandatory->isVisible());
    EXPECT_FALSE(mandatory->windowFlags().testFlag(Qt::WindowCloseButtonHint));

    info.mandatory = false;
    auto optional = dialog();
    QTest::keyClick(optional.get(), Qt::Key_Escape);
    EXPECT_FALSE(optional->isVisible());
}

// A 2 MiB package is downloaded, verified and handed over. The phase moves from downloading, with
// only Cancel, to installing, with no buttons and the cancel handle cleared.
TEST_F(UpdateDialogTest, VerifiedPackageIsHandedToTheInstaller) {
    scenario(R"({"installer":"package","installer_size":2097152})");
    auto d = dialog();
    QTest::mouseClick(button(*d, QStringLiteral("Update now")), Qt::LeftButton);
    EXPECT_EQ(d->state().phase, UpdatePhase::downloading);
    EXPECT_TRUE(text(*d).startsWith(QStringLiteral("Downloading the update…\n")));
    EXPECT_EQ(buttons(*d), QStringList{QStringLiteral("Cancel")});
    ASSERT_TRUE(waitUntil([&] { return !launched.isEmpty(); }));

    // The saved file's name carries the offered version, and it is this path that reaches the
    // native check.
    const QString package = options.updatesDir + QStringLiteral("/karvi-setup-1.0.19.exe");
    EXPECT_EQ(d->state().phase, UpdatePhase::installing);
    EXPECT_EQ(text(*d), QStringLiteral("Installing, the app will restart automatically"));
    EXPECT_TRUE(buttons(*d).isEmpty());
    EXPECT_EQ(d->state().received, 2097152);
    EXPECT_EQ(d->state().total, 2097152);
    EXPECT_EQ(d->state().cancel, nullptr);
    EXPECT_EQ(verifiedPath, package);
    // The launch uses native separators, followed by the installer's own arguments for that path.
    EXPECT_EQ(launched, QStringList{QDir::toNativeSeparators(package)} +
                            UpdateInstaller::installArguments(QDir::toNativeSeparators(package)));
}

// Content that is not a package fails before verification, and a signer that differs, even only in
// case, fails after it. Each failure ends in the error phase with Retry as the default, no file
// kept and nothing launched.
TEST_F(UpdateDialogTest, RefusedDownloadsAndSignaturesEndInTheErrorPhase) {
    struct Case {
        const char* scenario;
        const char* signer;
        const char* shown;
    };
    const QList<Case> cases{
        {R"({"installer":"stand-in"})", "VORENT LLC", "Update failed: not a package"},
        {R"({"installer":"html"})", "VORENT LLC", "Update failed: not a package"},
        {R"({"installer":"package","installer_size":1048576})", "vorent llc",
         "Update failed: The package failed verification and was discarded"},
        {R"({"installer":"package","installer_size":1048576})", "Someone Else",
         "Update failed: The package failed verification and was discarded"},
    };
    // Each case gets a fresh dialog, and the signer is set before the click so the native answer
    // uses it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scenario);
        scenario(c.scenario);
        signer = QString::fromUtf8(c.signer);
        auto d = dialog();
        QTest::mouseClick(button(*d, QStringLiteral("Update now")), Qt::LeftButton);
        ASSERT_TRUE(waitUntil([&] { return d->state().phase == UpdatePhase::error; }));
        EXPECT_EQ(text(*d), QString::fromUtf8(c.shown));
        EXPECT_EQ(buttons(*d), (QStringList{QStringLiteral("Later"), QStringLiteral("Download in browser"),
                                            QStringLiteral("Retry*")}));
        EXPECT_TRUE(files().isEmpty()) << files().join(u' ').toStdString();
        EXPECT_TRUE(launched.isEmpty());
    }
}

TEST_F(UpdateDialogTest, CancelShowsTheOfferAgainAndUpdateNowStartsAfresh) {
    // The 100 ms delay per chunk keeps the download running long enough to check progress, closing
    // and cancel.
    scenario(R"({"installer":"package","installer_size":4194304,"chunk_delay_ms":100})");
    auto d = dialog();
    QTest::mouseClick(button(*d, QStringLiteral("Update now")), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return d->state().received > 0; }));
    // 4194304 bytes is 4.0 MB, so the progress text ends with the total formatted by formatBytes.
    EXPECT_TRUE(text(*d).endsWith(QStringLiteral(" / 4.0 MB"))) << text(*d).toStdString();
    // Working: neither Esc nor the window's close button ends it.
    QTest::keyClick(d.get(), Qt::Key_Escape);
    d->close();
    EXPECT_TRUE(d->isVisible());

    // Cancel returns the dialog to the idle offer, and the partial file is removed.
    QTest::mouseClick(button(*d, QStringLiteral("Cancel")), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return d->state().phase == UpdatePhase::idle; }));
    EXPECT_EQ(buttons(*d), (QStringList{QStringLiteral("Later"), QStringLiteral("Update now*")}));
    EXPECT_TRUE(files().isEmpty()) << files().join(u' ').toStdString();

    scenario(R"({"chunk_delay_ms":0})");
    QTest::mouseClick(button(*d, QStringLiteral("Update now")), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !launched.isEmpty(); }));
    // Two requests show that the second attempt downloaded again instead of resuming the cancelled
    // file.
    EXPECT_EQ(downloads(), 2);
}

TEST_F(UpdateDialogTest, ClosingTheDialogCancelsItsDownload) {
    scenario(R"({"installer":"package","installer_size":4194304,"chunk_delay_ms":100})");
    auto d = dialog();
    QTest::mouseClick(button(*d, QStringLiteral("Update now")), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return d->state().received > 0; }));
    // Destroying the dialog mid-download cancels it: the partial file is removed, and nothing is
    // launched.
    d.reset();
    ASSERT_TRUE(waitUntil([&] { return files().isEmpty(); }));
    EXPECT_TRUE(launched.isEmpty());
}

// Where the client cannot run the published installer (Linux: the manifest carries only the Windows
// one), the offer says so and its button names what it downloads instead of promising an update.
TEST_F(UpdateDialogTest, WithoutAnInstallerTheOfferSaysTheDownloadIsTheWindowsInstaller) {
    // With installs false, the default button downloads the installer in the browser instead of
    // updating.
    const QString getInstaller = QStringLiteral("Download the Windows installer");
    auto optional = dialog(false);
    EXPECT_EQ(
        text(*optional),
        QStringLiteral("New version v1.0.19 (you have v1.0.18)\n\nFixes <b>many</b> things\n\nThis update is "
                       "published as a Windows installer, which cannot be installed on this system. Update "
                       "Karvi the way you installed it."));
    EXPECT_EQ(buttons(*optional), (QStringList{QStringLiteral("Later"), getInstaller + u'*'}));
    QTest::mouseClick(button(*optional, getInstaller), Qt::LeftButton);
    // The optional dialog closes once the browser has been given the address.
    EXPECT_EQ(opened, QList<QUrl>{QUrl(info.url)});
    EXPECT_FALSE(optional->isVisible());

    // A mandatory offer stays open after the browser is launched, because it cannot be dismissed.
    info.mandatory = true;
    english = false;
    auto mandatory = dialog(false);
    EXPECT_TRUE(text(*mandatory).contains(QStringLiteral("此更新以 Windows 安装包发布")));
    EXPECT_EQ(buttons(*mandatory), QStringList{QStringLiteral("下载 Windows 安装包*")});
    QTest::mouseClick(button(*mandatory, QStringLiteral("下载 Windows 安装包")), Qt::LeftButton);
    EXPECT_EQ(opened.size(), 2);
    EXPECT_TRUE(mandatory->isVisible());

    // Only web addresses are handed to the browser.
    english = true;
    info.mandatory = false;
    // A file URL is not passed to openUrl, so the count stays at two.
    info.url = QStringLiteral("file:///etc/passwd");
    auto local = dialog(false);
    QTest::mouseClick(button(*local, getInstaller), Qt::LeftButton);
    EXPECT_EQ(opened.size(), 2);

    // Where the installer runs, none of this is said.
    auto installs = dialog(true);
    EXPECT_FALSE(text(*installs).contains(QStringLiteral("Windows installer")));
}

// When openUrl reports failure, the dialog stays open and shows a child confirm dialog with the
// message and the address; its OK button copies the address.
TEST_F(UpdateDialogTest, ABrowserThatCannotBeLaunchedIsToldAndTheAddressCanBeCopied) {
    auto optional = std::make_unique<UpdateDialog>(info, true, [this] {
        UpdateDialog::Deps d = deps(false);
        d.openUrl = [this](const QUrl& url) {
            opened << url;
            return false; // no browser here
        };
        return d;
    }());
    optional->show();
    // The clipboard is cleared first, so the final wait cannot pass on stale content.
    QApplication::clipboard()->clear();
    QTest::mouseClick(button(*optional, QStringLiteral("Download the Windows installer")), Qt::LeftButton);
    EXPECT_EQ(opened, QList<QUrl>{QUrl(info.url)});
    EXPECT_TRUE(optional->isVisible()) << "the dialog stays, so the user can try again";
    QDialog* offer = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] {
        offer = optional->findChild<QDialog*>(QStringLiteral("confirmDialog"));
        return offer && offer->isVisible();
    }));
    QString shown;
    for (const QLabel* label : offer->findChildren<QLabel*>())
        shown += label->text() + u'\n';
    EXPECT_TRUE(shown.contains(QStringLiteral("No browser could be opened"))) << shown.toStdString();
    EXPECT_TRUE(shown.contains(info.url)) << shown.toStdString();
    auto* copy = offer->findChild<QPushButton*>(QStringLiteral("confirmOk"));
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->text(), QStringLiteral("Copy address"));
    QTest::mouseClick(copy, Qt::LeftButton);
    EXPECT_TRUE(QTest::qWaitFor([&] { return QApplication::clipboard()->text() == info.url; }));
}

// A manual check fetches the manifest from the simulator and opens a modal dialog under the given
// screen. prompt.checking stays true until the dialog closes and the check ends.
TEST_F(UpdateDialogTest, PromptOpensTheDialogOverTheScreenUntilItCloses) {
    scenario(R"({"version":"1.0.19"})");
    UpdateService::Options serviceOptions;
    serviceOptions.manifestUrl = sim.origin() + QStringLiteral("/version.json");
    UpdatePrompt prompt(std::make_shared<UpdateService>(serviceOptions), updatePromptHooks(deps()));
    QWidget screen;
    screen.show();
    QString outcome;
    // inBackground runs the check and writes "closed" into outcome once it finishes.
    auto check = test_support::inBackground(prompt.manualCheck(&screen), &outcome, QStringLiteral("closed"));
    UpdateDialog* opened = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        opened = screen.findChild<UpdateDialog*>();
        return opened && opened->isVisible();
    }));
    EXPECT_EQ(opened->info().version, QStringLiteral("1.0.19"));
    EXPECT_TRUE(opened->isModal());
    EXPECT_TRUE(prompt.checking);
    QTest::mouseClick(button(*opened, QStringLiteral("Later")), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return outcome == QStringLiteral("closed"); }));
    EXPECT_FALSE(prompt.checking);
}

// An automatic check takes activation and focus from the main window, and Esc on the focused
// widget closes the offer and ends the check.
TEST_F(UpdateDialogTest, AutomaticPromptTakesTheKeyboardAndEscPutsItAway) {
    scenario(R"({"version":"1.0.19"})");
    UpdateService::Options serviceOptions;
    serviceOptions.manifestUrl = sim.origin() + QStringLiteral("/version.json");
    UpdatePrompt prompt(std::make_shared<UpdateService>(serviceOptions), updatePromptHooks(deps()));
    QWidget screen;
    auto* field = new QLineEdit(&screen); // the main window had the focus before
    screen.show();
    screen.activateWindow();
    field->setFocus();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&screen));
    QString outcome;
    // autoCheck gets the parent through a callback, so the main window is looked up when the
    // dialog is about to open.
    auto check = test_support::inBackground(prompt.autoCheck([&]() -> QObject* { return &screen; }), &outcome,
                                            QStringLiteral("closed"));
    UpdateDialog* opened = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        opened = screen.findChild<UpdateDialog*>();
        return opened && opened->isVisible();
    }));
    ASSERT_TRUE(waitUntil([&] { return QApplication::activeWindow() == opened; }));
    QWidget* focused = QApplication::focusWidget();
    ASSERT_NE(focused, nullptr);
    // The focused widget belongs to the dialog, so keys go to the offer rather than to the line
    // edit.
    EXPECT_EQ(focused->window(), opened);
    QTest::keyClick(focused, Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return outcome == QStringLiteral("closed"); }));
    EXPECT_FALSE(prompt.checking);
}

} // namespace
