/*
 * Builds the frame that list pages share: a column holding a header row (the title, then the
 * page's controls) and a body stack whose first widget is the empty hint. Pages add a search box
 * and the body in whatever order their layout needs. The frame draws its search and empty-hint
 * icons from the current theme, and redraws them on a palette or style change before asking the
 * page for its own icons.
 */
#include "ui/page/list_page.h"

#include <QAction>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "ui/theme/fluent_icons.h"
#include "ui/theme/win_style.h"
#include "ui/theme/win_theme.h"
#include "ui/widgets/empty_hint.h"

namespace {
constexpr int kSearchIconSize = 16;
} // namespace

ListPage::ListPage(QWidget* parent, int spacing)
    : QWidget(parent)
    , _column(new QVBoxLayout(this))
    , _header(new QHBoxLayout)
    , _title(plainLabel({}, this, TextRole::title))
    , _body(new QStackedWidget(this))
    , _empty(new EmptyHint({}, {}, _body)) {
    setWidgetRole(this, WidgetRole::page);
    _column->setContentsMargins(32, 28, 32, 20);
    _column->setSpacing(spacing);
    _header->setSpacing(12);
    _header->addWidget(_title, 1);
    _column->addLayout(_header);
    _body->addWidget(_empty);
}

QLineEdit* ListPage::addSearchBox(int width, bool fixed) {
    _search = new QLineEdit(this);
    if (fixed)
        _search->setFixedWidth(width);
    else
        _search->setMaximumWidth(width);
    _search->setClearButtonEnabled(true);
    _header->addWidget(_search);
    // The icon is drawn at once; later theme changes only replace it.
    refreshFrameIcons();
    return _search;
}

void ListPage::addBody() {
    _column->addWidget(_body, 1);
}

void ListPage::setEmptyIcon(char32_t codePoint) {
    _emptyIcon = codePoint;
    refreshFrameIcons();
}

void ListPage::refreshFrameIcons() {
    const WinTheme& theme = currentTheme();
    if (_search) {
        const QIcon search = fluentIcon(QStringLiteral("search"), theme.textSecondary, kSearchIconSize);
        // The single action is reused on later calls, so a theme change never stacks a second
        // search icon in the box.
        if (_searchAction)
            _searchAction->setIcon(search);
        else
            _searchAction = _search->addAction(search, QLineEdit::LeadingPosition);
    }
    // Zero means setEmptyIcon was never called, and the hint keeps whatever icon it has.
    if (_emptyIcon != 0)
        _empty->setIcon(
            fluentIcon(fluentIconForCodePoint(_emptyIcon), theme.textSecondary, EmptyHint::kIconSize));
}

void ListPage::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) {
        refreshFrameIcons();
        refreshIcons();
    }
}
