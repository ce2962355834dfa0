#pragma once

#include <functional>
#include <map>
#include <string>
#include <windows.h>

namespace karvi_win32 {

// The answer to one "verifySignature" call.
struct SignatureReply {
    enum class Kind { result, error };
    Kind kind = Kind::result;
    LONG status = 0;    // result: WinVerifyTrust's status
    std::string signer; // result: the signer's common name, UTF-8 ("" when none)
    std::string code;   // error: "bad_args", "worker_failed"
    std::string message;
};

// The native side of "verifySignature": numbers the requests, keeps the open replies until their
// worker's result comes back as a message to the main window, and answers each exactly once. Lives
// on the main window's thread; workers never touch it.
class SignatureRequests {
public:
    using Reply = std::function<void(const SignatureReply&)>;
    // How a worker is started; the default runs startSignatureCheck.
    using Starter = std::function<bool(HWND window, unsigned long long requestId, std::wstring path)>;

    explicit SignatureRequests(HWND window, Starter starter = {});
    // Pending replies are dropped unanswered.
    ~SignatureRequests();
    SignatureRequests(const SignatureRequests&) = delete;
    SignatureRequests& operator=(const SignatureRequests&) = delete;

    // `path`: the "path" argument as UTF-8, or null when the arguments are not a map or the path is
    // missing or not a string. A missing or empty path is answered at once with "bad_args".
    void verify(const std::string* path, Reply reply);
    // Handles a posted result: answers its request when it is still pending and frees the record.
    // True when the message was a signature result.
    bool deliver(UINT message, WPARAM wParam, LPARAM lParam);
    // Drops every pending reply unanswered (the window is going away).
    void discardAll();

    size_t pendingCount() const { return _pending.size(); }
    // Later workers post to this window (the main window got a new handle).
    void setWindow(HWND window) { _window = window; }

private:
    HWND _window;
    Starter _starter;
    unsigned long long _counter = 0;
    std::map<unsigned long long, Reply> _pending;
};

} // namespace karvi_win32
