#include "ui/nodes/win_groups.h"
#include "ui/page/page_action.h"

#include <QEvent>
#include <QLabel>
#include <QPointer>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

#include "platform/errors.h"
#include "state/app_controller.h"
#include "ui/nodes/group_card.h"
#include "ui/nodes/node_delay_action.h"
#include "ui/theme/fluent_icons.h"
#include "ui/theme/win_style.h"
#include "ui/theme/win_theme.h"
#include "ui/widgets/empty_hint.h"
#include "ui/widgets/info_bar.h"

WinGroups::WinGroups(AppController& controller, QWidget* parent)
    : ListPage(parent)
    , _controller(controller)
    , _cardsBox(new QWidget)
    , _cardsLayout(new QVBoxLayout(_cardsBox))
    , _delayAction(new NodeDelayAction(controller, this)) {
    setEmptyIcon(0xF291);

    auto* scroll = pageScrollArea(body(), false);
    setWidgetRole(_cardsBox, WidgetRole::page);
    _cardsLayout->setContentsMargins(0, 0, 8, 0);
    _cardsLayout->setSpacing(8);
    _cardsLayout->addStretch();
    scroll->setWidget(_cardsBox);
    body()->addWidget(scroll);
    addBody();

    _controller.whenChanged(ControllerChange::lists | ControllerChange::settings |
                                ControllerChange::connection,
                            this, [this] { refresh(); });
    refresh();
    // The current members may have changed in the core since the last look. Started from the
    // event loop: the re-read notifies, and a notification while the shell is still building this
    // page would ask it for the page again.
    QTimer::singleShot(0, this, [this] { refreshGroupNow(); });
}

QCoro::Task<void> WinGroups::refreshGroupNow() {
    try {
        co_await _controller.refreshGroupNow();
    } catch (...) {
        // Background work: the previous values stay.
    }
}

QList<GroupCard*> WinGroups::cards() const {
    QList<GroupCard*> shown;
    for (int i = 0; i < _cardsLayout->count(); ++i)
        if (auto* card = qobject_cast<GroupCard*>(_cardsLayout->itemAt(i)->widget()))
            shown << card;
    return shown;
}

void WinGroups::refresh() {
    const AppStrings& s = _controller.strings();
    title()->setText(s.navProxyGroups);
    emptyHint()->setText(s.noGroups);

    QSet<QString> present;
    int position = 0;
    for (const GroupInfo& group : _controller.proxyGroups()) {
        // A name the profile repeats is one group: the first one, as everywhere else.
        if (present.contains(group.name))
            continue;
        present.insert(group.name);
        GroupCard* card = _cards.value(group.name);
        if (!card) {
            card = new GroupCard(_delayAction, _cardsBox);
            connect(card, &GroupCard::toggleRequested, this, &WinGroups::toggle);
            connect(card, &GroupCard::testRequested, this, [this](const QString& name) { testGroup(name); });
            connect(card, &GroupCard::chooseRequested, this,
                    [this](const QString& name, const QString& member) { choose(name, member); });
            _cards.insert(group.name, card);
        }
        GroupCard::State state;
        state.name = group.name;
        state.type = group.type;
        // Members are worked out again only when the group's list changed (copies share it).
        auto cached = _members.find(group.name);
        if (cached == _members.end() || cached->first != group.members)
            cached = _members.insert(group.name, {group.members, _controller.groupMembers(group.name)});
        state.members = cached->second;
        const auto now = _controller.groupNow().constFind(group.name);
        if (now != _controller.groupNow().constEnd() && !now.value().isEmpty())
            state.now = now.value();
        state.delays = _controller.delays();
        state.expanded = _expanded.contains(group.name);
        state.testing = _testingGroups.contains(group.name);
        card->setState(state, s);
        if (_cardsLayout->indexOf(card) != position) {
            _cardsLayout->removeWidget(card);
            _cardsLayout->insertWidget(position, card);
        }
        ++position;
    }
    for (auto it = _cards.begin(); it != _cards.end();) {
        if (present.contains(it.key())) {
            ++it;
            continue;
        }
        // Gone from the profile; the card may be the sender of the signal being handled.
        _cardsLayout->removeWidget(it.value());
        it.value()->hide();
        it.value()->deleteLater();
        _members.remove(it.key());
        it = _cards.erase(it);
    }
    body()->setCurrentIndex(present.isEmpty() ? 0 : 1);
}

void WinGroups::toggle(const QString& group) {
    if (!_expanded.remove(group))
        _expanded.insert(group);
    refresh();
}

QCoro::Task<void> WinGroups::testGroup(QString group) {
    if (_testingGroups.contains(group))
        co_return;
    _testingGroups.insert(group);
    refresh();
    QCoro::Task<PageActionResult> run = runReported(this, _controller.testGroupDelays(group));
    if (!(co_await std::move(run)).pageAlive)
        co_return;
    _testingGroups.remove(group);
    refresh();
}

QCoro::Task<void> WinGroups::choose(QString group, QString member) {
    QCoro::Task<PageActionResult> run = runReported(this, _controller.selectGroupProxy(group, member));
    co_await std::move(run);
}

void WinGroups::refreshIcons() {
    refresh(); // the cards draw their icons when they are refreshed
}
