#pragma once

#include <QString>
#include <QUrl>
#include <QWidget>
#include <functional>

class QProcess;

// The support chat's web view runs in a helper program of its own (karvi_chat_view, next to the
// executable), shown inside the client's window. Qt WebEngine keeps some 60 MB in whatever process
// hosts it, for as long as that process lives; in the helper it goes when the view goes.

// What the view reports back; each is optional.
struct ChatWebViewHooks {
    std::function<void(bool ok)> loadFinished;      // the chat page loaded, or did not
    std::function<void(QString why)> ended;         // the view stopped working (renderer, helper)
    std::function<void(const QUrl&)> openInBrowser; // a window the chat asked for, by its address
};

// The area the helper's window is shown in: it starts the helper, takes the helper's window in
// and ends the helper when it goes.
class ChatWebView : public QWidget {
    Q_OBJECT
public:
    ChatWebView(QString program, const QUrl& url, ChatWebViewHooks hooks, QWidget* parent);
    ~ChatWebView() override;

    // The address the chat shows now, as the helper last reported it.
    const QUrl& currentUrl() const { return _currentUrl; }
    // The helper's process id (0 when it does not run).
    qint64 helperProcessId() const;

private:
    void _readLines();
    void _embed(WId id);

    QProcess* _process;
    QWidget* _container = nullptr;
    ChatWebViewHooks _hooks;
    QUrl _currentUrl;
    bool _ended = false;
};

// A view of `url` inside `parent`, or nullptr with the reason in `error` when the helper is missing
// or cannot run here.
ChatWebView* createChatWebView(QWidget* parent, const QUrl& url, ChatWebViewHooks hooks, QString* error);
