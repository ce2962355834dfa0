// Text from outside (node names, e-mail, plan names, core messages, host names) reaches tooltips,
// window titles, accessible names and labels literally: no markup is rendered and no file named in
// it is read.
#include <QApplication>
#include <QHelpEvent>
#include <QImage>
#include <QLabel>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocument>
#include <QWindow>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include "controller_access.h"
#include "page_fixture.h"
#include "ui/account/win_account.h"
#include "ui/connections/connection_detail_dialog.h"
#include "ui/home/win_home.h"
#include "ui/widgets/plain_text.h"

namespace {

// Tells whether anything opened or read a file since the watch began.
class FileWatch {
public:
    // An inotify watch that does not block, for opens and reads of that one file. Failures are
    // reported with EXPECT, so the test goes on and reports what it can.
    explicit FileWatch(const QString& path)
        : _fd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        EXPECT_GE(_fd, 0);
        EXPECT_GE(inotify_add_watch(_fd, path.toLocal8Bit().constData(), IN_OPEN | IN_ACCESS), 0);
    }
    ~FileWatch() { ::close(_fd); }
    FileWatch(const FileWatch&) = delete;
    FileWatch& operator=(const FileWatch&) = delete;
    // Drains every queued event. With IN_NONBLOCK, read returns -1 once the queue is empty, which
    // ends the loop, so a second call sees only events after the first.
    bool touched() const {
        // Aligned so the kernel can write inotify_event records into the buffer.
        alignas(inotify_event) char buffer[4096];
        bool any = false;
        while (::read(_fd, buffer, sizeof buffer) > 0)
            any = true;
        return any;
    }

private:
    int _fd;
};

// What a label shows: its text, or the text of the document Qt makes of it when it takes it as rich.
QString shownText(const QLabel* label) {
    const QString text = label->text();
    // Decides the same way QLabel does: either RichText is set, or AutoText is set and
    // Qt::mightBeRichText accepts the string.
    const bool rich = label->textFormat() == Qt::RichText ||
                      (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(text));
    if (!rich)
        return text;
    // The plain text of the parsed document is what the user reads. For example, "&lt;b&gt;"
    // yields "<b>" and markup tags vanish.
    QTextDocument document;
    document.setHtml(text);
    return document.toPlainText();
}

// Qt shows its tooltip as a top-level QLabel with this object name. Only a visible one counts,
// because a hidden one may remain from an earlier hover.
QLabel* visibleToolTip() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == QLatin1String("qtooltip_label") && w->isVisible())
            return qobject_cast<QLabel*>(w);
    return nullptr;
}

// Hovers `widget` as the user would and returns the tooltip Qt shows.
QString hoverToolTip(QWidget* widget) {
    // A point just inside the widget's corner, also given in global coordinates because QHelpEvent
    // carries both.
    const QPoint at(2, 2);
    QHelpEvent help(QEvent::ToolTip, at, widget->mapToGlobal(at));
    // sendEvent is synchronous, so the widget has handled the ToolTip event before the lookup
    // below.
    QApplication::sendEvent(widget, &help);
    const QLabel* tip = visibleToolTip();
    EXPECT_NE(tip, nullptr) << "no tooltip shown";
    return tip ? shownText(tip) : QString();
}

class PlainTextTest : public PageFixture {
protected:
    // Writes a real 40 × 40 PNG file. If an <img> in a text were resolved, the file would be
    // opened, and FileWatch would see it.
    void SetUp() override {
        PageFixture::SetUp();
        ASSERT_TRUE(files.isValid());
        image = files.filePath(QStringLiteral("file.png"));
        QImage pixels(40, 40, QImage::Format_RGB32);
        pixels.fill(Qt::red);
        ASSERT_TRUE(pixels.save(image));
        window.resize(1200, 800);
    }

    // The hostile texts, their image pointing at a file the test watches.
    QStringList hostile() const {
        // These cover a quoted src, an unquoted src with a font tag and an unclosed link to a file
        // URL, and text that is already escaped with entities. The last one also has "[*]", the
        // placeholder that Qt replaces in window titles.
        return {
            QStringLiteral("<img src=\"%1\">HK 01").arg(image),
            QStringLiteral("<img src=%1><font color=red>Account suspended</font><a href=file:///etc/passwd>")
                .arg(image),
            QStringLiteral("&lt;b&gt; Tokyo [*] 02 &amp;")};
    }

    QTemporaryDir files;
    QString image;
};

} // namespace

