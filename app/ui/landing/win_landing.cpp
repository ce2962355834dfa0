/*
 * Shows the landing-node page: a header Add button, then either the empty hint or an intro text
 * above a card list fed by LandingListModel. Add, opening a card and the card's edit button all go
 * to a single LandingEditor. Its accepted node goes to the controller's saveLandingNode, while the
 * delete button goes to removeLandingNode; a rejected result is shown in an info bar. refresh
 * rereads the strings and nodes on every rules, lists or settings change the controller reports.
 * The list therefore always mirrors the controller rather than this page's own edits.
 */
#include "ui/landing/win_landing.h"
#include "ui/page/page_action.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "platform/errors.h"
#include "state/app_controller.h"
#include "ui/landing/landing_editor.h"
#include "ui/landing/landing_list_model.h"
#include "ui/page/screen_registry.h"
#include "ui/theme/fluent_icons.h"
#include "ui/theme/win_style.h"
#include "ui/theme/win_theme.h"
#include "ui/widgets/empty_hint.h"
#include "ui/widgets/info_bar.h"
#include "ui/widgets/info_row_delegate.h"

namespace {
constexpr int kIconSize = 16;
constexpr int kCardHeight = 72;
} // namespace

WinLanding::WinLanding(AppController& controller, QWidget* parent)
    : ListPage(parent)
    , _controller(controller)
    , _add(new QPushButton(this))
    , _intro(plainLabel({}, this, TextRole::body))
    , _list(new InfoListView(kCardHeight, true))
    , _model(new LandingListModel(this)) {
    setWidgetRole(_add, WidgetRole::accentButton);
    _add->setIconSize(QSize(kIconSize, kIconSize));
    header()->addWidget(_add);
    setEmptyIcon(0xE71B);

    // refresh picks stack index 1 whenever nodes exist, so this widget, with the intro and the
    // list, must be the stack's second page.
    auto* filled = new QWidget(body());
    auto* filledLayout = new QVBoxLayout(filled);
    filledLayout->setContentsMargins(0, 0, 0, 0);
    filledLayout->setSpacing(12);
    _intro->setParent(filled);
    _intro->setWordWrap(true);
    setSecondaryText(_intro);
    filledLayout->addWidget(_intro);
    _list->setParent(filled);
    _list->setModel(_model);
    filledLayout->addWidget(_list, 1);
    body()->addWidget(filled);
    addBody();

    connect(_add, &QPushButton::clicked, this, [this] { openEditor(); });
    connect(_list, &InfoListView::openRequested, this,
            [this](const QModelIndex& index) { openEditor(index.row()); });
    // Button 0 is edit, matching the order of the model's ButtonsRole list; any other button
    // deletes. Delete is bounds-checked against the controller's current list and passes the
    // node's name rather than its row.
    connect(_list, &InfoListView::buttonClicked, this, [this](const QModelIndex& index, int button) {
        if (button == 0)
            openEditor(index.row());
        else if (index.row() >= 0 && index.row() < _controller.landingNodes().size())
            remove(_controller.landingNodes()[index.row()].name);
    });
    // The page rereads everything on these changes, so a save or removal shows up through this
    // callback.
    _controller.whenChanged(ControllerChange::rules | ControllerChange::lists | ControllerChange::settings,
                            this, [this] { refresh(); });
    refreshIcons();
    refresh();
}

void WinLanding::refresh() {
    const AppStrings& s = _controller.strings();
    title()->setText(s.navProxyChain);
    _add->setText(s.addLandingNode);
    _add->setAccessibleName(s.addLandingNode);
    emptyHint()->setText(s.landingIntro);
    _intro->setText(s.landingIntro);
    _list->setAccessibleName(s.landingList);
    _list->setAccessibleDescription(s.rowListKeys);
    _model->setNodes(_controller.landingNodes(), _controller.landingRelayBroken(), s);
    // An empty node list shows stack page 0; otherwise page 1 with the cards.
    body()->setCurrentIndex(_controller.landingNodes().isEmpty() ? 0 : 1);
}

// The card icons come from the model's data in the current theme colours, so the viewport is
// repainted to pick them up.
void WinLanding::refreshIcons() {
    const WinTheme& theme = currentTheme();
    _add->setIcon(fluentIcon(QStringLiteral("add"), theme.textOnAccent, kIconSize));
    _list->viewport()->update();
}

// A stale row is rejected before the open-editor check. While an editor is open, any further
// request is ignored rather than opening a second dialog.
void WinLanding::openEditor(std::optional<int> row) {
    std::optional<LandingNode> editing;
    if (row) {
        if (*row < 0 || *row >= _controller.landingNodes().size())
            return;
        editing = _controller.landingNodes()[*row];
    }
    if (_editor)
        return;
    auto* editor = new LandingEditor(_controller, editing, window());
    editor->setAttribute(Qt::WA_DeleteOnClose);
    // Saves only when the dialog closed with a node. The previous name is the edited node's name
    // as it was before editing, and none when adding.
    connect(editor, &QDialog::accepted, this, [this, editor] {
        if (const auto& node = editor->result()) {
            std::optional<QString> previous;
            if (editor->editing())
                previous = editor->editing()->name;
            save(*node, previous);
        }
    });
    // Forgotten as soon as it closes; its deletion comes later.
    connect(editor, &QDialog::finished, this, [this, editor] {
        // Compares against the stored editor so that only this dialog's own close clears the
        // pointer.
        if (_editor == editor)
            _editor = nullptr;
    });
    _editor = editor;
    editor->open();
}

// runReported runs the controller's save; on failure the callback shows the failure text under the
// config-rejected title as an error info bar.
QCoro::Task<void> WinLanding::save(LandingNode node, std::optional<QString> previousName) {
    QCoro::Task<PageActionResult> run =
        runReported(this, _controller.saveLandingNode(node, previousName), [this](const QString& failure) {
            showInfo(this, _controller.strings().coreRejectedConfig, failure, true);
        });
    co_await std::move(run);
}

QCoro::Task<void> WinLanding::remove(QString name) {
    // Looks the node up by name in the current list. With duplicate names the last match is
    // removed; if the name is gone, nothing happens.
    qsizetype index = -1;
    for (qsizetype i = 0; i < _controller.landingNodes().size(); ++i)
        if (_controller.landingNodes()[i].name == name)
            index = i;
    if (index < 0)
        co_return;
    QCoro::Task<PageActionResult> run =
        runReported(this, _controller.removeLandingNode(index), [this](const QString& failure) {
            showInfo(this, _controller.strings().removedCoreRejected, failure, true);
        });
    co_await std::move(run);
}

// The shell builds the page through this factory, with the controller and parent it provides.
void registerLandingPage() {
    ScreenRegistry::instance().setShellPage(ShellPage::landing, [](const ShellPageContext& context) {
        return new WinLanding(context.controller, context.parent);
    });
}
