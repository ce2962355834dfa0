#pragma once

#include <QSet>
#include <QWidget>
#include <array>

#include "ui/screen_registry.h"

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
    static constexpr int kPageCount = ScreenRegistry::kPageCount;

    explicit WinShell(AppController& controller, QWidget* parent = nullptr);

    int index() const { return _index; }
    const QSet<int>& visited() const { return _visited; }
    // The page at `index` once it has been built, else null.
    QWidget* page(int index) const;
    NavigationPane* pane() const { return _pane; }
    PageActive* pageActive(int index) const;

    // Shows page i (building it on first selection); an index beyond the pages shows page 0.
    void _select(int i);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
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
    QSet<int> _visited{0};
    QWidget* _watchedWindow = nullptr;
};
