#pragma once

#include <QString>
#include <QUrl>
#include <functional>

class QWidget;

// The support chat's web view lives in a module of its own, loaded the first time the chat is
// shown: linking Qt WebEngine into the client would load the engine, Qt Quick and an OpenGL stack
// (some 20 MB of private memory) into every start, for a page most users never open.

// What the view reports back; each is optional.
struct ChatWebViewHooks {
    std::function<void(bool ok)> loadFinished;      // the chat page loaded, or did not
    std::function<void()> rendererEnded;            // its renderer ended abnormally
    std::function<void(const QUrl&)> openInBrowser; // a window the chat asked for, by its address
};

// The module's one entry: a web view showing `url` as a child of `parent`, or nullptr with the
// reason in `error`.
using ChatWebViewEntry = QWidget* (*)(QWidget* parent, const QUrl& url, const ChatWebViewHooks& hooks,
                                      QString* error);
inline constexpr const char* kChatWebViewEntry = "karviCreateChatWebView";

// Whether this build has the module.
bool chatWebViewBuilt();

// Loads the module once (kept for the process's life; Qt WebEngine cannot be unloaded) and makes a
// view; nullptr with the reason in `error` when the module is missing, will not load or refuses.
QWidget* createChatWebView(QWidget* parent, const QUrl& url, const ChatWebViewHooks& hooks, QString* error);
