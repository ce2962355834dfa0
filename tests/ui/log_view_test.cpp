// The log view opened from the account page: the tail of the core's log and the client's notes,
// live, filtered, scrubbed and copied; nothing read once it is closed or the window is hidden.
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include "core/core_manager.h"
#include "page_fixture.h"
#include "ui/account/log_view.h"
#include "ui/account/win_account.h"
#include "ui/theme/win_theme.h"

namespace {

using test_support::waitUntil;

const QByteArray kSecret = "0123456789abcdef0123456789abcdef";

class LogViewTest : public PageFixture {
protected:
    WinAccount* page = nullptr;
    QString logPath;

    void SetUp() override {
        PageFixture::SetUp();
        logPath = CoreManager::logFilePath(dir.path());
        QDir().mkpath(QFileInfo(logPath).absolutePath());
        writeLog("# 2025-02-10 09:30:00 +08:00 启动内核（连接）\n"
                 "2025-02-10 09:30:01+08:00 info Start initial configuration in progress\n"
                 "2025-02-10 09:30:01+08:00 debug [DNS] cache hit\n"
                 // Written by hand or an older client: raw, with a secret and a public address.
                 "time=\"2025-02-10T09:30:02.1+08:00\" level=warning msg=\"secret " +
                 kSecret +
                 " from 8.8.8.8\"\n"
                 "2025-02-10 09:30:03+08:00 error Parse config error: bad\n");
        auto* layout = new QVBoxLayout(&window);
        page = new WinAccount(*controller, {}, &window);
        layout->addWidget(page);
        showWindow();
    }

    void writeLog(const QByteArray& bytes) {
        QFile file(logPath);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    }
    void appendLog(const QByteArray& bytes) {
        QFile file(logPath);
        ASSERT_TRUE(file.open(QIODevice::Append));
        file.write(bytes);
    }

    // Whether the view was deleted; the deletion a close asked for is carried out first.
    static bool deleted(const QPointer<LogView>& view) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return view.isNull();
    }

    LogView* open() {
        page->logsButton()->click();
        LogView* view = page->logView();
        if (view) {
            EXPECT_TRUE(QTest::qWaitForWindowExposed(view));
        }
        return view;
    }
};

TEST_F(LogViewTest, OpensFromTheAccountPageAndShowsTheScrubbedTail) {
    LogView* view = open();
    ASSERT_NE(view, nullptr);
    EXPECT_TRUE(view->isVisible());
    EXPECT_TRUE(view->pollTimer().isActive());
    const QStringList shown = view->shownLines();
    ASSERT_EQ(shown.size(), 4) << shown.join(u'\n').toStdString();
    EXPECT_EQ(shown.at(2), QStringLiteral("2025-02-10 09:30:02+08:00 warning secret <secret> from <ip>"));
    for (const QString& line : shown)
        EXPECT_FALSE(line.contains(QString::fromLatin1(kSecret)) || line.contains(QStringLiteral("8.8.8.8")));
    EXPECT_EQ(view->countLabel()->text(), QStringLiteral("4 of 4 lines"));
    // A second click brings the same view forward.
    page->logsButton()->click();
    EXPECT_EQ(page->logView(), view);
    EXPECT_EQ(window.findChildren<LogView*>().size(), 1);

    // Live: a line added to the file shows; a partial one waits for its line end.
    appendLog("2025-02-10 09:30:04+08:00 info RESTful API listening at: 127.0.0.1:9090\n"
              "2025-02-10 09:30:05+08:00 info half");
    ASSERT_TRUE(waitUntil([&] { return view->shownLines().size() == 5; }, std::chrono::seconds(5)));
    EXPECT_EQ(view->shownLines().last(),
              QStringLiteral("2025-02-10 09:30:04+08:00 info RESTful API listening at: 127.0.0.1:9090"));

    // Replaced by a shorter file (a rotation at the next start): the view starts again from it.
    QFile::rename(logPath, logPath + QStringLiteral(".1"));
    writeLog("# 2025-02-10 10:00:00 +08:00 启动内核（测速）\n2025-02-10 10:00:01+08:00 info fresh\n");
    ASSERT_TRUE(waitUntil(
        [&] { return view->shownLines().last() == QStringLiteral("2025-02-10 10:00:01+08:00 info fresh"); },
        std::chrono::seconds(5)));
    EXPECT_EQ(view->shownLines().size(), 7) << view->shownLines().join(u'\n').toStdString();
}

TEST_F(LogViewTest, FiltersBySourceLevelAndTextAsTyped) {
    LogView* view = open();
    ASSERT_NE(view, nullptr);
    view->levelBox()->setCurrentIndex(2); // warnings and errors
    EXPECT_EQ(view->shownLines(),
              QStringList({QStringLiteral("2025-02-10 09:30:02+08:00 warning secret <secret> from <ip>"),
                           QStringLiteral("2025-02-10 09:30:03+08:00 error Parse config error: bad")}));
    EXPECT_EQ(view->countLabel()->text(), QStringLiteral("2 of 4 lines"));

    view->levelBox()->setCurrentIndex(0);
    QTest::keyClicks(view->searchBox(), QStringLiteral("PARSE"));
    EXPECT_EQ(view->shownLines(),
              QStringList({QStringLiteral("2025-02-10 09:30:03+08:00 error Parse config error: bad")}));
    // The text filter sees only what is shown: the hidden secret cannot be found.
    view->searchBox()->setText(QString::fromLatin1(kSecret.left(12)));
    EXPECT_TRUE(view->shownLines().isEmpty());
    EXPECT_EQ(view->countLabel()->text(), QStringLiteral("0 of 4 lines"));
    EXPECT_FALSE(view->list()->isVisible()); // the empty hint says so instead
    view->searchBox()->clear();

    // The client's own notes.
    view->clientButton()->click();
    EXPECT_EQ(view->shownLines(),
              QStringList({QStringLiteral("# 2025-02-10 09:30:00 +08:00 启动内核（连接）")}));
    EXPECT_EQ(view->countLabel()->text(), QStringLiteral("1 of 1 lines"));
    // New core lines while the client's are shown: the count of the shown source stays right.
    appendLog("2025-02-10 09:30:06+08:00 info another\n# 2025-02-10 09:30:07 +08:00 note two\n");
    ASSERT_TRUE(waitUntil([&] { return view->shownLines().size() == 2; }, std::chrono::seconds(5)));
    EXPECT_EQ(view->countLabel()->text(), QStringLiteral("2 of 2 lines"));
}

