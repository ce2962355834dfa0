#pragma once

#include <QTimer>
#include <QUrl>
#include <QWidget>
#include <chrono>
#include <functional>
#include <optional>

class AppController;
class ChatWebView;
class EmptyHint;
class ProgressRing;
class QLabel;
class QPushButton;
class QStackedWidget;

// The support chat's embed page for `email`: "website_id" and, for a non-empty e-mail, "user_email"
// with the e-mail percent-encoded as a URI component ("+" and "@" included).
QString crispUrl(const QString& email, const QString& embedUrl, const QString& websiteId);
// The same with the build's chat page and website id.
QString crispUrl(const QString& email);

// Hands a URL to the system's browser, but only an http or https one; false for anything else.
bool openInBrowser(const QUrl& url);
// Where openInBrowser sends accepted URLs (tests); empty = QDesktopServices::openUrl.
void setBrowserOpener(std::function<void(const QUrl&)> opener);

// Whether the build embeds the chat (Qt WebEngine); without it the page offers the browser only.
bool chatWebViewAvailable();

// The support page: the chat in an embedded web view with the signed-in e-mail, and a button that
// opens the same chat in the browser. The web view is made when the page is built and released when
// the page has been off screen for a while (its web engine processes end with it); coming back makes
// a new one. A web view that cannot start or load shows a hint and the browser button.
class WinChat : public QWidget {
    Q_OBJECT
public:
    struct Options {
        QString embedUrl;  // empty = the build's
        QString websiteId; // empty = the build's
        std::chrono::milliseconds releaseAfter{std::chrono::minutes(2)};
    };

    enum class State { loading, ready, failed };

    WinChat(AppController& controller, Options options, QWidget* parent = nullptr);
    explicit WinChat(AppController& controller, QWidget* parent = nullptr)
        : WinChat(controller, Options{}, parent) {}
    ~WinChat() override;

    State state() const { return _state; }
    const std::optional<QString>& loadError() const { return _loadError; }
    // The URL the web view was given (the e-mail read when the view was made).
    const QString& loadedUrl() const { return _url; }
    bool hasWebView() const { return _view != nullptr; }
    ChatWebView* webView() const { return _view; }
    QPushButton* headerButton() const { return _headerButton; }
    QPushButton* hintButton() const { return _hintButton; }
    EmptyHint* hint() const { return _hint; }

    // Opens the chat of the current session's e-mail in the browser.
    void _openExternal();

protected:
    void changeEvent(QEvent* event) override;

private:
    void _init();
    void _release();
    void _fail(const QString& error);
    void setActive(bool active);
    void refresh();
    void refreshIcons();
    QString embedUrl() const;
    QString websiteId() const;

    AppController& _controller;
    Options _options;
    State _state = State::loading;
    std::optional<QString> _loadError;
    QString _url;
    QLabel* _title;
    QPushButton* _headerButton;
    QStackedWidget* _body;
    ProgressRing* _ring;
    QWidget* _viewHost;
    ChatWebView* _view = nullptr;
    QWidget* _failed;
    EmptyHint* _hint;
    QPushButton* _hintButton;
    QTimer _releaseTimer;
};

// Puts the support page into the shell's page registry.
void registerChatPage();
