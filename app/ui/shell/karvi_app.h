#pragma once

#include <QPointer>
#include <QStackedWidget>
#include <QWidget>
#include <functional>
#include <memory>

#include "ui/shell/win_shell.h"

class AppController;
class ProcessRunner;
class QLabel;
class QPushButton;
class ProgressRing;
class SystemColorScheme;

// The root view: a loading page until the controller is ready, then the sign-in screen without a
// session or the main shell with one. Decided afresh on every controller notification, which also
// applies the theme (the desktop's light or dark setting, the language's font). Leaving the shell
// discards it, so signing in again starts on the home page.
class KarviApp : public QWidget {
    Q_OBJECT
public:
    enum class Page { loading, signIn, shell };

    // `runner` reads the desktop's colour scheme; null = the system's tools.
    explicit KarviApp(AppController& controller, QWidget* parent = nullptr,
                      std::shared_ptr<ProcessRunner> runner = nullptr);
    ~KarviApp() override;

    Page currentPage() const { return _page; }
    // The widget holding the current content (context for info bars shown from outside the views).
    QWidget* content() const;
    // The shell while it is shown, else null.
    WinShell* shell() const { return _shell; }
    SystemColorScheme& colorScheme() const { return *_colorScheme; }

    // The automatic update check: called after each refresh while the controller is ready, with a
    // function returning the widget to show its prompt over (null once the view is gone). The
    // check itself decides whether to run (at most once per process run).
    using UpdateCheck = std::function<void(std::function<QWidget*()> context)>;
    static void setAutoUpdateCheck(UpdateCheck check);

signals:
    // The page on screen changed (after it has been laid out).
    void pageShown(KarviApp::Page page);

private:
    void rebuild();
    void applyCurrentTheme();
    static void applyToolkitLanguage(bool chinese);
    void scheduleUpdateCheck();
    void discard(QWidget* screen);
    QWidget* buildLoading();
    QWidget* buildSignIn();
    QWidget* buildSignInPlaceholder();

    AppController& _controller;
    SystemColorScheme* _colorScheme;
    QStackedWidget* _stack;
    QWidget* _loading;
    ProgressRing* _ring = nullptr;
    QPointer<QWidget> _signIn;
    QPointer<WinShell> _shell;
    QLabel* _signInSlogan = nullptr;
    QPushButton* _languageLink = nullptr;
    Page _page = Page::loading;
    bool _updateCheckPending = false;
};
