#include "native_messages.h"

#include "hotkey_registration.h"
#include "signature_check.h"
#include "signature_requests.h"
#include "window_theme.h"

namespace karvi_win32 {

bool routeMainWindowMessage(UINT message, WPARAM wParam, LPARAM lParam, SignatureRequests* signatures,
                            const NativeMessageHandlers& handlers, LRESULT* result) {
    *result = 0;
    switch (message) {
    case WM_HOTKEY:
        // Only our id reaches the application; other ids are not ours to report.
        if (isHotkeyPress(message, wParam) && handlers.hotkeyPressed)
            handlers.hotkeyPressed();
        return true;
    case signatureResultMessage:
        if (signatures)
            signatures->deliver(message, wParam, lParam);
        else
            takeSignatureResult(lParam); // nobody waits: just free the record
        return true;
    case WM_QUERYENDSESSION:
        if (handlers.sessionEnding)
            handlers.sessionEnding(false);
        *result = TRUE; // the session may end; the orderly exit has started
        return true;
    case WM_ENDSESSION:
        if (wParam && handlers.sessionEnding)
            handlers.sessionEnding(true);
        return true;
    default:
        break;
    }
    if (isColourChange(message, lParam) && handlers.colourChanged)
        handlers.colourChanged(); // not consumed: the toolkit follows the setting too
    return false;
}

} // namespace karvi_win32
