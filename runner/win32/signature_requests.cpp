#include "signature_requests.h"

#include "signature_check.h"
#include "text_encoding.h"

namespace karvi_win32 {

SignatureRequests::SignatureRequests(HWND window, Starter starter)
    : _window(window)
    , _starter(std::move(starter)) {
    if (!_starter)
        _starter = startSignatureCheck;
}

SignatureRequests::~SignatureRequests() {
    discardAll();
}

void SignatureRequests::verify(const std::string* path, Reply reply) {
    if (!path || path->empty()) {
        SignatureReply error;
        error.kind = SignatureReply::Kind::error;
        error.code = "bad_args";
        error.message = "path is required";
        reply(error);
        return;
    }
    const unsigned long long id = ++_counter;
    _pending.emplace(id, std::move(reply));
    // Invalid UTF-8 becomes an empty path, which the check then refuses with a non-zero status.
    if (_starter(_window, id, wideFromUtf8(*path)))
        return;
    // No worker, so no result will ever come: answer now rather than leave the caller waiting.
    Reply pending = std::move(_pending[id]);
    _pending.erase(id);
    SignatureReply error;
    error.kind = SignatureReply::Kind::error;
    error.code = "worker_failed";
    error.message = "the signature check could not be started";
    pending(error);
}

bool SignatureRequests::deliver(UINT message, WPARAM wParam, LPARAM lParam) {
    if (message != signatureResultMessage)
        return false;
    const std::unique_ptr<SignatureResult> result = takeSignatureResult(lParam);
    const auto it = _pending.find(static_cast<unsigned long long>(wParam));
    if (it == _pending.end() || !result)
        return true; // a result nobody waits for any more
    Reply reply = std::move(it->second);
    _pending.erase(it);
    SignatureReply answer;
    answer.status = result->status;
    answer.signer = utf8FromWide(result->signer);
    reply(answer);
    return true;
}

void SignatureRequests::discardAll() {
    std::map<unsigned long long, Reply> dropped;
    dropped.swap(_pending);
}

} // namespace karvi_win32
