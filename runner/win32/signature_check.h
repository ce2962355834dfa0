#pragma once

#include <memory>
#include <string>
#include <windows.h>

namespace karvi_win32 {

// The private message a signature check posts to the window that asked for it: wParam is the
// request id, lParam a SignatureResult* that the receiver owns (see takeSignatureResult).
constexpr UINT signatureResultMessage = WM_APP + 0x51;

struct SignatureResult {
    LONG status = 0;     // what WinVerifyTrust returned: 0 = valid and trusted
    std::wstring signer; // the signing certificate's common name; "" unless the status is 0
};

// Checks the Authenticode signature of a file (no user interface, no revocation check) and, when it
// is valid, names its signer. Blocks; call it on a worker thread.
SignatureResult verifyFileSignature(const std::wstring& path);

// Runs verifyFileSignature on a detached worker thread that touches nothing shared: it gets its
// inputs by value and posts the result to `window`. A result that cannot be posted is freed. False
// when the worker could not be started (nothing will be posted then).
bool startSignatureCheck(HWND window, unsigned long long requestId, std::wstring path);

// The result a posted message carries, now owned by the caller.
std::unique_ptr<SignatureResult> takeSignatureResult(LPARAM lParam);

} // namespace karvi_win32
