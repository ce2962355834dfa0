/*
 * Paints list rows from model roles (icon, title, subtitle, trailing lines, tag, buttons, alert)
 * and turns clicks and keys on them into signals. InfoRowDelegate lays out a row from right to
 * left. It exposes buttonRect and buttonAt so the view can hit-test the same geometry it paints.
 * InfoListView maps a left click, Space or Enter to buttonClicked or openRequested. Left and Right
 * move a keyboard cursor across the row's buttons, which the delegate reads back to draw the focus
 * ring.
 */
#include "ui/widgets/info_row_delegate.h"

#include <algorithm>

#include <QHelpEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>

#include "ui/theme/fluent_icons.h"
#include "ui/theme/win_theme.h"
#include "ui/widgets/painted_button.h"

namespace {
constexpr int kPadding = 12;
constexpr int kCardGap = 4; // between cards
constexpr int kIcon = 20;
constexpr int kGap = 12;
constexpr int kButton = 28;
constexpr int kButtonIcon = 16;
// Tags wider than this are elided.
constexpr int kTagMax = 180;

QFont withSize(QFont font, int pixelSize, QFont::Weight weight = QFont::Normal) {
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    return font;
}
} // namespace

InfoRowDelegate::InfoRowDelegate(int rowHeight, bool cards, QObject* parent)
    : QStyledItemDelegate(parent)
    , _rowHeight(rowHeight)
    , _cards(cards) {}

QRect InfoRowDelegate::content(const QRect& row) const {
    // In card mode each row loses 2 px at the top and bottom, leaving 4 px between cards.
    return _cards ? row.adjusted(0, kCardGap / 2, 0, -kCardGap / 2) : row;
}

QRect InfoRowDelegate::buttonRect(const QRect& row, int count, int button) const {
    const QRect box = content(row);
    // Buttons are right-aligned, 28 wide with 4 between them: with 3 buttons, button 0 ends 64 px
    // left of where button 2 ends.
    const int right = box.right() - kPadding + 1 - (count - 1 - button) * (kButton + 4);
    return {right - kButton, box.top() + (box.height() - kButton) / 2, kButton, kButton};
}

int InfoRowDelegate::buttonAt(const QRect& row, const QModelIndex& index, const QPoint& pos) const {
    // The button count is the length of the ButtonsRole list; -1 means there is no button under
    // pos.
    const int count = static_cast<int>(index.data(ButtonsRole).toStringList().size());
    for (int i = 0; i < count; ++i)
        if (buttonRect(row, count, i).contains(pos))
            return i;
    return -1;
}

QSize InfoRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
    // The width follows the view when it is known; the height is the same for every row, which
    // matches setUpRowList's uniform item sizes.
    return {option.rect.width() > 0 ? option.rect.width() : 200, _rowHeight};
}

void InfoRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                            const QModelIndex& index) const {
    const WinTheme& theme = currentTheme();
    const QRect box = content(option.rect);
    const bool alert = index.data(AlertRole).toBool();
    const QColor red = errorTextColor();
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);

    const QRectF shape = QRectF(box).adjusted(1, 1, -1, -1);
    QColor fill = Qt::transparent;
    if (_cards)
        fill = theme.cardBackground;
    // Selection wins over hover, and both replace the card background.
    if (option.state & QStyle::State_Selected)
        fill = theme.subtleFillSelected;
    else if (option.state & QStyle::State_MouseOver)
        fill = theme.subtleFillHover;
    painter->setPen(_cards ? QPen(theme.cardStroke, 1) : Qt::NoPen);
    painter->setBrush(fill);
    painter->drawRoundedRect(shape, _cards ? 8 : 4, _cards ? 8 : 4);
    // The alert tint is 12% red, drawn over the fill.
    if (alert) {
        QColor tint = red;
        tint.setAlphaF(0.12f);
        painter->setPen(Qt::NoPen);
        painter->setBrush(tint);
        painter->drawRoundedRect(shape, _cards ? 8 : 4, _cards ? 8 : 4);
    }
    // The focus ring goes round the row, or round its button when the keyboard is on one.
    const auto* view = qobject_cast<const InfoListView*>(option.widget);
    // The keyboard button only applies on the current row; on other rows the ring goes round the
    // whole row.
    const int keyButton = view && view->currentIndex() == index ? view->keyboardButton() : -1;
    if ((option.state & QStyle::State_HasFocus) && keyButton < 0)
        drawFocusRing(*painter, shape.adjusted(0.75, 0.75, -0.75, -0.75), 4);

    int left = box.left() + kPadding;
    const QIcon icon = index.data(IconRole).value<QIcon>();
    if (!icon.isNull()) {
        // The icon is centred vertically, and the text is pushed right only when there is an icon.
        icon.paint(painter, QRect(left, box.top() + (box.height() - kIcon) / 2, kIcon, kIcon));
        left += kIcon + kGap;
    }

    // From the right: buttons, tag, trailing lines.
    int right = box.right() - kPadding + 1;
    const QStringList buttons = index.data(ButtonsRole).toStringList();
    const int count = static_cast<int>(buttons.size());
    for (int i = 0; i < count; ++i) {
        // Passes option.rect rather than box, since buttonRect applies content() itself.
        const QRect button = buttonRect(option.rect, count, i);
        // Only the button named delete is drawn in red.
        const bool danger = buttons[i] == QStringLiteral("delete");
        const QIcon glyph = fluentIcon(buttons[i], danger ? red : theme.textSecondary, kButtonIcon);
        const int inset = (kButton - kButtonIcon) / 2;
        glyph.paint(painter, button.adjusted(inset, inset, -inset, -inset));
        if (i == keyButton && (option.state & QStyle::State_HasFocus))
            drawFocusRing(*painter, QRectF(button).adjusted(1, 1, -1, -1), 4);
        // right ends 4 px left of the leftmost button, then moves a further 6 px left below.
        right = std::min(right, button.left() - 4);
    }
    if (count > 0)
        right -= kGap / 2;

    const QString tag = index.data(TagRole).toString();
    if (!tag.isEmpty()) {
        const QFont font = withSize(option.font, 11, QFont::DemiBold);
        const QFontMetrics metrics(font);
        // A tag measuring 100 px gets 116; one measuring 200 is capped at 180, and its text is
        // elided to 166.
        const int width = std::min(kTagMax, metrics.horizontalAdvance(tag) + 16);
        const QRect tagRect(right - width, box.top() + (box.height() - metrics.height() - 4) / 2, width,
                            metrics.height() + 4);
        QColor tint = theme.accentColor();
        tint.setAlphaF(0.15f);
        painter->setPen(Qt::NoPen);
        painter->setBrush(tint);
        painter->drawRoundedRect(QRectF(tagRect), 4, 4);
        painter->setFont(font);
        painter->setPen(theme.accentColor());
        painter->drawText(tagRect.adjusted(7, 0, -7, 0), Qt::AlignCenter | Qt::TextSingleLine,
                          metrics.elidedText(tag, Qt::ElideRight, tagRect.width() - 14));
        right = tagRect.left() - kGap;
    }

    const QStringList trailing = index.data(TrailingRole).toStringList();
    if (!trailing.isEmpty()) {
        const QFont font = withSize(option.font, 12);
        const QFontMetrics metrics(font);
        int width = 0;
        // Every line takes the widest line's width and is right-aligned; the first is in the
        // secondary colour, the rest in the accent colour.
        for (const QString& line : trailing)
            width = std::max(width, metrics.horizontalAdvance(line));
        painter->setFont(font);
        const int lineHeight = metrics.height();
        const int top = box.top() + (box.height() - lineHeight * int(trailing.size())) / 2;
        for (int i = 0; i < trailing.size(); ++i) {
            painter->setPen(i == 0 ? theme.textSecondary : theme.accentColor());
            painter->drawText(QRect(right - width, top + i * lineHeight, width, lineHeight),
                              Qt::AlignRight | Qt::AlignVCenter | Qt::TextSingleLine, trailing[i]);
        }
        right -= width + kGap;
    }

    // The space left between the icon and the right-hand elements, never negative.
    const int textWidth = std::max(0, right - left);
    const QString title = index.data(Qt::DisplayRole).toString();
    const QString subtitle = index.data(SubtitleRole).toString();
    const QFont titleFont = option.font;
    const QFont subtitleFont = withSize(option.font, 12);
    const QFontMetrics titleMetrics(titleFont);
    const QFontMetrics subtitleMetrics(subtitleFont);
    const int titleHeight = titleMetrics.height();
    const int subtitleHeight = subtitle.isEmpty() ? 0 : subtitleMetrics.height() + 2;
    // Title and subtitle are centred as one block; the subtitle adds its height plus 2.
    const int top = box.top() + (box.height() - titleHeight - subtitleHeight) / 2;
    painter->setFont(titleFont);
    painter->setPen(theme.textPrimary);
    painter->drawText(QRect(left, top, textWidth, titleHeight), Qt::AlignLeft | Qt::AlignVCenter,
                      titleMetrics.elidedText(title, Qt::ElideRight, textWidth));
    if (!subtitle.isEmpty()) {
        painter->setFont(subtitleFont);
        // On alert rows the subtitle is red.
        painter->setPen(alert ? red : theme.textSecondary);
        painter->drawText(QRect(left, top + titleHeight + 2, textWidth, subtitleHeight - 2),
                          Qt::AlignLeft | Qt::AlignVCenter,
                          subtitleMetrics.elidedText(subtitle, Qt::ElideRight, textWidth));
    }
    painter->restore();
}

