/*
 * Builds and updates one group card, a clickable header over a member list that stays hidden until
 * the card is expanded. The constructor turns header clicks and the expand and test buttons into
 * signals carrying the group name. It forwards member picks as chooseRequested only for a select
 * group and sends a member's test press straight to the shared NodeDelayAction. setState copies a
 * group snapshot into the labels, tags, model and list height, and touches visibility and the
 * chevron only when the expanded flag differs from the last one.
 */
#include "ui/nodes/group_card.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPixmap>
#include <QToolButton>
#include <QTransform>
#include <QVBoxLayout>

#include "state/app_strings.h"
#include "ui/nodes/node_delay_action.h"
#include "ui/nodes/node_list_model.h"
#include "ui/nodes/radio_list_view.h"
#include "ui/nodes/radio_row_delegate.h"
#include "ui/theme/fluent_icons.h"
#include "ui/theme/win_style.h"
#include "ui/theme/win_theme.h"
#include "ui/widgets/progress_ring.h"
#include "ui/widgets/tag.h"

namespace {
constexpr int kIconSize = 16;
// The only type whose members the user picks; choosable compares it exactly, while typeLabel
// ignores case.
const QString kSelectType = QStringLiteral("select");
} // namespace

GroupCard::GroupCard(NodeDelayAction* delayAction, QWidget* parent)
    : QFrame(parent)
    , _header(new QWidget(this))
    , _expand(new QToolButton(_header))
    , _name(plainLabel({}, _header, TextRole::bodyStrong))
    , _typeTag(new Tag({}, true, _header))
    , _now(plainLabel({}, _header, TextRole::caption))
    , _countTag(new Tag({}, false, _header))
    , _test(new QToolButton(_header))
    , _ring(new ProgressRing(kIconSize, _header))
    , _list(new RadioListView(kRowHeight, this))
    , _model(new NodeListModel(false, this)) {
    setWidgetRole(this, WidgetRole::card);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->setSpacing(4);

    auto* header = new QHBoxLayout(_header);
    header->setContentsMargins(4, 4, 8, 4);
    header->setSpacing(8);
    setWidgetRole(_expand, WidgetRole::subtleButton);
    _expand->setIconSize(QSize(kIconSize, kIconSize));
    header->addWidget(_expand, 0, Qt::AlignVCenter);
    auto* text = new QVBoxLayout;
    text->setSpacing(4);
    // The name is cut with an ellipsis rather than widening the card.
    _name->setMinimumWidth(0);
    _name->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    text->addWidget(_name);
    auto* facts = new QHBoxLayout;
    facts->setSpacing(8);
    facts->addWidget(_typeTag);
    setSecondaryText(_now);
    facts->addWidget(_now);
    facts->addWidget(_countTag);
    facts->addStretch();
    text->addLayout(facts);
    header->addLayout(text, 1);
    setWidgetRole(_test, WidgetRole::subtleButton);
    _test->setIconSize(QSize(kIconSize, kIconSize));
    header->addWidget(_test, 0, Qt::AlignVCenter);
    header->addWidget(_ring, 0, Qt::AlignVCenter);
    _ring->hide();
    // Lets eventFilter see releases on the header's own area, so the whole header works as a
    // toggle.
    _header->installEventFilter(this);
    layout->addWidget(_header);

    _list->setModel(_model);
    // The view and the model share one delay action: the view for test presses, the model to
    // report TestingRole and repaint on testingChanged.
    _list->setDelayAction(delayAction);
    _model->setDelayAction(delayAction);
    _list->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // Collapsed at first, matching _expanded; setState shows the list only when the snapshot's
    // flag differs.
    _list->hide();
    layout->addWidget(_list);

    connect(_expand, &QToolButton::clicked, this, [this] { emit toggleRequested(_group); });
    connect(_test, &QToolButton::clicked, this, [this] { emit testRequested(_group); });
    connect(_list, &RadioListView::chooseRequested, this, [this](const QModelIndex& index) {
        if (choosable())
            emit chooseRequested(_group, index.data(NameRole).toString());
    });
    // Member tests skip the card's signals; the receiver is delayAction, so the connection ends
    // with it, and the task press returns is not awaited here.
    connect(_list, &RadioListView::testRequested, delayAction,
            [delayAction](const QModelIndex& index) { delayAction->press(index.data(NameRole).toString()); });
    refreshIcons();
}

