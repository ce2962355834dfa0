#pragma once

#include "ui/widgets/painted_button.h"

// The Fluent toggle switch: a pill-shaped track with a knob, filled with the accent colour when on.
// Click, Space, Enter or Return toggles it, and so does a screen reader's Toggle action: all of them
// arrive as toggled(bool), the one signal to act on. The page shows the state it holds with
// showState(), which reports nothing. The optional text is drawn to the right of the track.
class ToggleSwitch : public PaintedButton {
    Q_OBJECT
public:
    explicit ToggleSwitch(QWidget* parent = nullptr);
    explicit ToggleSwitch(const QString& text, QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }
    // Sets the state without emitting toggled: the page follows what it holds, not a user's change.
    void showState(bool on);

    static constexpr int kTrackWidth = 40;
    static constexpr int kTrackHeight = 20;

protected:
    void paintEvent(QPaintEvent* event) override;
};
