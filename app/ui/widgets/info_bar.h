#pragma once

#include <QFrame>
#include <QPointer>
#include <QTimer>
#include <chrono>
#include <functional>
#include <optional>

class QLabel;
class QPropertyAnimation;
class QPushButton;
class QToolButton;

// A transient message over the window's content: severity icon, title, optional body text and a
// close button. It slides in at the top centre of the window, below the shown page's title (in a
// dialog, above its content, which moves down to make room), and closes by itself after its
// display time (held while the pointer rests on it) or when closed. Several bars stack, the newest
// on top.
class InfoBar : public QFrame {
    Q_OBJECT
public:
    // Shown over `window`, centred over `area` (a widget inside it; null = the whole window).
    InfoBar(QWidget* window, const QString& title, const QString& content, bool error,
            QWidget* area = nullptr);

    bool isError() const { return _error; }
    QString title() const;
    QString content() const;
    QToolButton* closeButton() const { return _close; }
    // A button beside the text that runs `run` and closes the bar; ignoring it (the bar times out or
    // is closed) runs nothing. One per bar.
    void setAction(const QString& text, std::function<void()> run);
    QPushButton* actionButton() const { return _action; }

    // How long a bar with this severity and text stays when nobody closes it: long enough to read
    // (at least 10 s for an error, 5 s otherwise, longer for longer text). Tests may fix one time
    // for every bar; zero goes back to the computed one.
    static std::chrono::milliseconds displayTime(bool error, const QString& text);
    static void setDisplayTime(std::chrono::milliseconds time);

public slots:
    void dismiss();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void place(bool animate);
    int stackOffset() const;
    // Places every shown bar of `window` again (but `sliding`, which is on its way in), and sets the
    // room a dialog keeps for them.
    static void restack(QWidget* window, const InfoBar* sliding);

    bool _error;
    QLabel* _title;
    QLabel* _content;
    QToolButton* _close;
    QPushButton* _action = nullptr;
    QTimer _timer;
    std::optional<int> _pausedRemaining; // ms left while the pointer rests on the bar
    QPointer<QPropertyAnimation> _slide;
    QPointer<QWidget> _area;
};

// Shows an info bar over the window that holds `context`: severity error when `error`, else
// success. In the shell it is centred over the pages rather than the navigation pane. Nothing
// happens without a context.
// Returns the bar (null without a context), for a caller that adds an action to it.
InfoBar* showInfo(QWidget* context, const QString& title, const QString& content = {}, bool error = false);
