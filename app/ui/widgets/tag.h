#pragma once

#include <QWidget>

// A small rounded label in the accent colour, cut with an ellipsis when too long. Filled: a light
// accent background and no border; outlined: an accent border and no background.
class Tag : public QWidget {
    Q_OBJECT
public:
    explicit Tag(const QString& label = {}, bool filled = false, QWidget* parent = nullptr);

    void setLabel(const QString& label);
    void setFilled(bool filled);
    QString label() const { return _label; }
    bool filled() const { return _filled; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QFont tagFont() const;

    QString _label;
    bool _filled;
};
