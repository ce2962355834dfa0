#pragma once

#include <QHash>
#include <QString>
#include <QUrl>
#include <QWidget>
#include <chrono>
#include <functional>
#include <optional>

class QProcess;

// The support chat's web view runs in a helper program of its own (karvi_chat_view, next to the
// executable), shown inside the client's window. Qt WebEngine keeps some 60 MB in whatever process
// hosts it, for as long as that process lives; in the helper it goes when the view goes.

// An http or https address: the only kind the system's browser is handed.
bool isWebLink(const QUrl& url);

// Which of the windows the chat asks for reach the browser. A page's script can ask for any number
// of windows without the user doing anything; only a window the user asked for (a click or a key in
// the chat) goes, one launch at a time (a launch counts as pending while a browser comes up), and the
// same address not again within a few seconds.
class ChatWindowGate {
public:
    using TimePoint = std::chrono::steady_clock::time_point;
    using Clock = std::function<TimePoint()>;
    static constexpr std::chrono::milliseconds kLaunchPending{2000};
    static constexpr std::chrono::milliseconds kSameAddressAgain{5000};

    explicit ChatWindowGate(Clock clock = {});
    // Whether a window for `url` goes to the browser now; a yes counts as a launch.
    bool admit(const QUrl& url, bool userInitiated);

private:
    Clock _clock;
    std::optional<TimePoint> _lastLaunch;
    QHash<QString, TimePoint> _launched; // address -> its last launch, within kSameAddressAgain
};

// What the view reports back; each is optional.
struct ChatWebViewHooks {
    std::function<void(bool ok)> loadFinished;      // the chat page loaded, or did not
    std::function<void(QString why)> ended;         // the view stopped working (renderer, helper)
    std::function<void(const QUrl&)> openInBrowser; // a window the user asked for and the gate let through
};

// The area the helper's window is shown in: it starts the helper, hands it the chat's address on its
// standard input (the address carries the user's e-mail; a command line is readable by every local
// user), takes the helper's window in and ends the helper when it goes.
class ChatWebView : public QWidget {
    Q_OBJECT
public:
    ChatWebView(QString program, const QUrl& url, ChatWebViewHooks hooks, QWidget* parent,
                ChatWindowGate::Clock clock = {});
    ~ChatWebView() override;

    // The address the chat shows now, as the helper last reported it.
    const QUrl& currentUrl() const { return _currentUrl; }
    // The helper's process id (0 when it does not run).
    qint64 helperProcessId() const;
    // Windows the chat asked for that did not reach the browser.
    int refusedWindows() const { return _refusedWindows; }

private:
    void _readLines();
    void _embed(WId id);

    QProcess* _process;
    QWidget* _container = nullptr;
    ChatWebViewHooks _hooks;
    ChatWindowGate _gate;
    QUrl _currentUrl;
    bool _ended = false;
    int _refusedWindows = 0;
};

// A view of `url` inside `parent`, or nullptr with the reason in `error` when the helper is missing
// or cannot run here.
ChatWebView* createChatWebView(QWidget* parent, const QUrl& url, ChatWebViewHooks hooks, QString* error);
