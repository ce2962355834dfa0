#pragma once

#include <QHashFunctions>
#include <QWidget>
#include <array>
#include <functional>

class AppController;

// Where the screens plug into the root view and the shell. The root view and the shell ask here
// for each screen when they first need it; a slot nobody filled shows a placeholder. Screens
// register themselves at start-up (karvi::main) and in their tests.

// The shell's pages, in the navigation pane's order (support sits in the pane's footer).
enum class ShellPage { home, nodes, groups, rules, landing, connections, stats, account, support };
inline constexpr int kShellPageCount = 9;
inline constexpr std::array<ShellPage, kShellPageCount> kShellPages{
    ShellPage::home,        ShellPage::nodes, ShellPage::groups,  ShellPage::rules,  ShellPage::landing,
    ShellPage::connections, ShellPage::stats, ShellPage::account, ShellPage::support};
inline size_t qHash(ShellPage page, size_t seed = 0) noexcept {
    return ::qHash(static_cast<int>(page), seed);
}

// Everything a page gets when it is built: it becomes a child of `parent`; `select` shows another
// page (it may be kept: once the shell is gone it does nothing).
struct ShellPageContext {
    AppController& controller;
    std::function<void(ShellPage)> select;
    QWidget* parent;
};

using ShellPageFactory = std::function<QWidget*(const ShellPageContext&)>;
using SignInFactory = std::function<QWidget*(AppController& controller, QWidget* parent)>;

class ScreenRegistry {
public:
    static ScreenRegistry& instance();

    // Registers the page's factory; an empty factory restores the placeholder.
    void setShellPage(ShellPage page, ShellPageFactory factory);
    const ShellPageFactory& shellPage(ShellPage page) const;

    void setSignIn(SignInFactory factory) { _signIn = std::move(factory); }
    const SignInFactory& signIn() const { return _signIn; }

private:
    std::array<ShellPageFactory, kShellPageCount> _pages;
    SignInFactory _signIn;
};
