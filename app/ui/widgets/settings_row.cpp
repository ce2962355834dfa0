/*
 * Builds the parts of settings cards: a frame given the card role, a 1 px divider, and
 * SettingsRow. A row lays out an icon, a wrapping title and a subtitle in a stretching column, and
 * an optional control at the right. The icon is a pixmap drawn from the row's code point in the
 * theme's primary text colour. It is rebuilt on palette or style changes so it follows a theme
 * switch.
 */
#include "ui/widgets/settings_row.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include "ui/theme/fluent_icons.h"
#include "ui/theme/win_style.h"
#include "ui/theme/win_theme.h"

QFrame* makeCard(QWidget* parent) {
    auto* frame = new QFrame(parent);
    setWidgetRole(frame, WidgetRole::card);
    return frame;
}

namespace {

// Painted rather than styled, so a theme switch recolours it with the next paint.
class Divider : public QFrame {
public:
    explicit Divider(QWidget* parent)
        : QFrame(parent) {
        setObjectName(QStringLiteral("divider"));
        setFixedHeight(1);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        // The stroke colour is read from the theme at each paint, never stored, so the next
        // repaint after a theme switch shows the new colour.
        painter.fillRect(rect(), currentTheme().cardStroke);
    }
};

} // namespace

QFrame* makeDivider(QWidget* parent) {
    return new Divider(parent);
}

SettingsRow::SettingsRow(char32_t codePoint, QWidget* control, QWidget* parent)
    : QWidget(parent)
    , _codePoint(codePoint)
    , _icon(new QLabel(this))
    , _title(plainLabel({}, this))
    , _subtitle(plainLabel({}, this, TextRole::caption))
    , _control(control) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(16, 12, 16, 12);
    layout->setSpacing(14);
    _icon->setFixedSize(kIconSize, kIconSize);
    layout->addWidget(_icon, 0, Qt::AlignVCenter);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    _title->setWordWrap(true);
    _subtitle->setWordWrap(true);
    // The subtitle starts hidden; setSubtitle shows it only for non-empty text, so a row without
    // one has no empty line.
    setSecondaryText(_subtitle);
    _subtitle->hide();
    texts->addWidget(_title);
    texts->addWidget(_subtitle);
    // Stretch 1 gives the text column all spare width, so the control keeps its own size at the
    // right edge.
    layout->addLayout(texts, 1);
    if (_control) {
        // The row takes ownership of the control by becoming its parent.
        _control->setParent(this);
        layout->addWidget(_control, 0, Qt::AlignVCenter);
    }
    refreshIcon();
}

void SettingsRow::setTitle(const QString& text) {
    _title->setText(text);
}

void SettingsRow::setSubtitle(const QString& text) {
    _subtitle->setText(text);
    _subtitle->setVisible(!text.isEmpty());
}

void SettingsRow::refreshIcon() {
    const QIcon icon = fluentIcon(fluentIconForCodePoint(_codePoint), currentTheme().textPrimary, kIconSize);
    // The pixmap fixes the colour at the time it is made, so it must be rebuilt when the theme
    // changes; changeEvent does this.
    _icon->setPixmap(icon.pixmap(kIconSize, kIconSize));
}

void SettingsRow::changeEvent(QEvent* event) {
    // The base handler runs first, so the new palette or style is in place before the icon is
    // rebuilt.
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange)
        refreshIcon();
}
