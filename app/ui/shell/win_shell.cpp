/*
 * Builds the main window's content: a navigation pane beside a stack of page hosts, one per
 * ShellPage, kept in step with a single selected index. Pane clicks and select() both go through
 * selectIndex, which records the page as visited and calls rebuild(). rebuild relabels everything
 * from the controller's current strings, builds the shown page on demand through the
 * ScreenRegistry factory and switches the stack to its host. refreshActive runs after every
 * rebuild and on show, hide and window-state changes, so only the shown page is marked active, and
 * only while the window is really on screen.
 */
#include "ui/shell/win_shell.h"

#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "state/app_controller.h"
#include "ui/page/page_active.h"
#include "ui/shell/navigation_pane.h"
#include "ui/theme/fluent_icons.h"
#include "ui/theme/win_style.h"
#include "ui/theme/win_theme.h"
#include "ui/widgets/empty_hint.h"

namespace {

// The pane's icons, by the MDL2 code points of the pages.
constexpr char32_t kPageIcons[kShellPageCount] = {0xE80F, 0xF29F, 0xF291, 0xE71C, 0xE71B,
                                                  0xE895, 0xE999, 0xE77B, 0xE95B};
// The support page is added as a footer item of the pane; every other page goes into the main
// list.
constexpr int kFooterPage = static_cast<int>(ShellPage::support);

} // namespace

WinShell::WinShell(AppController& controller, QWidget* parent)
    : QWidget(parent)
    , _controller(controller)
    , _pane(new NavigationPane(this))
    , _stack(new QStackedWidget(this)) {
    // Zero margins and spacing put the pane and the content layer edge to edge across the whole
    // shell.
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(_pane);
    // The pages sit on a layer with a rounded top-left corner, set off from the pane.
    auto* content = new QFrame(this);
    content->setObjectName(QStringLiteral("winContentLayer"));
    auto* contentLayout = new QVBoxLayout(content);
    contentLayout->setContentsMargins(1, 1, 0, 0);
    contentLayout->addWidget(_stack);
    _stack->setParent(content);
    layout->addWidget(content, 1);
    _pane->setAccessibleName(controller.strings().navigation);

    // One pass per page adds its pane item and its host, so _hosts[i] and stack index i both
    // belong to ShellPage i.
    for (int i = 0; i < kPageCount; ++i) {
        const QString icon = fluentIconForCodePoint(kPageIcons[i]);
        if (i == kFooterPage)
            _pane->addFooterItem(icon, labelOf(i));
        else
            _pane->addItem(icon, labelOf(i));
        // Until its first selection a page is only its empty host.
        auto* host = new QWidget(_stack);
        // The host's layout is where buildPage later adds the real page or the placeholder.
        auto* hostLayout = new QVBoxLayout(host);
        hostLayout->setContentsMargins(0, 0, 0, 0);
        setWidgetRole(host, WidgetRole::page);
        // Every host carries a PageActive child that starts inactive; pageActive() finds it as a
        // direct child, and refreshActive needs one on every host.
        new PageActive(host, false);
        // Hosts exist for all pages from the start, so selection and activity work even for pages
        // not built yet.
        _hosts[static_cast<size_t>(i)] = host;
        _stack->addWidget(host);
    }
    connect(_pane, &NavigationPane::selected, this, &WinShell::selectIndex);
    // A change of account or settings, such as the language, runs rebuild again so labels and
    // placeholders follow it.
    _controller.whenChanged(ControllerChange::account | ControllerChange::settings, this,
                            [this] { rebuild(); });
    // Home is built up front; the rebuild that follows finds it already in its slot.
    buildPage(0);
    rebuild();
}

QString WinShell::labelOf(int index) const {
    const AppStrings& s = _controller.strings();
    // This table must follow ShellPage order; index is not range-checked, so callers pass only 0
    // to kPageCount - 1.
    const QString* labels[kPageCount] = {&s.navHome,         &s.navProxies,    &s.navProxyGroups,
                                         &s.navRoutingRules, &s.navProxyChain, &s.navConnections,
                                         &s.navTrafficStats, &s.navAccount,    &s.navSupport};
    return *labels[index];
}

QWidget* WinShell::page(ShellPage page) const {
    return pageAt(static_cast<int>(page));
}

QWidget* WinShell::pageAt(int index) const {
    // Null for an index outside the pages and for a page not built yet; rebuild uses this to skip
    // empty hosts.
    return index >= 0 && index < kPageCount ? _pages[static_cast<size_t>(index)] : nullptr;
}

PageActive* WinShell::pageActive(ShellPage page) const {
    const int index = static_cast<int>(page);
    if (index < 0 || index >= kPageCount)
        return nullptr;
    return _hosts[static_cast<size_t>(index)]->findChild<PageActive*>(QString(), Qt::FindDirectChildrenOnly);
}

void WinShell::select(ShellPage page) {
    selectIndex(static_cast<int>(page));
}

void WinShell::selectIndex(int i) {
    // Any value outside the pages, from the pane or from select(), falls back to home at index 0.
    _index = i >= 0 && i < kPageCount ? i : 0;
    // The set keeps each page ever selected once; home is in it from construction.
    _visited.insert(static_cast<ShellPage>(_index));
    rebuild();
}

