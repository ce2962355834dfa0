#pragma once

#include "ui/widgets/painted_button.h"
#include <functional>

class QHBoxLayout;

// A list row with a radio glyph, a one-line label (cut with an ellipsis) and an optional trailing
// widget. Activating the row (click, Space, Enter) calls onSelect when the row is enabled and has
// one. The selection itself is the caller's: the row shows what setSelected says.
class RadioTile : public PaintedButton {
    Q_OBJECT
public:
    explicit RadioTile(const QString& label = {}, QWidget* parent = nullptr);

    void setSelected(bool selected);
    bool isSelected() const { return _selected; }
    void setLabel(const QString& label);
    QString label() const { return text(); }
    // The widget at the end of the row (owned by the row); null removes it.
    void setTrailing(QWidget* trailing);
    QWidget* trailing() const { return _trailing; }
    void setOnSelect(std::function<void()> onSelect) { _onSelect = std::move(onSelect); }

    // The glyph's colour: accent when selected and enabled, secondary text when enabled, else
    // the disabled text colour.
    QColor glyphColor() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    static constexpr int kHeight = 40;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void activate();

    bool _selected = false;
    QWidget* _trailing = nullptr;
    QHBoxLayout* _layout;
    std::function<void()> _onSelect;
};