int GroupCard::listHeight(qsizetype members) {
    // Three members give 132 px; twenty give 8 × 44 = 352 px and the rest scroll.
    return static_cast<int>(std::min<qsizetype>(members, kMaxVisibleRows)) * kRowHeight;
}

namespace {

// The type in the UI language; a type the table does not know is shown as the core names it.
QString typeLabel(const QString& type, const AppStrings& strings) {
    // The labels are held by reference into strings, so no label text is copied for the lookup.
    const std::pair<const char*, const QString&> known[] = {
        {"select", strings.groupTypeSelect},     {"url-test", strings.groupTypeUrlTest},
        {"fallback", strings.groupTypeFallback}, {"load-balance", strings.groupTypeLoadBalance},
        {"relay", strings.groupTypeRelay},
    };
    // A case-insensitive match, so "URL-Test" still gets the url-test label.
    for (const auto& [name, label] : known)
        if (type.compare(QLatin1String(name), Qt::CaseInsensitive) == 0)
            return label;
    return type;
}

} // namespace

bool GroupCard::choosable() const {
    // Other types are chosen by the core itself.
    return _type == kSelectType;
}

void GroupCard::setState(const State& state, const AppStrings& strings) {
    _group = state.name;
    _type = state.type;
    // For a group named Proxy the object name becomes "group:Proxy".
    setObjectName(QStringLiteral("group:") + state.name);
    _name->setText(state.name);
    _name->setToolTip({});
    _typeTag->setLabel(typeLabel(state.type, strings));
    _now->setText(state.now.value_or(QString()));
    // Hidden both when the group reports no current member and when it reports an empty one.
    _now->setVisible(state.now.has_value() && !state.now->isEmpty());
    _countTag->setLabel(QString::number(state.members.size()));
    _test->setToolTip(strings.delayTest);
    _test->setAccessibleName(strings.delayTest + QStringLiteral(" ") + state.name);
    // The test button and the ring swap places while the group is tested.
    _test->setVisible(!state.testing);
    _ring->setVisible(state.testing);
    _expand->setAccessibleName(state.name);
    _list->setAccessibleName(state.name);
    _list->setAccessibleDescription(strings.nodeListKeys);
    _list->rowDelegate()->setTestToolTip(strings.delayTest);
    _model->setNodes(state.members);
    // The model has no automatic row, so its rows are exactly the members.
    _model->setState(state.now, choosable(), state.delays);
    _list->setFixedHeight(listHeight(state.members.size()));
    // Only a change of the flag shows or hides the list and redraws the chevron; repeated
    // snapshots leave both alone.
    if (_expanded != state.expanded) {
        _expanded = state.expanded;
        _list->setVisible(_expanded);
        refreshIcons();
    }
}

void GroupCard::refreshIcons() {
    const WinTheme& theme = currentTheme();
    const QIcon chevron = fluentIcon(QStringLiteral("chevron_right"), theme.textSecondary, kIconSize);
    if (_expanded) {
        // An open card points its chevron down.
        const QPixmap right = chevron.pixmap(QSize(kIconSize, kIconSize), devicePixelRatio());
        _expand->setIcon(QIcon(right.transformed(QTransform().rotate(90))));
    } else {
        _expand->setIcon(chevron);
    }
    _test->setIcon(fluentIcon(QStringLiteral("timer"), theme.textSecondary, kIconSize));
}

bool GroupCard::eventFilter(QObject* watched, QEvent* event) {
    // A click anywhere on the header opens or closes the card.
    if (watched == _header && event->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        emit toggleRequested(_group);
        // The release is consumed so nothing else on the header handles the same click.
        return true;
    }
    return QFrame::eventFilter(watched, event);
}

void GroupCard::changeEvent(QEvent* event) {
    QFrame::changeEvent(event);
    // The icons are drawn in the theme's secondary text colour, so a palette or style change
    // redraws them.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange)
        refreshIcons();
}