QWidget* WinShell::buildPage(int index) {
    // A reference into _pages, so the built page is stored for later calls; a filled slot is
    // returned unchanged.
    QWidget*& slot = _pages[static_cast<size_t>(index)];
    if (slot)
        return slot;
    QWidget* host = _hosts[static_cast<size_t>(index)];
    // The registry may hold no factory for this page; the placeholder is used then.
    const ShellPageFactory& factory = ScreenRegistry::instance().shellPage(static_cast<ShellPage>(index));
    // The factory gets the controller, a callback that lets the page switch the shell to another
    // page, and the host as parent. The callback holds a QPointer, so a call after the shell is
    // gone does nothing.
    QWidget* built = factory ? factory(ShellPageContext{_controller,
                                                        [shell = QPointer<WinShell>(this)](ShellPage page) {
                                                            if (shell)
                                                                shell->select(page);
                                                        },
                                                        host})
                             : nullptr;
    // A factory that returns null also gets the placeholder, so the slot is never left null after
    // this call.
    slot = built ? built : buildPlaceholder(index, host);
    // The page goes inside its host; the stack itself only ever switches hosts.
    host->layout()->addWidget(slot);
    return slot;
}

// Pages of later screens: the page's title over an empty hint.
QWidget* WinShell::buildPlaceholder(int index, QWidget* parent) {
    auto* page = new QWidget(parent);
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(32, 28, 32, 28);
    // The object name lets rebuild find this title and relabel it after a language change.
    QLabel* title = plainLabel(labelOf(index), page, TextRole::title);
    title->setObjectName(QStringLiteral("placeholderTitle"));
    layout->addWidget(title);
    auto* hint = new EmptyHint(_controller.strings().pageComingSoon,
                               fluentIcon(fluentIconForCodePoint(kPageIcons[index]),
                                          currentTheme().textSecondary, EmptyHint::kIconSize),
                               page);
    hint->setObjectName(QStringLiteral("placeholderHint"));
    layout->addWidget(hint, 1);
    return page;
}

void WinShell::rebuild() {
    // Same rule as selectIndex: any index outside the pages shows home.
    const int shown = _index >= 0 && _index < kPageCount ? _index : 0;
    for (int i = 0; i < kPageCount; ++i) {
        // Every label is read again because the strings may now be in another language.
        _pane->setLabel(i, labelOf(i));
        // Placeholders follow the language like real pages do.
        if (QWidget* built = pageAt(i)) {
            // The lookups search the page's whole tree by object name; a page with no child of
            // these names is left untouched.
            if (auto* title = built->findChild<QLabel*>(QStringLiteral("placeholderTitle")))
                title->setText(labelOf(i));
            if (auto* hint = built->findChild<EmptyHint*>(QStringLiteral("placeholderHint")))
                hint->setText(_controller.strings().pageComingSoon);
        }
    }
    _pane->setTitle(_controller.strings().appName);
    _pane->setAccessibleName(_controller.strings().navigation);
    // The pane's highlight follows the index even when the change came from select() rather than a
    // click.
    _pane->setCurrentIndex(shown);
    // Builds the page on its first showing; a page already built is returned as is.
    buildPage(shown);
    // The stack shows the host, so built and unbuilt pages are switched the same way.
    _stack->setCurrentWidget(_hosts[static_cast<size_t>(shown)]);
    // Activity is computed last, once the stack already shows the new host.
    refreshActive();
}

// Active: the selected page, while the shell is on screen in a visible window.
void WinShell::refreshActive() {
    const int shown = _index >= 0 && _index < kPageCount ? _index : 0;
    // On screen only if the shell and its top-level window are both visible and the window is not
    // minimised; a window hidden to the tray makes every page inactive.
    const bool onScreen = isVisible() && window()->isVisible() && !window()->isMinimized();
    // Every page is set, not only the new one, so the page shown before is switched off.
    for (int i = 0; i < kPageCount; ++i)
        pageActive(static_cast<ShellPage>(i))->setActive(onScreen && i == shown);
}

void WinShell::showEvent(QShowEvent* event) {
    // Follow the window being hidden to the tray, minimised or restored.
    if (window() != _watchedWindow) {
        // The shell may be shown in a different top-level window than before; the filter moves
        // from the old window to the new one.
        if (_watchedWindow)
            _watchedWindow->removeEventFilter(this);
        _watchedWindow = window();
        // No filter is installed when the shell is its own top-level window.
        if (_watchedWindow != this)
            _watchedWindow->installEventFilter(this);
    }
    QWidget::showEvent(event);
    // Activity is recomputed after the base handler has processed the show.
    refreshActive();
}

void WinShell::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    refreshActive();
}

bool WinShell::eventFilter(QObject* watched, QEvent* event) {
    // Show, Hide and WindowStateChange on the watched window cover hiding to the tray, minimising
    // and restoring; every other event only passes through.
    if (watched == _watchedWindow && (event->type() == QEvent::Show || event->type() == QEvent::Hide ||
                                      event->type() == QEvent::WindowStateChange))
        refreshActive();
    // The event is never consumed here; the base filter decides whether it continues.
    return QWidget::eventFilter(watched, event);
}
