#pragma once

#include <QLabel>
#include <optional>

// A latency reading as "123 ms" in the colour of its delay class, small semi-bold text; empty
// when there is no reading.
class DelayText : public QLabel {
    Q_OBJECT
public:
    explicit DelayText(QWidget* parent = nullptr);
    void setDelay(std::optional<int> ms);
    std::optional<int> delay() const { return _ms; }

protected:
    void changeEvent(QEvent* event) override;

private:
    void applyColor();

    std::optional<int> _ms;
};
