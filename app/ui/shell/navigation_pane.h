#pragma once

#include <QIcon>
#include <QList>
#include <QWidget>

#include "ui/widgets/painted_button.h"

class QLabel;
class QVBoxLayout;

// One entry of the navigation pane: icon and label; the selected one has a light fill and a
// 3 x 16 px accent pill at its left edge.
class NavigationItem : public PaintedButton {
    Q_OBJECT
public:
    NavigationItem(const QString& iconName, const QString& label, QWidget* parent = nullptr);

    void setSelected(bool selected);
    bool isSelected() const { return _selected; }
    QString iconName() const { return _iconName; }

    QSize sizeHint() const override;
    static constexpr int kHeight = 40;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString _iconName;
    QIcon _icon; // drawn in _iconColor; redrawn when the theme's text colour changes
    QColor _iconColor;
    bool _selected = false;
};

// The pane at the left of the shell: a header with the product name, the main items from the top
// and the footer items at the bottom. Choosing an item emits selected(index), index counting the
// main items first, then the footer items.
class NavigationPane : public QWidget {
    Q_OBJECT
public:
    explicit NavigationPane(QWidget* parent = nullptr);

    int addItem(const QString& iconName, const QString& label);
    int addFooterItem(const QString& iconName, const QString& label);
    void setLabel(int index, const QString& label);
    void setTitle(const QString& title);
    void setCurrentIndex(int index);
    int currentIndex() const { return _current; }
    NavigationItem* item(int index) const;
    int count() const { return static_cast<int>(_items.size()); }

    static constexpr int kWidth = 220;

signals:
    void selected(int index);

private:
    int add(NavigationItem* item, QVBoxLayout* layout);

    QLabel* _title;
    QVBoxLayout* _main;
    QVBoxLayout* _footer;
    QList<NavigationItem*> _items;
    int _current = -1;
};
