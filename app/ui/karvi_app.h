#pragma once

#include <QPointer>
#include <QStackedWidget>
#include <QWidget>

class AppController;
class QLabel;
class QPushButton;

// The root view: a loading page until the controller is ready, then the sign-in screen without a
// session or the main shell with one. Decided afresh on every controller notification.
class KarviApp : public QWidget {
    Q_OBJECT
public:
    enum class Page { loading, signIn, shell };

    explicit KarviApp(AppController& controller, QWidget* parent = nullptr);
    Page currentPage() const { return _page; }

signals:
    // The page on screen changed (after it has been laid out).
    void pageShown(KarviApp::Page page);

private:
    void rebuild();
    QWidget* buildLoading();
    QWidget* buildSignInPlaceholder();
    QWidget* buildShellPlaceholder();

    AppController& _controller;
    QStackedWidget* _stack;
    QWidget* _loading;
    QWidget* _signIn;
    QWidget* _shell;
    QLabel* _signInSlogan = nullptr;
    QPushButton* _languageLink = nullptr;
    QLabel* _shellAccount = nullptr;
    Page _page = Page::loading;
};
