#pragma once

#include <QWidget>

class EmptyHint;
class QAction;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QStackedWidget;
class QVBoxLayout;

// The frame the list pages share: the page's role and margins; a header row with the title first
// (it takes the spare width) and then the page's own controls; a search box with its icon where the
// page has one; the body stack, whose first page is the empty hint; and a change of theme, which
// redraws the frame's icons and then the page's own (refreshIcons).
class ListPage : public QWidget {
    Q_OBJECT
public:
    QLabel* title() const { return _title; }
    EmptyHint* emptyHint() const { return _empty; }

protected:
    // `spacing` is the room between the header, whatever the page puts below it, and the body.
    explicit ListPage(QWidget* parent, int spacing = 16);

    QVBoxLayout* column() const { return _column; }
    QHBoxLayout* header() const { return _header; }
    QStackedWidget* body() const { return _body; }

    // Adds a search box to the header: a clear button, the search icon, at most `width` wide (or
    // exactly, with `fixed`).
    QLineEdit* addSearchBox(int width, bool fixed = false);
    // Puts the body below everything added to the column so far, taking the remaining height.
    void addBody();
    // The empty hint's icon: a Fluent icon by its code point, drawn in the theme's secondary text.
    void setEmptyIcon(char32_t codePoint);

    // The page's own icons, drawn again when the theme changes.
    virtual void refreshIcons() {}
    void changeEvent(QEvent* event) override;

private:
    void refreshFrameIcons();

    QVBoxLayout* _column;
    QHBoxLayout* _header;
    QLabel* _title;
    QStackedWidget* _body;
    EmptyHint* _empty;
    QLineEdit* _search = nullptr;
    QAction* _searchAction = nullptr;
    char32_t _emptyIcon = 0;
};
