#pragma once

#include <functional>
#include <windows.h>

namespace karvi_win32 {

// Session-local: one copy per logged-on user session.
constexpr const wchar_t* singleInstanceMutexName = L"Local\\TovraClient.SingleInstance";
// The hidden window by which a second copy finds the first one (class and title).
constexpr const wchar_t* runnerWindowClass = L"KarviRunnerWindow";
constexpr const wchar_t* runnerWindowTitle = L"Karvi";
// Sent by a second copy to the first copy's runner window: show the main window.
constexpr UINT showMainWindowMessage = WM_APP + 0x52;

// The single-instance mutex, created with initial ownership. The first copy keeps it (and the
// handle) until it ends; when it already existed this process is a second copy and the handle is
// closed at once. When the mutex cannot be created at all the start counts as a first copy.
class SingleInstance {
public:
    explicit SingleInstance(const wchar_t* name = singleInstanceMutexName);
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    bool isFirst() const { return _first; }

private:
    HANDLE _mutex = nullptr;
    bool _first = true;
};

// Second copy: finds the first copy's runner window and asks it to show its main window, passing
// on this process's right to bring a window to the foreground. False when no such window exists
// (for example while the first copy is still starting).
bool bringRunningCopyForward();

// First copy: the hidden runner window a second copy looks for. `onShow` runs on this thread when a
// second copy asks for the main window.
class RunnerWindow {
public:
    explicit RunnerWindow(std::function<void()> onShow);
    ~RunnerWindow();
    RunnerWindow(const RunnerWindow&) = delete;
    RunnerWindow& operator=(const RunnerWindow&) = delete;

    HWND handle() const { return _window; }

private:
    static LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    std::function<void()> _onShow;
    HWND _window = nullptr;
};

// Shows a top-level window, restores it when minimised and gives it the foreground.
void bringWindowForward(HWND window);

} // namespace karvi_win32
