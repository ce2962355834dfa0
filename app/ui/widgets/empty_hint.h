#pragma once

#include <QIcon>
#include <QWidget>

class QLabel;

// A centred hint for an empty list: an optional large icon above the text, both in the secondary
// text colour.
class EmptyHint : public QWidget {
    Q_OBJECT
public:
    explicit EmptyHint(const QString& text = {}, const QIcon& icon = {}, QWidget* parent = nullptr);

    void setText(const QString& text);
    void setIcon(const QIcon& icon);
    QString text() const;
    bool hasIcon() const;

    static constexpr int kIconSize = 40;

protected:
    void changeEvent(QEvent* event) override;

private:
    void refreshIcon();

    QIcon _icon;
    QLabel* _iconLabel;
    QLabel* _text;
};
