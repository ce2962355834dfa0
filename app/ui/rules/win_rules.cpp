/*
 * Builds the routing rules page: a card that opens onto the custom rules editor, a caption, and a
 * stack showing a progress ring, the empty hint or the rule list. load() fetches the rules
 * asynchronously and records the controller's rules revision. refresh() runs on every rules,
 * connection or settings change. It queues a new load when the revision has moved, then updates
 * the texts and picks the widget the stack shows. The search box narrows the model through
 * query().
 */
#include "ui/rules/win_rules.h"

#include <QAction>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "state/app_controller.h"
#include "ui/page/screen_registry.h"
#include "ui/rules/custom_rules_editor.h"
#include "ui/rules/rule_list_model.h"
#include "ui/theme/fluent_icons.h"
#include "ui/theme/win_style.h"
#include "ui/theme/win_theme.h"
#include "ui/widgets/empty_hint.h"
#include "ui/widgets/info_row_delegate.h"
#include "ui/widgets/progress_ring.h"

namespace {
constexpr int kSearchWidth = 260;
constexpr int kIconSize = 16;
constexpr int kRowHeight = 48;
} // namespace

WinRules::WinRules(AppController& controller, QWidget* parent)
    : ListPage(parent, 12)
    , _controller(controller)
    , _search(addSearchBox(kSearchWidth, true))
    , _customHeader(new QToolButton(this))
    , _editor(new CustomRulesEditor(controller, this))
    , _caption(plainLabel({}, this, TextRole::caption))
    , _ring(new ProgressRing(48))
    , _list(new InfoListView(kRowHeight, false, body()))
    , _model(new RuleListModel(this)) {
    auto* layout = column();
    setEmptyIcon(0xE71C);

    // The custom rules: a card whose header opens and closes the editor.
    auto* section = new QFrame(this);
    setWidgetRole(section, WidgetRole::card);
    auto* sectionLayout = new QVBoxLayout(section);
    sectionLayout->setContentsMargins(12, 8, 12, 8);
    sectionLayout->setSpacing(8);
    _customHeader->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    _customHeader->setIconSize(QSize(kIconSize, kIconSize));
    _customHeader->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setWidgetRole(_customHeader, WidgetRole::subtleButton);
    setTextRole(_customHeader, TextRole::bodyStrong);
    sectionLayout->addWidget(_customHeader);
    // Moved from the page into the card, so the editor lays out and hides with the section.
    _editor->setParent(section);
    _editor->hide();
    sectionLayout->addWidget(_editor);
    layout->addWidget(section);

    setSecondaryText(_caption);
    layout->addWidget(_caption);

    auto* ringBox = new QWidget(body());
    auto* ringLayout = new QVBoxLayout(ringBox);
    ringLayout->addWidget(_ring, 0, Qt::AlignCenter);
    // The ring's box is the widget refresh() brings to the front while loading.
    _ring->setParent(ringBox);
    _list->setModel(_model);
    body()->addWidget(ringBox);
    body()->addWidget(_list);
    addBody();

    connect(_customHeader, &QToolButton::clicked, this, [this] { setCustomRulesOpen(!customRulesOpen()); });
    connect(_search, &QLineEdit::textChanged, this, [this] {
        // query() already trims and lower-cases the text, as setQuery expects; refresh() then
        // updates the filtered count in the title.
        _model->setQuery(query());
        refresh();
    });
    _controller.whenChanged(ControllerChange::rules | ControllerChange::connection |
                                ControllerChange::settings,
                            this, [this] { refresh(); });
    refreshIcons();
    // `_loading` starts true, so this first refresh() shows the ring until load() finishes.
    refresh();
    load();
}

void WinRules::setCustomRulesOpen(bool open) {
    _customOpen = open;
    _editor->setVisible(open);
    refreshIcons();
}

QString WinRules::query() const {
    return _search->text().trimmed().toLower();
}

QCoro::Task<void> WinRules::load() {
    QPointer<WinRules> self(this);
    // Each load takes a new number, and only the latest may fill the model; a slow earlier load
    // that finishes last cannot overwrite a newer list. The QPointer tells whether the page was
    // deleted during the wait.
    const int attempt = ++_loadAttempt;
    QList<RuleEntry> rules;
    try {
        rules = co_await _controller.loadRules();
    } catch (...) {
        // An unreadable cached profile: the ring stays until a later load succeeds.
        co_return;
    }
    // A newer load overtook this one: its list is the one to show.
    if (!self || attempt != _loadAttempt)
        co_return;
    _model->setRules(rules);
    _loading = false;
    // Until the first load succeeds the revision stays -1, and refresh() queues no reload.
    _loadedRevision = _controller.rulesRevision();
    refresh();
}

void WinRules::refresh() {
    // A hot reload since the last load: load again once this notification is handled.
    if (_loadedRevision >= 0 && _loadedRevision != _controller.rulesRevision()) {
        // Taking the new revision at once means repeated notifications for the same reload compare
        // equal and queue nothing more.
        _loadedRevision = _controller.rulesRevision();
        if (!_loadQueued) {
            _loadQueued = true;
            // A zero-delay timer starts the load later; `_loadQueued` turns away further requests
            // until it runs.
            QTimer::singleShot(0, this, [this] {
                _loadQueued = false;
                load();
            });
        }
    }
    const AppStrings& s = _controller.strings();
    // The count is the rows the search leaves, not all rules.
    title()->setText(s.navRoutingRules + QStringLiteral(" (") + QString::number(_model->rowCount()) +
                     QStringLiteral(")"));
    _search->setPlaceholderText(s.rulesSearch);
    _search->setAccessibleName(s.rulesSearch);
    _customHeader->setText(s.customRules + QStringLiteral(" (") +
                           QString::number(_controller.customRules().size()) + QStringLiteral(")"));
    _customHeader->setAccessibleName(s.customRules);
    _caption->setText(s.subscriptionRules);
    _model->setLanBypassLabel(s.lanBypassRule);
    emptyHint()->setText(s.noRules);
    _list->setAccessibleName(s.rulesList);
    _list->setAccessibleDescription(s.rowListKeys);
    // `_loading` is true only until the first load succeeds; later reloads leave the previous list
    // showing until it is replaced. The empty hint depends on all rules, so a search without hits
    // shows an empty list, not the hint.
    if (_loading)
        body()->setCurrentWidget(_ring->parentWidget());
    else if (_model->rules().isEmpty())
        body()->setCurrentWidget(emptyHint());
    else
        body()->setCurrentWidget(_list);
}

void WinRules::refreshIcons() {
    const WinTheme& theme = currentTheme();
    // The chevron points down while the section is open.
    QIcon chevron = fluentIcon(QStringLiteral("chevron_right"), theme.textPrimary, kIconSize);
    if (_customOpen) {
        // A right-pointing chevron turned 90° clockwise points down.
        QPixmap turned = chevron.pixmap(kIconSize, kIconSize).transformed(QTransform().rotate(90));
        chevron = QIcon(turned);
    }
    _customHeader->setIcon(chevron);
    // Repaints the list's rows after a theme change.
    _list->viewport()->update();
}

void registerRulesPage() {
    // The factory builds a fresh page each time the shell asks for the rules slot.
    ScreenRegistry::instance().setShellPage(ShellPage::rules, [](const ShellPageContext& context) {
        return new WinRules(context.controller, context.parent);
    });
}