TEST(PlainToolTip, EscapesEverythingAndIsAlwaysTakenAsRichText) {
    const QString node = QStringLiteral("<img src=\"/dev/zero\">HK 01");
    const QString tip = plainToolTip(node);
    EXPECT_TRUE(Qt::mightBeRichText(tip)); // so the escapes below are read as the characters
    EXPECT_FALSE(tip.contains(QLatin1String("<img")));
    QTextDocument document;
    document.setHtml(tip);
    EXPECT_EQ(document.toPlainText(), node);
    // Empty text gives an empty tooltip, not empty markup.
    EXPECT_EQ(plainToolTip(QString()), QString());
    // An entity the text carries itself stays as typed; so do runs of spaces.
    document.setHtml(plainToolTip(QStringLiteral("A &amp;  B")));
    EXPECT_EQ(document.toPlainText(), QStringLiteral("A &amp;  B"));
}

TEST_F(PlainTextTest, EveryPlaceThatShowsOutsideTextShowsItLiterallyAndReadsNoFile) {
    showWindow();
    // Parented to the window, so it is deleted with it. The callback does nothing.
    auto* home = new WinHome(
        *controller, [] {}, &window);
    home->resize(window.size());
    home->show();

    struct Surface {
        const char* name;
        // Puts the text where it belongs and returns every form in which it is shown.
        std::function<QStringList(const QString&)> show;
    };
    const Surface surfaces[] = {
        {"home: current node (label tooltip, accessible name)",
         [&](const QString& text) {
             // Writes the setting directly and then notifies, so the page refreshes from the
             // controller as it would after a real change.
             probe(controller).settings().node = text;
             controller->notifyListeners();
             auto* label = home->findChild<QLabel*>(QStringLiteral("nodeName"));
             return QStringList{hoverToolTip(label), label->accessibleName()};
         }},
        {"home: plan name",
         [&](const QString& text) {
             // Only the last field carries the hostile text.
             probe(controller).plan() = PlanInfo{1, 1, 4, std::nullopt, text};
             controller->notifyListeners();
             return QStringList{shownText(home->findChild<QLabel*>(QStringLiteral("planName")))};
         }},
        {"account: e-mail (label, tooltip, accessible name)",
         [&](const QString& text) {
             probe(controller).session() =
                 Session{text, QStringLiteral("auth"), QStringLiteral("https://sub.example/x")};
             // A fresh page for each text. It is destroyed when the lambda returns, before the
             // next text.
             WinAccount page(*controller, {}, &window);
             page.resize(window.size());
             page.show();
             controller->notifyListeners();
             auto* label = page.findChild<QLabel*>(QStringLiteral("accountEmail"));
             return QStringList{hoverToolTip(label), label->accessibleName()};
         }},
        {"connection details: window title and heading",
         [&](const QString& text) {
             ConnectionInfo info;
             info.id = QStringLiteral("1");
             info.host = text;
             info.target = text;
             ConnectionDetailDialog dialog(info, std::nullopt, QString(), controller->strings(), &window);
             dialog.show();
             EXPECT_TRUE(QTest::qWaitForWindowExposed(&dialog));
             // This is the title of the native window, so any handling of "[*]" by Qt is already
             // applied. Only labels whose accessible name equals the text are added.
             QStringList shown{dialog.windowHandle()->title()};
             for (const QLabel* label : dialog.findChildren<QLabel*>())
                 if (label->accessibleName() == text)
                     shown << label->accessibleName();
             return shown;
         }},
        {"info bar: title and content",
         [&](const QString& text) {
             // Parented to the window. It is dismissed before returning, so bars from earlier
             // texts do not pile up.
             auto* bar = new InfoBar(&window, text, text, true);
             QStringList shown;
             for (const QLabel* label : bar->findChildren<QLabel*>())
                 if (!label->text().isEmpty())
                     shown << shownText(label);
             shown << bar->accessibleName() << bar->accessibleDescription();
             bar->dismiss();
             return shown;
         }},
    };
    // Five surfaces times three texts gives fifteen traced cases.
    for (const Surface& surface : surfaces) {
        for (const QString& text : hostile()) {
            SCOPED_TRACE(std::string(surface.name) + ": " + text.toStdString());
            // The watch starts before the text is placed, so a read during showing, or during the
            // event processing below, is caught.
            FileWatch watch(image);
            const QStringList shown = surface.show(text);
            // Lets deferred work such as layout and painting run before the file check.
            QApplication::processEvents();
            EXPECT_FALSE(watch.touched()) << "the image named in the text was read";
            // Prevents a surface that found nothing to compare from passing with no check at all.
            ASSERT_FALSE(shown.isEmpty());
            for (const QString& one : shown)
                EXPECT_EQ(one, text);
        }
    }
}
