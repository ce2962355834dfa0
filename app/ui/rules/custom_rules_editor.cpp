/*
 * Edits the list of custom routing rules: the inputs and two add buttons (front or back section)
 * sit above a list whose row buttons move, edit and delete rules. Each change is a controller
 * coroutine; its failure is shown as an info bar on the editor while it is visible, and work after
 * a wait is guarded by a weak pointer. The view is rebuilt from the controller's rules on any
 * rules, lists or settings change. Editing goes through one dialog at a time, whose result is
 * applied only if the rule at its index is still unchanged.
 */
#include "ui/rules/custom_rules_editor.h"
#include "ui/page/page_action.h"

#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/core_names.h"
#include "platform/errors.h"
#include "state/app_controller.h"
#include "ui/rules/custom_rule_dialog.h"
#include "ui/rules/rule_inputs.h"
#include "ui/rules/rule_list_model.h"
#include "ui/theme/win_style.h"
#include "ui/widgets/info_bar.h"
#include "ui/widgets/info_row_delegate.h"
#include "ui/widgets/keyboard_activation.h"

namespace {
// Rows are 48 px and at most six show before the list scrolls; see the height set in refresh.
constexpr int kRowHeight = 48;
constexpr int kVisibleRows = 6;
} // namespace

const QStringList& CustomRulesEditor::ruleTypes() {
    return RuleInputs::ruleTypes();
}

CustomRulesEditor::CustomRulesEditor(AppController& controller, QWidget* parent)
    : QWidget(parent)
    , _controller(controller)
    , _note(plainLabel({}, this, TextRole::caption))
    , _inputs(new RuleInputs(this))
    , _front(new QPushButton(this))
    , _back(new QPushButton(this))
    , _empty(plainLabel({}, this))
    , _divider(new QFrame(this))
    , _list(new InfoListView(kRowHeight, false, this))
    , _model(new CustomRuleListModel(this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    setSecondaryText(_note);
    _note->setWordWrap(true);
    layout->addWidget(_note);
    layout->addWidget(_inputs);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    setWidgetRole(_front, WidgetRole::accentButton);
    buttons->addWidget(_front);
    buttons->addWidget(_back);
    buttons->addStretch();
    layout->addLayout(buttons);

    setSecondaryText(_empty);
    layout->addWidget(_empty);
    auto* divider = static_cast<QFrame*>(_divider);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Plain);
    layout->addWidget(_divider);
    _list->setModel(_model);
    _list->installEventFilter(this);
    layout->addWidget(_list);

    connect(_front, &QPushButton::clicked, this, [this] { add(true); });
    connect(_back, &QPushButton::clicked, this, [this] { add(false); });
    // Enter in the content box adds the rule in front, as the filled button does.
    connect(_inputs->contentEdit(), &QLineEdit::returnPressed, this, [this] { add(true); });
    // The row button ids map to the four operations; any other id is ignored.
    connect(_list, &InfoListView::buttonClicked, this, [this](const QModelIndex& index, int button) {
        switch (button) {
        case moveUpButton:
            move(index.row(), -1);
            break;
        case moveDownButton:
            move(index.row(), 1);
            break;
        case editButton:
            openEditor(index.row());
            break;
        case deleteButton:
            remove(index.row());
            break;
        default:
            break;
        }
    });
    connect(_list, &InfoListView::openRequested, this,
            [this](const QModelIndex& index) { openEditor(index.row()); });
    activateButtonsOnEnter(this);
    // refresh also reads the strings again, so a settings change relabels every control as well as
    // the list.
    _controller.whenChanged(ControllerChange::rules | ControllerChange::lists | ControllerChange::settings,
                            this, [this] { refresh(); });
    refresh();
}

QComboBox* CustomRulesEditor::typeBox() const {
    return _inputs->typeBox();
}

QLineEdit* CustomRulesEditor::contentEdit() const {
    return _inputs->contentEdit();
}

QComboBox* CustomRulesEditor::policyBox() const {
    return _inputs->policyBox();
}

QStringList CustomRulesEditor::targets() const {
    // Offered targets are the select-type proxy groups, each name once in the controller's order,
    // then direct and reject, always last.
    QStringList offered;
    for (const GroupInfo& group : _controller.proxyGroups())
        if (group.type == QStringLiteral("select") && !offered.contains(group.name))
            offered << group.name;
    offered << QString(CoreNames::direct) << QString(CoreNames::reject);
    return offered;
}

void CustomRulesEditor::refresh() {
    const AppStrings& s = _controller.strings();
    _note->setText(s.customRulesNote);
    _inputs->setTexts(s);
    _front->setText(s.addFrontRule);
    _back->setText(s.addBackRule);
    _empty->setText(s.noCustomRules);
    _list->setAccessibleName(s.customRulesList);
    _list->setAccessibleDescription(s.customRulesKeys);
    _inputs->setPolicies(targets());

    _model->setRules(_controller.customRules(), s.ruleFront, s.ruleBack,
                     {s.moveUpAction, s.moveDownAction, s.editAction, s.deleteAction});
    // Without rules the list and divider hide and the empty text shows instead.
    const bool none = _controller.customRules().isEmpty();
    _empty->setVisible(none);
    _divider->setVisible(!none);
    _list->setVisible(!none);
    // The height fits the rules up to kVisibleRows: 3 rules give 3 × 48 + 2 = 146 px; 10 rules
    // give 6 × 48 + 2 = 290 px and the rest scroll.
    _list->setFixedHeight(
        int(std::min<qsizetype>(_controller.customRules().size(), kVisibleRows)) * kRowHeight + 2);
}

