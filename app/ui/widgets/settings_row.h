#pragma once

#include <QFrame>
#include <QWidget>

class QLabel;

// A card of the Fluent look: card fill, 1 px stroke, 8 px corners.
QFrame* makeCard(QWidget* parent);
// A 1 px horizontal line between the rows of a card.
QFrame* makeDivider(QWidget* parent);

// One row of a settings card: an icon, a title with an optional subtitle below it (small,
// secondary colour) and a control on the right. The icon follows the theme.
class SettingsRow : public QWidget {
    Q_OBJECT
public:
    // `codePoint`: the MDL2 glyph the row stands for; `control` may be null and is re-parented.
    SettingsRow(char32_t codePoint, QWidget* control, QWidget* parent);

    void setTitle(const QString& text);
    void setSubtitle(const QString& text); // empty hides it
    QLabel* title() const { return _title; }
    QLabel* subtitle() const { return _subtitle; }
    QWidget* control() const { return _control; }

    static constexpr int kIconSize = 20;

protected:
    void changeEvent(QEvent* event) override;

private:
    void refreshIcon();

    char32_t _codePoint;
    QLabel* _icon;
    QLabel* _title;
    QLabel* _subtitle;
    QWidget* _control;
};
