#include "ui/rules/custom_rules_editor.h"
#include "ui/page/page_action.h"

#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/core_names.h"
#include "platform/errors.h"
#include "state/app_controller.h"
#include "ui/rules/rule_list_model.h"
#include "ui/theme/win_style.h"
#include "ui/widgets/info_bar.h"
#include "ui/widgets/info_row_delegate.h"
#include "ui/widgets/keyboard_activation.h"

namespace {
constexpr int kSelectorWidth = 170;
constexpr int kRowHeight = 48;
constexpr int kVisibleRows = 6;
} // namespace

const QStringList& CustomRulesEditor::ruleTypes() {
    static const QStringList types{QStringLiteral("DOMAIN"),         QStringLiteral("DOMAIN-SUFFIX"),
                                   QStringLiteral("DOMAIN-KEYWORD"), QStringLiteral("IP-CIDR"),
                                   QStringLiteral("IP-CIDR6"),       QStringLiteral("GEOIP"),
                                   QStringLiteral("PROCESS-NAME")};
    return types;
}

CustomRulesEditor::CustomRulesEditor(AppController& controller, QWidget* parent)
    : QWidget(parent)
    , _controller(controller)
    , _note(plainLabel({}, this, TextRole::caption))
    , _type(new QComboBox(this))
    , _content(new QLineEdit(this))
    , _policy(new QComboBox(this))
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

    auto* inputs = new QHBoxLayout;
    inputs->setSpacing(8);
    _type->addItems(ruleTypes());
    _type->setCurrentText(QStringLiteral("DOMAIN-SUFFIX"));
    // As wide as its longest type ("DOMAIN-KEYWORD"), never narrower than the policy box beside it.
    _type->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    _type->setMinimumWidth(kSelectorWidth);
    _type->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    inputs->addWidget(_type);
    _content->setPlaceholderText(QStringLiteral("example.com"));
    inputs->addWidget(_content, 1);
    _policy->setFixedWidth(kSelectorWidth);
    inputs->addWidget(_policy);
    layout->addLayout(inputs);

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
    layout->addWidget(_list);

    connect(_policy, &QComboBox::activated, this, [this](int index) { _target = _policy->itemText(index); });
    connect(_front, &QPushButton::clicked, this, [this] { add(true); });
    connect(_back, &QPushButton::clicked, this, [this] { add(false); });
    // Enter in the content box adds the rule in front, as the filled button does.
    connect(_content, &QLineEdit::returnPressed, this, [this] { add(true); });
    connect(_list, &InfoListView::buttonClicked, this,
            [this](const QModelIndex& index, int) { remove(index.row()); });
    activateButtonsOnEnter(this);
    _controller.whenChanged(ControllerChange::rules | ControllerChange::lists | ControllerChange::settings,
                            this, [this] { refresh(); });
    refresh();
}

QStringList CustomRulesEditor::targets() const {
    QStringList offered;
    for (const GroupInfo& group : _controller.proxyGroups)
        if (group.type == QStringLiteral("select") && !offered.contains(group.name))
            offered << group.name;
    offered << QString(CoreNames::direct) << QString(CoreNames::reject);
    return offered;
}

void CustomRulesEditor::refresh() {
    const AppStrings& s = _controller.strings();
    _note->setText(s.customRulesNote);
    _type->setAccessibleName(s.ruleType);
    _type->setToolTip(s.ruleType);
    _content->setAccessibleName(s.ruleContent);
    _content->setToolTip(s.ruleContent);
    _policy->setAccessibleName(s.rulePolicy);
    _policy->setToolTip(s.rulePolicy);
    _front->setText(s.addFrontRule);
    _back->setText(s.addBackRule);
    _empty->setText(s.noCustomRules);
    _list->setAccessibleName(s.customRulesList);
    _list->setAccessibleDescription(s.rowListKeys);

    const QStringList offered = targets();
    QStringList current;
    for (int i = 0; i < _policy->count(); ++i)
        current << _policy->itemText(i);
    if (current != offered) {
        _policy->clear();
        _policy->addItems(offered);
    }
    const int chosen = _target ? int(offered.indexOf(*_target)) : -1;
    _policy->setCurrentIndex(chosen >= 0 ? chosen : 0);

    _model->setRules(_controller.customRules(), s.ruleFront, s.ruleBack, s.deleteAction);
    const bool none = _controller.customRules().isEmpty();
    _empty->setVisible(none);
    _divider->setVisible(!none);
    _list->setVisible(!none);
    _list->setFixedHeight(
        int(std::min<qsizetype>(_controller.customRules().size(), kVisibleRows)) * kRowHeight + 2);
}

QCoro::Task<void> CustomRulesEditor::add(bool front) {
    const AppStrings& s = _controller.strings();
    const QString content = _content->text().trimmed();
    if (content.isEmpty()) {
        showInfo(this, s.ruleContentRequired, {}, true);
        co_return;
    }
    const QStringList offered = targets();
    const QString policy = _target && offered.contains(*_target) ? *_target : offered.first();
    CustomRule rule{_type->currentText(), content, policy, front};
    QPointer<CustomRulesEditor> self(this);
    std::exception_ptr failure;
    bool refused = false;
    try {
        co_await _controller.addCustomRule(rule);
    } catch (const FormatException&) {
        refused = true;
        failure = std::current_exception();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (!failure)
        _content->clear();
    if (!isVisible())
        co_return;
    const AppStrings& now = _controller.strings();
    if (refused)
        showInfo(this, describeFailure(failure), {}, true);
    else if (failure)
        showInfo(this, now.coreRejectedConfig, describeFailure(failure), true);
    else
        showInfo(this, now.saved);
}

QCoro::Task<void> CustomRulesEditor::remove(int index) {
    QCoro::Task<PageActionResult> run =
        runReported(this, _controller.removeCustomRule(index), [this](const QString& failure) {
            if (isVisible())
                showInfo(this, _controller.strings().removedCoreRejected, failure, true);
        });
    co_await std::move(run);
}
