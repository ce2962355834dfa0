/*
 * Lays out an icon-over-text hint centred in the widget and keeps the icon's pixmap in step with
 * the stored QIcon. The QIcon itself is kept, not only a pixmap, so refreshIcon can render it
 * again for the current pixel ratio and theme. The icon is refreshed when it is set and again on
 * palette or style changes.
 */
#include "ui/widgets/empty_hint.h"

#include <QEvent>
#include <QLabel>
#include <QVBoxLayout>

#include "ui/theme/win_style.h"

EmptyHint::EmptyHint(const QString& text, const QIcon& icon, QWidget* parent)
    : QWidget(parent)
    , _icon(icon)
    , _iconLabel(new QLabel(this))
    , _text(plainLabel(text, this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(12);
    // The stretches above and below centre the icon and text vertically.
    layout->addStretch();
    _iconLabel->setAlignment(Qt::AlignCenter);
    layout->addWidget(_iconLabel);
    _text->setAlignment(Qt::AlignCenter);
    _text->setWordWrap(true);
    setSecondaryText(_text);
    layout->addWidget(_text);
    layout->addStretch();
    refreshIcon();
}

void EmptyHint::setText(const QString& text) {
    _text->setText(text);
}

void EmptyHint::setIcon(const QIcon& icon) {
    _icon = icon;
    refreshIcon();
}

QString EmptyHint::text() const {
    return _text->text();
}

bool EmptyHint::hasIcon() const {
    return !_icon.isNull();
}

void EmptyHint::refreshIcon() {
    // A null icon hides its label, leaving only the text.
    _iconLabel->setVisible(!_icon.isNull());
    if (!_icon.isNull())
        _iconLabel->setPixmap(_icon.pixmap(QSize(kIconSize, kIconSize), devicePixelRatioF()));
}

void EmptyHint::changeEvent(QEvent* event) {
    // Icons are tinted with the theme's secondary colour: redraw on a theme change.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange)
        refreshIcon();
    QWidget::changeEvent(event);
}
