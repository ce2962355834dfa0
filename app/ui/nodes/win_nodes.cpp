#include "ui/nodes/win_nodes.h"
#include "ui/page/page_action.h"

#include <QAction>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "platform/errors.h"
#include "state/app_controller.h"
#include "ui/nodes/node_delay_action.h"
#include "ui/nodes/node_list_model.h"
#include "ui/nodes/radio_list_view.h"
#include "ui/nodes/radio_row_delegate.h"
#include "ui/nodes/win_groups.h"
#include "ui/page/screen_registry.h"
#include "ui/theme/fluent_icons.h"
#include "ui/theme/win_style.h"
#include "ui/theme/win_theme.h"
#include "ui/widgets/empty_hint.h"
#include "ui/widgets/info_bar.h"
#include "ui/widgets/progress_ring.h"
#include "ui/widgets/radio_tile.h"

namespace {
constexpr int kFilterWidth = 220;
constexpr int kIconSize = 16;
} // namespace

WinNodes::WinNodes(AppController& controller, QWidget* parent)
    : ListPage(parent)
    , _controller(controller)
    , _filterEdit(addSearchBox(kFilterWidth))
    , _testButton(new QPushButton(this))
    , _testRing(new ProgressRing(kIconSize, _testButton))
    , _list(new RadioListView(RadioTile::kHeight, body()))
    , _model(new NodeListModel(true, this))
    , _delayAction(new NodeDelayAction(controller, this)) {
    setWidgetRole(_testButton, WidgetRole::accentButton);
    _testButton->setIconSize(QSize(kIconSize, kIconSize));
    // The ring takes the icon's place while the test runs.
    auto* ringLayout = new QHBoxLayout(_testButton);
    ringLayout->setContentsMargins(12, 0, 0, 0);
    ringLayout->addWidget(_testRing, 0, Qt::AlignVCenter);
    ringLayout->addStretch();
    _testRing->hide();
    header()->addWidget(_testButton);
    setEmptyIcon(0xF29F);

    _list->setModel(_model);
    _list->setDelayAction(_delayAction);
    _model->setDelayAction(_delayAction);
    body()->addWidget(_list);
    addBody();

    connect(_filterEdit, &QLineEdit::textChanged, this, [this] { _model->setFilter(filter()); });
    connect(_testButton, &QPushButton::clicked, this, [this] { testAll(); });
    connect(_list, &RadioListView::chooseRequested, this,
            [this](const QModelIndex& index) { choose(index.row()); });
    connect(_list, &RadioListView::testRequested, this,
            [this](const QModelIndex& index) { _delayAction->press(index.data(NameRole).toString()); });
    _controller.whenChanged(ControllerChange::lists | ControllerChange::settings |
                                ControllerChange::connection,
                            this, [this] { refresh(); });
    refreshIcons();
    refresh();
}

QString WinNodes::filter() const {
    // trimmed() drops every Unicode blank, the ideographic space an input method types included.
    return _filterEdit->text().trimmed().toLower();
}

void WinNodes::refresh() {
    const AppStrings& s = _controller.strings();
    title()->setText(s.navProxies + QStringLiteral(" (") + QString::number(_controller.nodes.size()) +
                     QStringLiteral(")"));
    _filterEdit->setPlaceholderText(s.nodeFilter);
    _filterEdit->setAccessibleName(s.nodeFilter);
    _testButton->setText(s.delayTest);
    _testButton->setAccessibleName(s.delayTest);
    _testButton->setEnabled(!_testing);
    emptyHint()->setText(s.noNodes);
    _list->setAccessibleName(s.nodeList);
    _list->setAccessibleDescription(s.nodeListKeys);
    _list->rowDelegate()->setTestToolTip(s.delayTest);
    _model->setNodes(_controller.nodes);
    _model->setState(_controller.settings().node, true, _controller.delays, s.autoRecommended);
    body()->setCurrentWidget(_controller.nodes.isEmpty() ? static_cast<QWidget*>(emptyHint()) : _list);
}

void WinNodes::refreshIcons() {
    const WinTheme& theme = currentTheme();
    if (_testing) {
        QPixmap blank(kIconSize, kIconSize);
        blank.fill(Qt::transparent);
        _testButton->setIcon(QIcon(blank));
    } else {
        _testButton->setIcon(fluentIcon(QStringLiteral("timer"), theme.textOnAccent, kIconSize));
    }
    _testRing->setVisible(_testing);
}

QCoro::Task<void> WinNodes::testAll() {
    if (_testing)
        co_return;
    _testing = true;
    refreshIcons();
    refresh();
    QCoro::Task<PageActionResult> run =
        runReported(this, _controller.testDelays(), [this](const QString& failure) {
            showInfo(this, _controller.strings().delayTest + QStringLiteral(": ") + failure, {}, true);
        });
    if (!(co_await std::move(run)).pageAlive)
        co_return;
    _testing = false;
    refreshIcons();
    refresh();
}

QCoro::Task<void> WinNodes::choose(int row) {
    if (row < 0 || row >= _model->rowCount())
        co_return;
    std::optional<QString> name;
    if (!(_model->hasAutoRow() && row == 0))
        name = _model->nameAt(row);
    // The core may refuse the node, and storing the choice may fail (the settings file).
    QCoro::Task<PageActionResult> run = runReported(this, _controller.selectNode(name));
    co_await std::move(run);
}

void registerNodePages() {
    ScreenRegistry& registry = ScreenRegistry::instance();
    registry.setShellPage(ShellPage::nodes, [](const ShellPageContext& context) {
        return new WinNodes(context.controller, context.parent);
    });
    registry.setShellPage(ShellPage::groups, [](const ShellPageContext& context) {
        return new WinGroups(context.controller, context.parent);
    });
}
