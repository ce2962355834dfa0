/*
 * Draws a checkable button as a switch: a rounded track and a round knob, with optional text to
 * the right. sizeHint reserves a margin around the track for the focus ring, plus room for the
 * text. paintEvent lays out the same geometry, picks colours from the current theme by checked,
 * hovered and enabled state, and places the knob at the track's right end when on. showState
 * changes the checked state while the widget's signals are blocked.
 */
#include "ui/widgets/toggle_switch.h"

#include <QPainter>
#include <QSignalBlocker>

#include "ui/theme/win_theme.h"

namespace {
constexpr int kTextGap = 12;
// Room on each side of the track for the focus ring, which is drawn 2.5 px outside it.
constexpr int kFocusMargin = 3;
} // namespace

ToggleSwitch::ToggleSwitch(QWidget* parent)
    : ToggleSwitch(QString(), parent) {}

ToggleSwitch::ToggleSwitch(const QString& text, QWidget* parent)
    : PaintedButton(parent) {
    setCheckable(true);
    setText(text);
    setCursor(Qt::PointingHandCursor);
    // A fixed size policy keeps the switch at its size hint, which the header also returns as its
    // minimum.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void ToggleSwitch::showState(bool on) {
    // QSignalBlocker silences every signal of this object, not only toggled, until the end of the
    // scope, then restores the earlier blocking state.
    const QSignalBlocker block(this);
    setChecked(on);
}

QSize ToggleSwitch::sizeHint() const {
    // Example: with no text the hint is 40 + 2·3 = 46 wide and max(20 + 6, font height) tall.
    int width = kTrackWidth + 2 * kFocusMargin;
    if (!text().isEmpty())
        width += kTextGap + fontMetrics().horizontalAdvance(text());
    return {width, std::max(kTrackHeight + 2 * kFocusMargin, fontMetrics().height())};
}

void ToggleSwitch::paintEvent(QPaintEvent*) {
    const WinTheme& theme = currentTheme();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The track is shrunk by 1 px and shifted by 0.5 px so its 1 px stroke lands on pixel centres,
    // and it is centred vertically whatever the widget's height.
    const QRectF track(kFocusMargin + 0.5, (height() - kTrackHeight) / 2.0 + 0.5, kTrackWidth - 1,
                       kTrackHeight - 1);
    // A radius of half the height makes both ends full semicircles.
    const double radius = track.height() / 2;
    const bool on = isChecked();
    const bool enabled = isEnabled();

    paintFocusRing(painter, track.adjusted(-2.5, -2.5, 2.5, 2.5), radius + 2.5);
    QColor knob;
    if (on) {
        // Disabled wins over hover, so a disabled switch never shows the hover colour.
        const QColor fill = !enabled      ? theme.textDisabled
                            : isHovered() ? theme.accent.light
                                          : theme.accentColor();
        painter.setPen(QPen(fill, 1));
        painter.setBrush(fill);
        knob = theme.textOnAccent;
    } else {
        const QColor stroke = enabled ? theme.textSecondary : theme.textDisabled;
        painter.setPen(QPen(stroke, 1));
        // Off: outline only, with a faint fill on hover when enabled.
        painter.setBrush(isHovered() && enabled ? theme.subtleFillHover : Qt::transparent);
        knob = stroke;
    }
    painter.drawRoundedRect(track, radius, radius);

    // The knob grows by 1 px of radius under an enabled hover.
    const double knobRadius = (isHovered() && enabled ? 7.0 : 6.0);
    // The knob centre sits one radius in from the end, concentric with the track's rounded end.
    const double cx = on ? track.right() - radius : track.left() + radius;
    painter.setPen(Qt::NoPen);
    painter.setBrush(knob);
    painter.drawEllipse(QPointF(cx, track.center().y()), knobRadius, knobRadius);

    if (!text().isEmpty()) {
        painter.setPen(enabled ? theme.textPrimary : theme.textDisabled);
        // The text starts after the focus margin, the track and the gap, and takes the rest of the
        // width on one line.
        const QRect textRect(kFocusMargin + kTrackWidth + kTextGap, 0,
                             width() - kFocusMargin - kTrackWidth - kTextGap, height());
        painter.drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, text());
    }
}
