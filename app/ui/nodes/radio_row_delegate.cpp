/*
 * Paints each node-list row from its model roles: a hover fill, a focus ring, the radio glyph
 * (filled when SelectedRole is set) and, on testable rows, the test button or a turning arc with
 * the delay reading to its left, then the label. Layout runs right to left: textRight starts at
 * the right padding and moves left past the button and the reading, so the label is elided before
 * it can overlap them. testButtonRect is static so the list view can hit-test the same square that
 * is painted, and helpEvent shows the test tooltip only over it.
 */
#include "ui/nodes/radio_row_delegate.h"

#include <QAbstractItemView>
#include <QHelpEvent>
#include <QPainter>
#include <QToolTip>

#include "ui/nodes/node_delay_action.h"
#include "ui/nodes/radio_list_view.h"
#include "ui/theme/fluent_icons.h"
#include "ui/theme/win_theme.h"
#include "ui/widgets/painted_button.h"

namespace {
// Pixel sizes of the row: side padding, radio glyph, gap between parts, the square test button,
// its icon and the turning ring.
constexpr int kPadding = 12;
constexpr int kGlyph = 18;
constexpr int kGap = 12;
constexpr int kButton = 28;
constexpr int kButtonIcon = 16;
constexpr int kRing = 16;
} // namespace

RadioRowDelegate::RadioRowDelegate(int rowHeight, QObject* parent)
    : QStyledItemDelegate(parent)
    , _rowHeight(rowHeight) {}

QRect RadioRowDelegate::testButtonRect(const QRect& row) {
    // For a row with right() 399 and height 40 the button spans x 360 to 387 and starts at y 6:
    // its right edge 12 pixels in from the row's, centred vertically.
    return {row.right() - kPadding - kButton + 1, row.top() + (row.height() - kButton) / 2, kButton, kButton};
}

QSize RadioRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
    // Width comes from the option when it has one, else 200; the height is always the fixed row
    // height.
    return {option.rect.width() > 0 ? option.rect.width() : 200, _rowHeight};
}

void RadioRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                             const QModelIndex& index) const {
    const WinTheme& theme = currentTheme();
    const QRect row = option.rect;
    // A row that cannot be chosen is drawn disabled even in an enabled view, and gets no hover
    // fill.
    const bool enabled = (option.state & QStyle::State_Enabled) && index.data(ChoosableRole).toBool();
    const bool selected = index.data(SelectedRole).toBool();
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);

    const QRectF box = QRectF(row).adjusted(1, 1, -1, -1);
    if ((option.state & QStyle::State_MouseOver) && enabled) {
        painter->setPen(Qt::NoPen);
        painter->setBrush(theme.subtleFillHover);
        painter->drawRoundedRect(box, 4, 4);
    }
    // The focus ring goes round the row, or round its test button when the keyboard is on it.
    const auto* view = qobject_cast<const RadioListView*>(option.widget);
    // Only the current, still testable row can have the keyboard on its button, the same test the
    // view's key handler makes.
    const bool keyOnTest =
        view && view->keyboardOnTest() && view->currentIndex() == index && index.data(TestableRole).toBool();
    if ((option.state & QStyle::State_HasFocus) && !keyOnTest) {
        painter->setPen(QPen(theme.textPrimary, 1.5));
        painter->setBrush(Qt::NoBrush);
        // Inset by half the 1.5-pixel pen so the whole stroke falls inside box.
        painter->drawRoundedRect(box.adjusted(0.75, 0.75, -0.75, -0.75), 4, 4);
    }

    // The radio glyph.
    const QColor glyph =
        !enabled ? theme.textDisabled : (selected ? theme.accentColor() : theme.textSecondary);
    // The 0.75 inset and the 1.5 smaller size keep the 1.5-pixel pen inside the 18-pixel glyph
    // square.
    const QRectF ring(row.left() + kPadding + 0.75, row.top() + (row.height() - kGlyph) / 2.0 + 0.75,
                      kGlyph - 1.5, kGlyph - 1.5);
    painter->setPen(QPen(glyph, 1.5));
    painter->setBrush(Qt::NoBrush);
    painter->drawEllipse(ring);
    if (selected) {
        painter->setPen(Qt::NoPen);
        painter->setBrush(glyph);
        painter->drawEllipse(ring.center(), 5, 5);
    }

    // The delay action at the right: the reading, then the ring or the test button.
    int textRight = row.right() - kPadding;
    if (index.data(TestableRole).toBool()) {
        const QRect button = testButtonRect(row);
        if (index.data(TestingRole).toBool()) {
            // A 14-pixel square centred on the button: for a button centre of (373, 19) it spans x
            // 366 to 380.
            const QRectF arc(button.center().x() - kRing / 2.0 + 1, button.center().y() - kRing / 2.0 + 1,
                             kRing - 2, kRing - 2);
            const int angle = _action ? _action->spinAngle() : 0;
            painter->setPen(QPen(theme.accentColor(), 2, Qt::SolidLine, Qt::RoundCap));
            // Angles are in sixteenths of a degree, positive counter-clockwise, so a growing
            // spinAngle turns the 270-degree arc clockwise; with no action it stays at 0.
            painter->drawArc(arc, -angle * 16, 270 * 16);
        } else {
            const QIcon icon = fluentIcon(QStringLiteral("timer"), theme.textSecondary, kButtonIcon);
            icon.paint(painter, button.adjusted((kButton - kButtonIcon) / 2, (kButton - kButtonIcon) / 2,
                                                -(kButton - kButtonIcon) / 2, -(kButton - kButtonIcon) / 2));
        }
        if (keyOnTest && (option.state & QStyle::State_HasFocus))
            drawFocusRing(*painter, QRectF(button).adjusted(1, 1, -1, -1), 4);
        // The reading ends 6 pixels (half a gap) left of the button.
        textRight = button.left() - kGap / 2;
        const QVariant delay = index.data(DelayRole);
        if (delay.isValid()) {
            QFont small = option.font;
            small.setPixelSize(12);
            small.setWeight(QFont::DemiBold);
            painter->setFont(small);
            const QString text = QString::number(delay.toInt()) + QStringLiteral(" ms");
            const int width = QFontMetrics(small).horizontalAdvance(text);
            const QRect delayRect(textRight - width, row.top(), width, row.height());
            painter->setPen(delayColor(delay.toInt()));
            painter->drawText(delayRect, Qt::AlignVCenter | Qt::AlignRight | Qt::TextSingleLine, text);
            // The label stops a full gap left of the reading; without a reading it stops 6 pixels
            // left of the button, and on untestable rows at the right padding.
            textRight = delayRect.left() - kGap;
        }
    }

    // The label: text from outside, drawn as it is, one line.
    painter->setFont(option.font);
    const int textLeft = row.left() + kPadding + kGlyph + kGap;
    // The label starts 12 + 18 + 12 = 42 pixels into the row; on a narrow row textRight can lie
    // left of that, so the width is clamped to 0.
    const QRect textRect(textLeft, row.top(), std::max(0, textRight - textLeft), row.height());
    painter->setPen(enabled ? theme.textPrimary : theme.textDisabled);
    const QString label = index.data(Qt::DisplayRole).toString();
    painter->drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine,
                      option.fontMetrics.elidedText(label, Qt::ElideRight, textRect.width()));
    painter->restore();
}

bool RadioRowDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view,
                                 const QStyleOptionViewItem& option, const QModelIndex& index) {
    // Only a testable row whose test is not running shows the tip, and only over its button;
    // anything else goes to the base handler.
    if (event && event->type() == QEvent::ToolTip && index.data(TestableRole).toBool() &&
        !index.data(TestingRole).toBool() && testButtonRect(option.rect).contains(event->pos())) {
        QToolTip::showText(event->globalPos(), _testToolTip, view);
        return true;
    }
    return QStyledItemDelegate::helpEvent(event, view, option, index);
}
