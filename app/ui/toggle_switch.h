#pragma once

#include "ui/painted_button.h"

// The Fluent toggle switch: a pill-shaped track with a knob, filled with the accent colour when on.
// Click, Space, Enter or Return toggles it; toggled(bool) reports the change. The optional text is
// drawn to the right of the track.
class ToggleSwitch : public PaintedButton {
    Q_OBJECT
public:
    explicit ToggleSwitch(QWidget* parent = nullptr);
    explicit ToggleSwitch(const QString& text, QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

    static constexpr int kTrackWidth = 40;
    static constexpr int kTrackHeight = 20;

protected:
    void paintEvent(QPaintEvent* event) override;
};
