/*
 * Shows transient severity bars over a window; each is a child of that window, and the visible
 * ones stack. The constructor sizes the new bar and slides it in, then restacks the others below
 * it. dismiss hides the bar, schedules its deletion and restacks the rest. Each bar filters its
 * window's resize events to place itself again, and in a dialog restack also widens the layout's
 * top margin to make room. A single-shot timer closes each bar and pauses while the pointer is on
 * it.
 */
#include "ui/widgets/info_bar.h"

#include <QAccessible>
#include <QDialog>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QToolButton>

#include "state/app_strings.h"
#include "ui/theme/win_style.h"
#include "ui/theme/win_theme.h"

namespace {

// The gap above the first bar, between bars and at the window's sides; a bar is at most 560 wide.
constexpr int kTopMargin = 16;
constexpr int kGap = 8;
constexpr int kMaxWidth = 560;
constexpr int kSideMargin = 24;

// Zero: each bar's time comes from its severity and length.
std::chrono::milliseconds& displayTimeSlot() {
    // Shared by every bar; setDisplayTime writes it.
    static std::chrono::milliseconds time{0};
    return time;
}

// A dialog's layout margin before bars pushed its content down.
const char* const kBaseMarginProperty = "infoBarBaseMargin";

// Where bars start in `window` (its coordinates): below the title of the page shown in `area`, so
// the title stays readable.
int stackTop(QWidget* window, const QRect& area, QWidget* areaWidget) {
    // Without a visible title in the top band, bars start 16 below the area's top.
    int top = area.top() + kTopMargin;
    QWidget* scope = areaWidget ? areaWidget : window;
    for (const QLabel* label : scope->findChildren<QLabel*>()) {
        // Titles are found by their winText property; hidden ones are skipped.
        if (label->property("winText").toString() != QLatin1String("title") || !label->isVisible())
            continue;
        const QRect title(label->mapTo(window, QPoint()), label->size());
        // Only a title in the top band of the area: a heading further down is content.
        if (title.top() < area.top() + area.height() / 3)
            top = std::max(top, title.bottom() + 1 + kGap);
    }
    return top;
}

// The round severity badge: a check mark on success, a cross on error.
class SeverityIcon : public QWidget {
public:
    SeverityIcon(bool error, QWidget* parent)
        : QWidget(parent)
        , _error(error) {
        setFixedSize(16, 16);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        const WinTheme& theme = currentTheme();
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(_error ? theme.errorIcon : theme.successIcon);
        painter.drawEllipse(QRectF(0, 0, 16, 16));
        // The mark contrasts with the badge fill in both light and dark themes.
        QPen mark(theme.isDark() ? QColor(Qt::black) : QColor(Qt::white), 1.6);
        mark.setCapStyle(Qt::RoundCap);
        mark.setJoinStyle(Qt::RoundJoin);
        painter.setPen(mark);
        if (_error) {
            painter.drawLine(QPointF(5.5, 5.5), QPointF(10.5, 10.5));
            painter.drawLine(QPointF(10.5, 5.5), QPointF(5.5, 10.5));
        } else {
            QPainterPath check;
            check.moveTo(4.5, 8.3);
            check.lineTo(7, 10.8);
            check.lineTo(11.5, 5.5);
            painter.drawPath(check);
        }
    }

private:
    bool _error;
};

} // namespace

InfoBar::InfoBar(QWidget* window, const QString& title, const QString& content, bool error, QWidget* area)
    : QFrame(window)
    , _error(error)
    , _area(area) {
    setObjectName(QStringLiteral("winInfoBar"));
    setAccessibleName(title);
    setAccessibleDescription(content);
    setFocusPolicy(Qt::NoFocus);

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(16, 12, 8, 12);
    layout->setSpacing(12);
    auto* icon = new SeverityIcon(error, this);
    layout->addWidget(icon, 0, Qt::AlignTop);
    layout->setAlignment(icon, Qt::AlignTop);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    _title = plainLabel(title, this, TextRole::bodyStrong);
    _title->setWordWrap(true);
    texts->addWidget(_title);
    _content = plainLabel(content, this);
    _content->setWordWrap(true);
    _content->setVisible(!content.isEmpty());
    texts->addWidget(_content);
    layout->addLayout(texts, 1);

    _close = new QToolButton(this);
    _close->setText(QStringLiteral("✕"));
    // The close button's language follows the theme's chinese flag.
    const AppStrings& strings = currentTheme().chinese ? AppStrings::zh() : AppStrings::en();
    _close->setAccessibleName(strings.close);
    _close->setToolTip(strings.close);
    setWidgetRole(_close, WidgetRole::subtleButton);
    _close->setCursor(Qt::PointingHandCursor);
    layout->addWidget(_close, 0, Qt::AlignTop);
    connect(_close, &QToolButton::clicked, this, &InfoBar::dismiss);

    _timer.setSingleShot(true);
    // The time depends on the title and content together; the joining newline counts as one
    // character.
    _timer.setInterval(displayTime(error, title + u'\n' + content));
    connect(&_timer, &QTimer::timeout, this, &InfoBar::dismiss);

    // Watching the window lets the bar place itself again when the window is resized.
    window->installEventFilter(this);
    // place(true) sizes the bar and starts its slide down from above its target.
    place(true);
    show();
    raise();
    // The newest bar is on top: the older ones move down under it.
    restack(window, this);
    _timer.start();
    // Announced to assistive tools as an alert.
    QAccessibleEvent alert(this, QAccessible::Alert);
    QAccessible::updateAccessibility(&alert);
}

