/*
 * Builds one dashboard figure as a vertical stack: caption, value label, sparkline, colour bar and
 * subtitle. refreshValue turns the stored value string into rich text sized from the current
 * theme, and runs again on a palette change. refreshFooter decides from the optional colour and
 * history which of sparkline, bar and subtitle is shown. The setters for value, subtitle, colour
 * and history store their input and then call the matching refresh, so their calls may come in any
 * order.
 */
#include "ui/widgets/stat.h"

#include <QEvent>
#include <QLabel>
#include <QVBoxLayout>

#include "ui/theme/win_style.h"
#include "ui/theme/win_theme.h"
#include "ui/widgets/sparkline.h"

Stat::Stat(QWidget* parent)
    : QWidget(parent)
    , _label(plainLabel(QString(), this, TextRole::caption))
    , _valueLabel(new QLabel(this))
    , _sparkline(new Sparkline(this))
    , _bar(new QWidget(this))
    , _subtitle(plainLabel(QString(), this, TextRole::caption)) {
    // No outer margin, so the figure's edges are its rows' edges; rows sit 4 px apart.
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    setSecondaryText(_label);
    layout->addWidget(_label);
    // Two sizes on one baseline: a rich-text label whose parts are escaped plain text.
    _valueLabel->setTextFormat(Qt::RichText);
    // The label only displays, with no selection or link clicks; its accessible name carries the
    // plain value.
    _valueLabel->setTextInteractionFlags(Qt::NoTextInteraction);
    layout->addWidget(_valueLabel);
    layout->addSpacing(4);
    layout->addWidget(_sparkline);
    // A bare QWidget paints its style-sheet background only with WA_StyledBackground, and the bar
    // is drawn by nothing else.
    _bar->setFixedHeight(3);
    _bar->setAttribute(Qt::WA_StyledBackground, true);
    layout->addWidget(_bar);
    setSecondaryText(_subtitle);
    _subtitle->setWordWrap(true);
    layout->addWidget(_subtitle);
    // Figures side by side line up at the top, whatever their footers.
    layout->addStretch();
    // With no colour and no history yet, this hides the sparkline, the bar and the still empty
    // subtitle.
    refreshFooter();
}

void Stat::setLabel(const QString& label) {
    _label->setText(label);
    // The caption doubles as the figure's accessible name.
    setAccessibleName(label);
}

QString Stat::label() const {
    return _label->text();
}

void Stat::setValue(const QString& value) {
    // An unchanged value skips rebuilding the HTML.
    if (value == _value)
        return;
    _value = value;
    refreshValue();
}

void Stat::setSubtitle(const QString& subtitle) {
    _subtitle->setText(subtitle);
    // The subtitle shows only when non-empty, so a text change must recompute the footer.
    refreshFooter();
}

void Stat::setColor(std::optional<QColor> color) {
    _color = color;
    refreshFooter();
}

void Stat::setHistory(std::optional<QVector<qint64>> history) {
    _history = std::move(history);
    refreshFooter();
}

void Stat::refreshValue() {
    const WinTheme& theme = currentTheme();
    // Splits at the first space only: "12.5 GB/s" gives head "12.5" and rest "GB/s"; "42" gives no
    // rest; "1 2 3" gives head "1" and rest "2 3".
    const qsizetype space = _value.indexOf(QLatin1Char(' '));
    const QString head = space < 0 ? _value : _value.left(space);
    const QString rest = space < 0 ? QString() : _value.mid(space + 1);
    QString html = QStringLiteral("<span style=\"font-size:%1px; font-weight:700;\">%2</span>")
                       .arg(theme.typography.title.pixelSize)
                       .arg(head.toHtmlEscaped());
    // The non-breaking space keeps the unit on the head's line; escaping makes "<" or "&" in the
    // value show as typed.
    if (!rest.isEmpty())
        html += QStringLiteral("<span style=\"font-size:%1px; color:%2;\">&nbsp;%3</span>")
                    .arg(theme.typography.caption.pixelSize)
                    .arg(theme.textSecondary.name(), rest.toHtmlEscaped());
    _valueLabel->setText(html);
    // Screen readers get the plain string, not the markup.
    _valueLabel->setAccessibleName(_value);
}

void Stat::refreshFooter() {
    // Colour and history give the sparkline, colour alone the bar, no colour the subtitle if it
    // has text; a history without a colour shows nothing.
    const bool chart = _color && _history;
    _sparkline->setVisible(chart);
    _bar->setVisible(_color && !_history);
    _subtitle->setVisible(!_color && !_subtitle->text().isEmpty());
    if (chart) {
        _sparkline->setColor(*_color);
        _sparkline->setValues(*_history);
    }
    // The style sheet is rewritten whenever a colour is set, whether or not the bar is the footer
    // shown.
    if (_color)
        _bar->setStyleSheet(QStringLiteral("background: %1; border-radius: 1px;").arg(_color->name()));
}

void Stat::changeEvent(QEvent* event) {
    // The secondary colour of the unit follows the theme.
    if (event->type() == QEvent::PaletteChange)
        refreshValue();
    QWidget::changeEvent(event);
}
