/*
 * Keeps one running copy per session: a named mutex decides whether this process is first, and a
 * hidden, findable window of the first copy receives requests from later copies to show the main
 * window. A later copy finds that window by class and title, grants its process the foreground
 * right and posts showMainWindowMessage; the first copy's window procedure passes it to the onShow
 * callback kept in the window's user data.
 */
#include "single_instance.h"

#include "window_theme.h"

namespace karvi_win32 {

SingleInstance::SingleInstance(const wchar_t* name) {
    _mutex = CreateMutexW(nullptr, TRUE, name);
    // For an existing mutex CreateMutexW still returns a handle but grants no ownership, so the
    // handle is just closed.
    if (_mutex && GetLastError() == ERROR_ALREADY_EXISTS) {
        _first = false;
        CloseHandle(_mutex);
        _mutex = nullptr;
    }
}

SingleInstance::~SingleInstance() {
    if (_mutex) {
        ReleaseMutex(_mutex);
        CloseHandle(_mutex);
    }
}

bool bringRunningCopyForward() {
    HWND window = FindWindowW(runnerWindowClass, runnerWindowTitle);
    if (!window)
        return false;
    // The copy the user just started may take the foreground; the first copy may not, unless given
    // the right.
    DWORD processId = 0;
    GetWindowThreadProcessId(window, &processId);
    if (processId != 0)
        AllowSetForegroundWindow(processId);
    return PostMessageW(window, showMainWindowMessage, 0, 0) != FALSE;
}

void bringWindowForward(HWND window) {
    if (!window)
        return;
    ShowWindow(window, SW_SHOW);
    // SW_SHOW alone leaves a minimised window iconic; the restore brings it back to its normal
    // size.
    if (IsIconic(window))
        ShowWindow(window, SW_RESTORE);
    SetForegroundWindow(window);
}

RunnerWindow::RunnerWindow(std::function<void()> onShow)
    : _onShow(std::move(onShow)) {
    HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof(windowClass);
    windowClass.lpfnWndProc = windowProc;
    windowClass.hInstance = instance;
    windowClass.lpszClassName = runnerWindowClass;
    windowClass.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(applicationIconId));
    RegisterClassExW(&windowClass); // fails harmlessly when already registered
    // A hidden top-level window (never shown): message-only windows cannot be found by FindWindow.
    _window = CreateWindowExW(WS_EX_TOOLWINDOW, runnerWindowClass, runnerWindowTitle, WS_POPUP, 0, 0, 0, 0,
                              nullptr, nullptr, instance, this);
}

RunnerWindow::~RunnerWindow() {
    if (_window) {
        // Clearing the pointer first keeps messages sent during destruction from reaching this
        // object.
        SetWindowLongPtrW(_window, GWLP_USERDATA, 0);
        DestroyWindow(_window);
    }
}

LRESULT CALLBACK RunnerWindow::windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
        const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
        // The create parameters carry the `this` passed to CreateWindowExW; storing it lets later
        // messages find the object.
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    } else if (message == showMainWindowMessage) {
        auto* self = reinterpret_cast<RunnerWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
        if (self && self->_onShow)
            self->_onShow();
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

} // namespace karvi_win32