void InfoBar::setAction(const QString& text, std::function<void()> run) {
    // A second call is ignored, and the first action stays.
    if (_action)
        return;
    _action = new QPushButton(text, this);
    _action->setObjectName(QStringLiteral("infoBarAction"));
    _action->setCursor(Qt::PointingHandCursor);
    _action->setFocusPolicy(Qt::StrongFocus);
    auto* row = static_cast<QHBoxLayout*>(layout());
    // Before the close button, at the top like it.
    row->insertWidget(row->indexOf(_close), _action, 0, Qt::AlignTop);
    // dismiss runs first, so the bar is already closing when run executes; a null run only closes
    // the bar.
    connect(_action, &QPushButton::clicked, this, [this, run = std::move(run)] {
        dismiss();
        if (run)
            run();
    });
    // Time enough to reach for the button.
    _timer.setInterval(std::max(_timer.interval(), 10000));
    // A stopped timer means the pointer is on the bar, and leaveEvent will restart it from what
    // remained.
    if (_timer.isActive())
        _timer.start();
    // The new button can change the wrapped height, so the bar is resized and the stack placed
    // again.
    const int height =
        layout()->hasHeightForWidth() ? layout()->totalHeightForWidth(width()) : sizeHint().height();
    resize(width(), height);
    // Passing this bar as sliding keeps it where it is while the others move.
    restack(parentWidget(), this);
}

QString InfoBar::title() const {
    return _title->text();
}

QString InfoBar::content() const {
    return _content->text();
}

std::chrono::milliseconds InfoBar::displayTime(bool error, const QString& text) {
    using std::chrono::milliseconds;
    // A fixed time set by setDisplayTime overrides the computed one.
    if (displayTimeSlot() > milliseconds(0))
        return displayTimeSlot();
    // Reading time: about 15 Latin letters a second; an ideograph is read about as slowly as a
    // short word.
    qint64 weight = 0;
    // Characters from U+2E80 up weigh 3 and all others weigh 1.
    for (const QChar c : text)
        weight += c.unicode() >= 0x2E80 ? 3 : 1;
    const milliseconds least(error ? 10000 : 5000);
    const milliseconds reading(4000 + 70 * weight);
    // A 30-letter success text gives 4000 + 70 × 30 = 6100 ms, above the 5 s floor; 800 letters
    // reach the 60 s cap.
    return std::min(std::max(least, reading), milliseconds(60000));
}

void InfoBar::setDisplayTime(std::chrono::milliseconds time) {
    displayTimeSlot() = time;
}

void InfoBar::dismiss() {
    // A second dismiss, such as a close click after a timeout, is ignored.
    if (!isVisible() && !_timer.isActive())
        return;
    _timer.stop();
    hide();
    // The window is read before deleteLater; restack then skips this bar because it is hidden.
    QWidget* window = parentWidget();
    deleteLater();
    // The bars below move up into the space.
    restack(window, nullptr);
}

void InfoBar::restack(QWidget* window, const InfoBar* sliding) {
    int total = 0;
    for (auto* other : window->findChildren<InfoBar*>(Qt::FindDirectChildrenOnly)) {
        if (!other->isVisible())
            continue;
        if (other != sliding)
            other->place(false);
        // total is the height of the whole stack, gaps included.
        total += other->height() + kGap;
    }
    // In a dialog the bars take room above its content instead of covering its labels.
    auto* dialog = qobject_cast<QDialog*>(window);
    QLayout* layout = dialog ? dialog->layout() : nullptr;
    if (!layout)
        return;
    QMargins margins = layout->contentsMargins();
    // The first restack records the dialog's own top margin, so later ones add to it instead of
    // piling up.
    QVariant base = dialog->property(kBaseMarginProperty);
    if (!base.isValid()) {
        base = margins.top();
        dialog->setProperty(kBaseMarginProperty, base);
    }
    // With a base margin of 24 and one bar 60 tall, total is 68 and the top margin becomes 24 + 68
    // + 16 = 108; with no bars it goes back to 24.
    margins.setTop(base.toInt() + (total > 0 ? total + kTopMargin : 0));
    layout->setContentsMargins(margins);
}

