#pragma once

#include <QTimer>
#include <QWidget>

// An indeterminate progress ring: an arc that turns while the widget is visible.
class ProgressRing : public QWidget {
    Q_OBJECT
public:
    explicit ProgressRing(int diameter = 48, QWidget* parent = nullptr);
    QSize sizeHint() const override;
    // Drawn in the text colour of accent fills (inside an accent button) rather than the accent.
    void setOnAccent(bool onAccent);

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    int _diameter;
    int _angle = 0;
    bool _onAccent = false;
    QTimer _timer;
};
