#pragma once

#include <QWidget>
#include <array>
#include <functional>

class AppController;
class WinShell;

// Where the screens plug into the root view and the shell. The root view and the shell ask here
// for each screen when they first need it; a slot nobody filled shows a placeholder. Screens
// register themselves at start-up (karvi::main) and in their tests.

// Everything a page gets when it is built: it becomes a child of `parent`; `shell` selects pages.
struct ShellPageContext {
    AppController& controller;
    WinShell& shell;
    QWidget* parent;
};

using ShellPageFactory = std::function<QWidget*(const ShellPageContext&)>;
using SignInFactory = std::function<QWidget*(AppController& controller, QWidget* parent)>;

class ScreenRegistry {
public:
    static constexpr int kPageCount = 9;

    static ScreenRegistry& instance();

    // The page at `index` (0 home ... 8 support); an empty factory restores the placeholder.
    void setShellPage(int index, ShellPageFactory factory);
    const ShellPageFactory& shellPage(int index) const;

    void setSignIn(SignInFactory factory) { _signIn = std::move(factory); }
    const SignInFactory& signIn() const { return _signIn; }

private:
    std::array<ShellPageFactory, kPageCount> _pages;
    SignInFactory _signIn;
};