int InfoBar::stackOffset() const {
    int offset = 0;
    // Newer bars (created after this one) sit above it.
    bool newer = false;
    for (auto* other : parentWidget()->findChildren<InfoBar*>(Qt::FindDirectChildrenOnly)) {
        // Only visible bars listed after this one count, each adding its height plus the gap.
        if (newer && other->isVisible())
            offset += other->height() + kGap;
        if (other == this)
            newer = true;
    }
    return offset;
}

void InfoBar::enterEvent(QEnterEvent* event) {
    // Held while the pointer rests on it; the rest of its time runs once the pointer leaves.
    if (_timer.isActive()) {
        // A negative remaining time is clamped to zero, and leaveEvent then gives at least 2 s.
        _pausedRemaining = std::max(_timer.remainingTime(), 0);
        _timer.stop();
    }
    QFrame::enterEvent(event);
}

void InfoBar::leaveEvent(QEvent* event) {
    if (_pausedRemaining) {
        // At least 2 s remain after the pointer leaves, so a nearly expired bar does not vanish at
        // once.
        _timer.start(std::max(*_pausedRemaining, 2000));
        _pausedRemaining.reset();
    }
    QFrame::leaveEvent(event);
}

void InfoBar::place(bool animate) {
    QWidget* window = parentWidget();
    // A hidden area falls back to the whole window.
    const QRect area =
        _area && _area->isVisible() ? QRect(_area->mapTo(window, QPoint()), _area->size()) : window->rect();
    // The width is the area minus the side margins, kept between 200 and 560: an 800-wide area
    // gives 560, a 300-wide one gives 252.
    const int width = std::min(kMaxWidth, std::max(200, area.width() - 2 * kSideMargin));
    // The height follows the wrapped text at that width when the layout supports height-for-width.
    const int height =
        layout()->hasHeightForWidth() ? layout()->totalHeightForWidth(width) : sizeHint().height();
    resize(width, height);
    // In a dialog bars start at the top margin, because restack moves the dialog's content down
    // instead.
    const int top = qobject_cast<QDialog*>(window) ? kTopMargin : stackTop(window, area, _area);
    const QPoint target(area.left() + (area.width() - width) / 2, top + stackOffset());
    if (!animate) {
        // A running slide is stopped so it cannot override the new position.
        if (_slide)
            _slide->stop();
        move(target);
        return;
    }
    auto* slide = new QPropertyAnimation(this, "pos", this);
    slide->setDuration(200);
    // The slide starts one bar height plus 16 above the target and eases down over 200 ms.
    slide->setStartValue(QPoint(target.x(), target.y() - height - kTopMargin));
    slide->setEndValue(target);
    slide->setEasingCurve(QEasingCurve::OutCubic);
    // _slide is a QPointer, so it clears when the animation deletes itself on stopping.
    _slide = slide;
    slide->start(QAbstractAnimation::DeleteWhenStopped);
}

bool InfoBar::eventFilter(QObject* watched, QEvent* event) {
    // Only a resize of the parent window places the bar again, and only while the bar is shown.
    if (watched == parentWidget() && event->type() == QEvent::Resize && isVisible())
        place(false);
    return QFrame::eventFilter(watched, event);
}

void InfoBar::paintEvent(QPaintEvent*) {
    const WinTheme& theme = currentTheme();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(theme.cardStroke, 1));
    painter.setBrush(_error ? theme.errorBackground : theme.successBackground);
    // The half-pixel inset puts the 1 px stroke on whole pixels.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
}

InfoBar* showInfo(QWidget* context, const QString& title, const QString& content, bool error) {
    if (!context)
        return nullptr;
    QWidget* window = context->window();
    // The shell's page area, when the context is inside the shell.
    QWidget* area = nullptr;
    // Walks up from the context to the first ancestor with a direct child named winContentLayer;
    // that child becomes the area.
    for (QWidget* w = context; w && !area; w = w->parentWidget())
        area = w->findChild<QWidget*>(QStringLiteral("winContentLayer"), Qt::FindDirectChildrenOnly);
    // The window is the bar's parent, and dismiss deletes the bar.
    return new InfoBar(window, title, content, error, area);
}
