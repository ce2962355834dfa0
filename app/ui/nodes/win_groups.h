#pragma once

#include <QMap>
#include <QSet>
#include <qcoro/qcorotask.h>

#include "ui/page/list_page.h"

class AppController;
class GroupCard;
class NodeDelayAction;
class QVBoxLayout;

// The groups page: one card per proxy group of the profile, in profile order, each opening to its
// members. Cards are kept by group name, so an open card stays open when groups move.
class WinGroups : public ListPage {
    Q_OBJECT
public:
    explicit WinGroups(AppController& controller, QWidget* parent = nullptr);

    const QSet<QString>& testingGroups() const { return _testingGroups; }
    const QSet<QString>& expanded() const { return _expanded; }
    // The card of a group, null when the profile has no such group.
    GroupCard* card(const QString& group) const { return _cards.value(group); }
    // The cards in the order shown.
    QList<GroupCard*> cards() const;
    NodeDelayAction* delayAction() const { return _delayAction; }

    void toggle(const QString& group);
    // Tests every member of a group; ignored while that group's test runs.
    QCoro::Task<void> testGroup(QString group);
    QCoro::Task<void> choose(QString group, QString member);

private:
    void refresh();
    void refreshIcons() override;
    QCoro::Task<void> refreshGroupNow();

    AppController& _controller;
    QSet<QString> _testingGroups;
    QSet<QString> _expanded;
    QMap<QString, GroupCard*> _cards;
    QMap<QString, std::pair<QStringList, QStringList>> _members; // per group: its list, its members
    QWidget* _cardsBox;
    QVBoxLayout* _cardsLayout;
    NodeDelayAction* _delayAction;
};
