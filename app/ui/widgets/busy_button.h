#pragma once

#include <QPushButton>

class ProgressRing;
class QLabel;

// A push button that shows its text when idle and, while busy, is disabled and shows a small
// progress ring (16 x 16) followed by the busy text, centred.
class BusyButton : public QPushButton {
    Q_OBJECT
public:
    explicit BusyButton(QWidget* parent = nullptr);

    void present(const QString& idle, const QString& busyText, bool busy);
    bool busy() const;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QWidget* _content;
    ProgressRing* _ring;
    QLabel* _label;
};
