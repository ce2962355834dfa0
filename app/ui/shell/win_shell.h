#pragma once

#include <QSet>
#include <QWidget>
#include <array>

#include "ui/page/screen_registry.h"

class AppController;
class NavigationPane;
class PageActive;
class QStackedWidget;

// The main shell: the navigation pane and the nine pages. A page is built the first time it is
// selected and then stays alive with its state while other pages are shown; each page sits in a
// host carrying a PageActive that is true only for the selected page while the window is visible.
class WinShell : public QWidget {
    Q_OBJECT
public:
    explicit WinShell(AppController& controller, QWidget* parent = nullptr);

    ShellPage current() const { return static_cast<ShellPage>(_index); }
    const QSet<ShellPage>& visited() const { return _visited; }
    // The page once it has been built, else null.
    QWidget* page(ShellPage page) const;
    NavigationPane* pane() const { return _pane; }
    PageActive* pageActive(ShellPage page) const;

    // Shows the page (building it on first selection); a value beyond the pages shows home.
    void select(ShellPage page);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    static constexpr int kPageCount = kShellPageCount;

    void selectIndex(int i);
    QWidget* pageAt(int index) const;
    void rebuild();
    void refreshActive();
    QWidget* buildPage(int index);
    QWidget* buildPlaceholder(int index, QWidget* parent);
    QString labelOf(int index) const;

    AppController& _controller;
    NavigationPane* _pane;
    QStackedWidget* _stack;
    std::array<QWidget*, kPageCount> _hosts{};
    std::array<QWidget*, kPageCount> _pages{};
    int _index = 0;
    QSet<ShellPage> _visited{ShellPage::home};
    QWidget* _watchedWindow = nullptr;
};
