#pragma once

#include <QFrame>
#include <QMap>
#include <QStringList>
#include <optional>

struct AppStrings;
struct GroupInfo;
class NodeDelayAction;
class NodeListModel;
class ProgressRing;
class QLabel;
class QToolButton;
class RadioListView;
class Tag;

// One proxy group on the groups page: a header (name, type, current member, member count, test
// button or a ring while the group is tested) that opens and closes the list of members below it.
// Members can be chosen only in a "select" group; every member can be tested.
class GroupCard : public QFrame {
    Q_OBJECT
public:
    static constexpr int kRowHeight = 44;
    static constexpr int kMaxVisibleRows = 8;

    explicit GroupCard(NodeDelayAction* delayAction, QWidget* parent = nullptr);

    struct State {
        QString name;
        QString type;
        QStringList members;
        std::optional<QString> now;
        QMap<QString, int> delays;
        bool expanded = false;
        bool testing = false;
    };
    void setState(const State& state, const AppStrings& strings);

    const QString& group() const { return _group; }
    bool choosable() const;
    RadioListView* list() const { return _list; }
    NodeListModel* model() const { return _model; }
    QToolButton* expandButton() const { return _expand; }
    QToolButton* testButton() const { return _test; }
    ProgressRing* testRing() const { return _ring; }
    QLabel* nowLabel() const { return _now; }

    // Height of the member list: one row per member, at most eight rows.
    static int listHeight(qsizetype members);

signals:
    void toggleRequested(const QString& group);
    void testRequested(const QString& group);
    void chooseRequested(const QString& group, const QString& member);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void refreshIcons();

    QString _group;
    QString _type;
    bool _expanded = false;
    QWidget* _header;
    QToolButton* _expand;
    QLabel* _name;
    Tag* _typeTag;
    QLabel* _now;
    Tag* _countTag;
    QToolButton* _test;
    ProgressRing* _ring;
    RadioListView* _list;
    NodeListModel* _model;
};