bool CustomRulesEditor::eventFilter(QObject* watched, QEvent* event) {
    if (watched == _list && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        const bool up = key->key() == Qt::Key_Up;
        // Only Alt alone moves a rule; Up or Down with no or other modifiers falls through to
        // normal navigation. The key is eaten even when there is no current row.
        if ((up || key->key() == Qt::Key_Down) && key->modifiers() == Qt::AltModifier) {
            if (_list->currentIndex().isValid())
                move(_list->currentIndex().row(), up ? -1 : 1);
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

QCoro::Task<void> CustomRulesEditor::add(bool front) {
    const AppStrings& s = _controller.strings();
    const CustomRule rule = _inputs->rule(front);
    // Empty content is refused here without asking the controller.
    if (rule.payload.isEmpty()) {
        showInfo(this, s.ruleContentRequired, {}, true);
        co_return;
    }
    QPointer<CustomRulesEditor> self(this);
    QCoro::Task<bool> saved = saveReported(_controller.addCustomRule(rule));
    // A refused rule, or one the core did not take, stays in the box to be corrected.
    const bool done = co_await std::move(saved);
    // The box is cleared only on success and only while the editor still exists.
    if (done && self)
        _inputs->contentEdit()->clear();
}

// Awaits a change and reports it: a FormatException means the rule itself was refused and its text
// becomes the title; any other failure is shown under the core-rejected title; success shows the
// saved note.
QCoro::Task<bool> CustomRulesEditor::saveReported(QCoro::Task<void> change) {
    QPointer<CustomRulesEditor> self(this);
    std::exception_ptr failure;
    bool refused = false;
    try {
        co_await std::move(change);
    } catch (const FormatException&) {
        refused = true;
        failure = std::current_exception();
    } catch (...) {
        failure = std::current_exception();
    }
    // If the editor was destroyed during the wait, nothing is shown and false is returned, even
    // when the change succeeded.
    if (!self)
        co_return false;
    if (isVisible()) {
        // The strings are read again after the wait, since a settings change may have replaced
        // them meanwhile.
        const AppStrings& now = _controller.strings();
        if (refused)
            showInfo(this, describeFailure(failure), {}, true);
        else if (failure)
            showInfo(this, now.coreRejectedConfig, describeFailure(failure), true);
        else
            showInfo(this, now.saved);
    }
    co_return !failure;
}

// The failure text goes to the bar under the removed-but-rejected title, shown only while the
// editor is visible; the result is not used.
QCoro::Task<void> CustomRulesEditor::remove(int index) {
    QCoro::Task<PageActionResult> run =
        runReported(this, _controller.removeCustomRule(index), [this](const QString& failure) {
            if (isVisible())
                showInfo(this, _controller.strings().removedCoreRejected, failure, true);
        });
    co_await std::move(run);
}

void CustomRulesEditor::openEditor(int index) {
    // A second open while a dialog is up, or a row outside the stored list, does nothing.
    if (_dialog || index < 0 || index >= _controller.customRules().size())
        return;
    auto* dialog =
        new CustomRuleDialog(_controller, index, _controller.customRules()[index], targets(), window());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &QDialog::accepted, this, [this, dialog] {
        // Applied only to the rule the dialog was opened for, should the list have changed since.
        const auto& rules = _controller.customRules();
        // Checking the index and the original together drops the edit when, say, a rule was added
        // in front meanwhile and another rule now sits at that index.
        if (dialog->result() && dialog->index() < rules.size() &&
            rules[dialog->index()] == dialog->original())
            edit(int(dialog->index()), *dialog->result());
    });
    _dialog = dialog;
    // open() shows the dialog window-modal and returns at once; the edit is applied from the
    // accepted handler.
    dialog->open();
}

QCoro::Task<void> CustomRulesEditor::edit(int index, CustomRule rule) {
    QCoro::Task<bool> saved = saveReported(_controller.editCustomRule(index, rule));
    co_await std::move(saved);
}

QCoro::Task<void> CustomRulesEditor::move(int index, int step) {
    const auto& rules = _controller.customRules();
    if (index < 0 || index >= rules.size())
        co_return;
    // The rule is copied before the move because the controller's list is reordered under the
    // `rules` reference.
    const CustomRule moved = rules[index];
    // The controller reorders its list before its first wait (the save and the reload follow), so
    // the moved rule can be made current at once and a second Alt+Up moves it further.
    QCoro::Task<void> action = _controller.moveCustomRule(index, step);
    // Found again by value, the rule gives its new row; when it is not found or did not move, the
    // current row is left alone.
    const qsizetype now = _controller.customRules().indexOf(moved);
    if (now >= 0 && now != index)
        _list->setCurrentIndex(_model->index(int(now)));
    // The move task, started above, is awaited only here, with a failure shown under the
    // moved-but-rejected title while the editor is visible.
    QCoro::Task<PageActionResult> run = runReported(this, std::move(action), [this](const QString& failure) {
        if (isVisible())
            showInfo(this, _controller.strings().movedCoreRejected, failure, true);
    });
    co_await std::move(run);
}
