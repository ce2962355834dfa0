#pragma once

#include <QFrame>
#include <QPointer>
#include <QTimer>
#include <chrono>

class QLabel;
class QPropertyAnimation;
class QToolButton;

// A transient message over the window's content: severity icon, title, optional body text and a
// close button. It slides in at the top centre of the window and closes by itself after its
// display time or when closed. Several bars stack downwards.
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

    // How long a bar stays when nobody closes it.
    static std::chrono::milliseconds displayTime();
    static void setDisplayTime(std::chrono::milliseconds time);

public slots:
    void dismiss();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void place(bool animate);
    int stackOffset() const;

    bool _error;
    QLabel* _title;
    QLabel* _content;
    QToolButton* _close;
    QTimer _timer;
    QPointer<QPropertyAnimation> _slide;
    QPointer<QWidget> _area;
};

// Shows an info bar over the window that holds `context`: severity error when `error`, else
// success. In the shell it is centred over the pages rather than the navigation pane. Nothing
// happens without a context.
void showInfo(QWidget* context, const QString& title, const QString& content = {}, bool error = false);