TEST_F(LogViewTest, CopyPutsTheShownLinesOnTheClipboard) {
    LogView* view = open();
    ASSERT_NE(view, nullptr);
    view->levelBox()->setCurrentIndex(2);
    QApplication::clipboard()->clear();
    view->copyButton()->click();
    EXPECT_EQ(QApplication::clipboard()->text(),
              QStringLiteral("2025-02-10 09:30:02+08:00 warning secret <secret> from <ip>\n"
                             "2025-02-10 09:30:03+08:00 error Parse config error: bad\n"));

    // Ctrl+C on a selection copies only the selected lines.
    view->levelBox()->setCurrentIndex(0);
    view->list()->setFocus();
    view->list()->selectionModel()->select(view->list()->model()->index(1, 0), QItemSelectionModel::Select);
    view->list()->selectionModel()->select(view->list()->model()->index(3, 0), QItemSelectionModel::Select);
    QTest::keyClick(view->list(), Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(),
              QStringLiteral("2025-02-10 09:30:01+08:00 debug [DNS] cache hit\n"
                             "2025-02-10 09:30:03+08:00 error Parse config error: bad\n"));
}

TEST_F(LogViewTest, ClosingOrHidingTheWindowStopsReading) {
    LogView* view = open();
    ASSERT_NE(view, nullptr);
    QPointer<LogView> guard(view);
    ASSERT_TRUE(view->pollTimer().isActive());
    ASSERT_NE(view->tail(), nullptr);
    // Esc closes it; it is deleted, so neither a timer nor the lines remain.
    QTest::keyClick(view->searchBox(), Qt::Key_Escape);
    EXPECT_FALSE(view->isVisible());
    EXPECT_FALSE(view->pollTimer().isActive());
    EXPECT_EQ(view->tail(), nullptr);
    EXPECT_TRUE(deleted(guard));
    EXPECT_EQ(page->logView(), nullptr);

    // The window going to the tray closes an open view too.
    view = open();
    ASSERT_NE(view, nullptr);
    guard = view;
    window.hide();
    EXPECT_FALSE(view->isVisible());
    EXPECT_FALSE(view->pollTimer().isActive());
    EXPECT_TRUE(deleted(guard));
}

TEST_F(LogViewTest, KeyboardOrderAndNames) {
    LogView* view = open();
    ASSERT_NE(view, nullptr);
    // Tab visits the chosen source (the two act as one group, as radio buttons do), the level, the
    // search box, the lines and the buttons, in reading order.
    const QList<QWidget*> order{view->coreButton(), view->levelBox(),   view->searchBox(),
                                view->list(),       view->copyButton(), view->closeButton()};
    QApplication::setActiveWindow(view);
    order.first()->setFocus();
    for (qsizetype i = 0; i < order.size(); ++i) {
        EXPECT_EQ(QApplication::focusWidget(), order[i])
            << "expected " << order[i]->objectName().toStdString();
        EXPECT_FALSE(order[i]->accessibleName().isEmpty()) << order[i]->objectName().toStdString();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    }
    EXPECT_EQ(QApplication::focusWidget(), order.first());
    // An arrow key moves to the other source, Space chooses it.
    QTest::keyClick(view->coreButton(), Qt::Key_Right);
    ASSERT_EQ(QApplication::focusWidget(), view->clientButton());
    QTest::keyClick(view->clientButton(), Qt::Key_Space);
    EXPECT_TRUE(view->clientButton()->isChecked());
    EXPECT_EQ(view->shownLines().size(), 1);
    EXPECT_FALSE(view->clientButton()->accessibleName().isEmpty());
    view->coreButton()->click();
    EXPECT_EQ(view->list()->accessibleName(), QStringLiteral("Log lines"));
    EXPECT_EQ(view->coreButton()->accessibleName(), QStringLiteral("Log source: Core"));

    // Chinese texts follow the language of the client, also while the view is open.
    probe(controller).settings().locale = QStringLiteral("zh");
    controller->notifyListeners();
    EXPECT_EQ(view->copyButton()->text(), QStringLiteral("复制"));
    EXPECT_EQ(view->countLabel()->text(), QStringLiteral("显示 4 / 共 4 行"));

    // For a look: KARVI_LOG_VIEW_SHOT=/tmp/logs (writes -light.png and -dark.png).
    if (qEnvironmentVariableIsSet("KARVI_LOG_VIEW_SHOT")) {
        const WinTheme before = currentTheme();
        for (const auto brightness : {Brightness::light, Brightness::dark}) {
            applyTheme(winTheme(brightness, true));
            QTest::qWait(50);
            view->grab().save(qEnvironmentVariable("KARVI_LOG_VIEW_SHOT") +
                              (brightness == Brightness::light ? QStringLiteral("-light.png")
                                                               : QStringLiteral("-dark.png")));
        }
        applyTheme(before);
    }
}

} // namespace