bool InfoRowDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view,
                                const QStyleOptionViewItem& option, const QModelIndex& index) {
    if (event && event->type() == QEvent::ToolTip) {
        // Over a button, the tooltip is the ButtonTipsRole entry at that button's index; anywhere
        // else the base delegate handles it.
        const int button = buttonAt(option.rect, index, event->pos());
        const QStringList tips = index.data(ButtonTipsRole).toStringList();
        if (button >= 0 && button < tips.size()) {
            QToolTip::showText(event->globalPos(), tips[button], view);
            return true;
        }
    }
    return QStyledItemDelegate::helpEvent(event, view, option, index);
}

void setUpRowList(QListView* view, QAbstractItemView::SelectionMode selection) {
    // Every row has the same height, so the view lays out only the rows it shows.
    view->setUniformItemSizes(true);
    view->setSelectionMode(selection);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view->setFrameShape(QFrame::NoFrame);
    view->setMouseTracking(true);
    // Hover states reach paint as State_MouseOver only with mouse tracking and WA_Hover.
    view->viewport()->setAttribute(Qt::WA_Hover);
    view->viewport()->setAutoFillBackground(false);
}

InfoListView::InfoListView(int rowHeight, bool cards, QWidget* parent)
    : QListView(parent)
    , _delegate(new InfoRowDelegate(rowHeight, cards, this)) {
    setItemDelegate(_delegate);
    setUpRowList(this, QAbstractItemView::SingleSelection);
}

void InfoListView::mouseReleaseEvent(QMouseEvent* event) {
    // The base handler runs first, so selection and the current index are updated before the
    // signal.
    QListView::mouseReleaseEvent(event);
    if (event->button() != Qt::LeftButton)
        return;
    const QPoint pos = event->position().toPoint();
    const QModelIndex index = indexAt(pos);
    if (!index.isValid())
        return;
    // Hit-tested against the same rect the delegate painted.
    const int button = _delegate->buttonAt(visualRect(index), index, pos);
    if (button >= 0)
        emit buttonClicked(index, button);
    else
        emit openRequested(index);
}

void InfoListView::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
    _button = -1; // a new row starts on the row itself
    QListView::currentChanged(current, previous);
}

void InfoListView::moveToButton(int button) {
    _button = button;
    const QModelIndex current = currentIndex();
    // Repaints the row so the focus ring moves.
    viewport()->update(visualRect(current));
    const QStringList tips = current.data(ButtonTipsRole).toStringList();
    // -1, or a button without a tip, hides any tooltip.
    if (button < 0 || button >= tips.size()) {
        QToolTip::hideText();
        return;
    }
    const QRect rect = _delegate->buttonRect(
        visualRect(current), static_cast<int>(current.data(ButtonsRole).toStringList().size()), button);
    // The tooltip is anchored at the button's bottom-left and hides once the pointer leaves that
    // rect.
    QToolTip::showText(viewport()->mapToGlobal(rect.bottomLeft()), tips[button], viewport(), rect);
}

void InfoListView::keyPressEvent(QKeyEvent* event) {
    const QModelIndex current = currentIndex();
    const int key = event->key();
    const int count =
        current.isValid() ? static_cast<int>(current.data(ButtonsRole).toStringList().size()) : 0;
    if (_button >= count)
        _button = -1; // the row lost buttons since
    // Space and Enter act on the keyboard button when one is chosen, and otherwise open the row.
    if (current.isValid() && (key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter)) {
        if (_button >= 0)
            emit buttonClicked(current, _button);
        else
            emit openRequested(current);
        event->accept();
        return;
    }
    if (count > 0 && (key == Qt::Key_Right || key == Qt::Key_Left)) {
        const int step = key == Qt::Key_Right ? 1 : -1;
        // Clamped: Left from the row (-1) stays on the row, and Right from the last button stays
        // there; with 2 buttons, Right from -1 goes to 0.
        moveToButton(std::clamp(_button + step, -1, count - 1));
        event->accept();
        return;
    }
    // Delete presses the last button, whatever it is; on a row without buttons the key is simply
    // consumed.
    if (current.isValid() && key == Qt::Key_Delete) {
        const int count = static_cast<int>(current.data(ButtonsRole).toStringList().size());
        if (count > 0)
            emit buttonClicked(current, count - 1);
        event->accept();
        return;
    }
    // Other keys, including Up and Down, get the list's default handling.
    QListView::keyPressEvent(event);
}
