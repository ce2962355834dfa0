// The runner's Win32 code, built with MinGW and run under Wine: the "app/update" signature checks
// on worker threads, the "app/hotkey" registration and the single-instance guard. Prints each
// failed check and a closing "N passed, N failed" line; exits non-zero on any failure.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>
#include <windows.h>

#include "hotkey_registration.h"
#include "native_messages.h"
#include "runner_setup.h"
#include "signature_check.h"
#include "signature_requests.h"
#include "single_instance.h"
#include "text_encoding.h"
#include "window_theme.h"

using namespace karvi_win32;

namespace {

// Tallies shared by every check in this process; main prints both at the end and turns any
// non-zero failed count into exit code 1.
int passed = 0;
int failed = 0;

// Records one outcome: a pass is only counted, a failure prints the condition's text and its
// source line, and the run goes on to later checks either way.
void check(bool condition, const char* what, int line) {
    if (condition) {
        ++passed;
    } else {
        ++failed;
        std::printf("FAILED (line %d): %s\n", line, what);
    }
}
// Stringifies the expression and takes __LINE__ at the call site, so the printed line is the
// CHECK's own and not one inside check.
#define CHECK(condition) check((condition), #condition, __LINE__)

// A test's own mutex name, so that a real client running in the same session is never disturbed.
const wchar_t* const testMutex = L"Local\\TovraClient.SingleInstance.Check";

// Pumps the thread's messages into `window` until `done` holds or the time is up.
template <typename Done> bool pumpUntil(Done done, DWORD limitMs = 60000) {
    // GetTickCount is unsigned, so the elapsed-time subtraction below stays correct even if the
    // counter wraps during the wait.
    const DWORD start = GetTickCount();
    MSG message;
    // `done` is tested before any wait, so a condition that already holds returns at once without
    // touching the queue.
    while (!done()) {
        if (GetTickCount() - start > limitMs)
            return false;
        // Sleeps up to 50 ms or until input arrives; with no handles given, this only bounds how
        // often `done` is polled.
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
        // Drains every queued message for any window of this thread, so posted messages such as
        // signatureResultMessage reach TestWindow::proc.
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
    }
    return true;
}

// The main window stand-in: a hidden window whose procedure routes like the runner's main window.
struct TestWindow {
    // Each signature test sets this for its own duration and resets it to nullptr afterwards, so
    // routing never reaches a SignatureRequests that has gone out of scope.
    SignatureRequests* signatures = nullptr;
    // Callbacks the routing calls for hotkey, session-end and colour messages; each test assigns
    // one, sends messages, then clears it again.
    NativeMessageHandlers handlers;
    HWND handle = nullptr;

    static LRESULT CALLBACK proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
        // WM_NCCREATE carries the `this` passed to CreateWindowExW; storing it here lets every
        // later message find the object.
        if (message == WM_NCCREATE)
            SetWindowLongPtrW(
                window, GWLP_USERDATA,
                reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams));
        auto* self = reinterpret_cast<TestWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
        LRESULT result = 0;
        // Messages that arrive before WM_NCCREATE, while self is still null, and messages the
        // router declines both fall through to the default procedure.
        if (self &&
            routeMainWindowMessage(message, wParam, lParam, self->signatures, self->handlers, &result))
            return result;
        return DefWindowProcW(window, message, wParam, lParam);
    }
    TestWindow() {
        WNDCLASSEXW windowClass{};
        windowClass.cbSize = sizeof(windowClass);
        windowClass.lpfnWndProc = proc;
        windowClass.hInstance = GetModuleHandleW(nullptr);
        windowClass.lpszClassName = L"KarviNativeCheckWindow";
        RegisterClassExW(&windowClass);
        // `this` becomes the creation parameter that proc stores. The window is never shown, and
        // handle stays null if creation fails, which main checks.
        handle = CreateWindowExW(0, windowClass.lpszClassName, L"check", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100,
                                 nullptr, nullptr, windowClass.hInstance, this);
    }
    ~TestWindow() { DestroyWindow(handle); }
};

// Collects what a reply callback delivers: `answered` ends a pumpUntil wait, and `count` shows
// whether a reply arrived more than once.
struct Answer {
    bool answered = false;
    int count = 0;
    SignatureReply reply;
};

// The callback writes through a raw pointer, so the Answer must outlive every request that could
// still answer into it.
SignatureRequests::Reply recordInto(Answer* answer) {
    return [answer](const SignatureReply& reply) {
        answer->answered = true;
        ++answer->count;
        answer->reply = reply;
    };
}

// Path of this test executable, used as a real unsigned file to verify; the buffer is limited to
// MAX_PATH characters.
std::string ownPath() {
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    return utf8FromWide(path);
}

// A null path and an empty string are both refused synchronously. Each reply arrives during verify
// itself and nothing is left pending, so window.signatures is not needed here.
void badArguments(TestWindow& window) {
    SignatureRequests requests(window.handle);
    Answer missing, empty;
    requests.verify(nullptr, recordInto(&missing));
    const std::string nothing;
    requests.verify(&nothing, recordInto(&empty));
    for (Answer* answer : {&missing, &empty}) {
        CHECK(answer->count == 1);
        CHECK(answer->reply.kind == SignatureReply::Kind::error);
        CHECK(answer->reply.code == "bad_args");
        CHECK(answer->reply.message == "path is required");
    }
    CHECK(requests.pendingCount() == 0);
}

void unsignedExecutablesOnWorkers(TestWindow& window) {
    SignatureRequests requests(window.handle);
    window.signatures = &requests;
    const std::string self = ownPath();
    const std::string missingFile = self + ".missing.exe";
    Answer first, second;
    requests.verify(&self, recordInto(&first));
    requests.verify(&missingFile, recordInto(&second));
    // Both requests are still open right after verify returns, so their answers can only come
    // later through the window's message queue.
    CHECK(requests.pendingCount() == 2);
    CHECK(pumpUntil([&] { return first.answered && second.answered; }));
    CHECK(first.count == 1 && second.count == 1);
    for (Answer* answer : {&first, &second}) {
        CHECK(answer->reply.kind == SignatureReply::Kind::result);
        CHECK(answer->reply.status != 0);
        CHECK(answer->reply.signer.empty());
    }
    // Each reply carries its own file's result.
    CHECK(first.reply.status == verifyFileSignature(wideFromUtf8(self)).status);
    CHECK(second.reply.status == verifyFileSignature(wideFromUtf8(missingFile)).status);
    CHECK(requests.pendingCount() == 0);
    window.signatures = nullptr;
}

// Trusts the test root (DER file) for this user, as an installed publisher root would be.
bool trustRoot(const std::string& derPath) {
    // _wfopen takes a wide path, so the UTF-8 argument is converted first and non-ASCII paths
    // still open.
    FILE* file = _wfopen(wideFromUtf8(derPath).c_str(), L"rb");
    if (!file)
        return false;
    std::vector<unsigned char> der(64 * 1024);
    const size_t size = std::fread(der.data(), 1, der.size(), file);
    std::fclose(file);
    // The current user's Root store needs no administrator rights. CERT_STORE_ADD_REPLACE_EXISTING
    // lets a rerun add the same certificate again without failing.
    HCERTSTORE root = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"Root");
    if (!root)
        return false;
    const BOOL added =
        CertAddEncodedCertificateToStore(root, X509_ASN_ENCODING, der.data(), static_cast<DWORD>(size),
                                         CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
    CertCloseStore(root, 0);
    return added != FALSE;
}

// A file signed by a certificate of the trusted root names its signer; a tampered copy fails.
void signedFiles(TestWindow& window, const std::string& root, const std::string& signedFile,
                 const std::string& tampered) {
    CHECK(trustRoot(root));
    SignatureRequests requests(window.handle);
    window.signatures = &requests;
    Answer good, bad;
    requests.verify(&signedFile, recordInto(&good));
    requests.verify(&tampered, recordInto(&bad));
    CHECK(pumpUntil([&] { return good.answered && bad.answered; }));
    CHECK(good.reply.kind == SignatureReply::Kind::result && bad.reply.kind == SignatureReply::Kind::result);
    CHECK(good.reply.status == 0);
    CHECK(good.reply.signer == "Karvi \xE6\xB5\x8B\xE8\xAF\x95 Signer"); // "Karvi 测试 Signer"
    CHECK(bad.reply.status != 0);
    CHECK(bad.reply.signer.empty());
    window.signatures = nullptr;
}

// Results come back in the opposite order of the requests: each id finds its own reply.
void resultsMatchTheirIds(TestWindow& window) {
    std::vector<unsigned long long> ids;
    // The injected starter stands in for the worker: it records each id and reports success
    // without running anything, so the test itself posts the results.
    SignatureRequests requests(window.handle, [&ids](HWND, unsigned long long id, std::wstring) {
        ids.push_back(id);
        return true;
    });
    window.signatures = &requests;
    const std::string a = "C:\\a.exe", b = "C:\\b.exe";
    Answer first, second;
    requests.verify(&a, recordInto(&first));
    requests.verify(&b, recordInto(&second));
    // Ids start at 1 and rise by one per request on this SignatureRequests.
    CHECK((ids == std::vector<unsigned long long>{1, 2}));
    // Posts in reverse order, id 2 and then id 1, each with status 100 + id. Id 1 gets 101 and a
    // signer, id 2 gets 102 and an empty signer.
    for (int i = static_cast<int>(ids.size()) - 1; i >= 0; --i) {
        auto* result = new SignatureResult{static_cast<LONG>(100 + ids[i]), i == 0 ? L"Karvi 签名" : L""};
        // The request id travels in wParam and a heap-allocated SignatureResult in lParam.
        PostMessageW(window.handle, signatureResultMessage, ids[i], reinterpret_cast<LPARAM>(result));
    }
    // A result for an id nobody waits for is dropped.
    PostMessageW(window.handle, signatureResultMessage, 99, reinterpret_cast<LPARAM>(new SignatureResult{}));
    CHECK(pumpUntil([&] { return first.answered && second.answered; }));
    CHECK(first.reply.status == 101 && first.reply.signer == "Karvi \xE7\xAD\xBE\xE5\x90\x8D");
    CHECK(second.reply.status == 102 && second.reply.signer.empty());
    // Each callback ran exactly once, even though the stray id-99 result was dispatched too.
    CHECK(first.count == 1 && second.count == 1);

    // A worker that cannot start is answered at once; a window going away drops open replies.
    SignatureRequests noWorker(window.handle, [](HWND, unsigned long long, std::wstring) { return false; });
    Answer refused;
    noWorker.verify(&a, recordInto(&refused));
    CHECK(refused.count == 1 && refused.reply.code == "worker_failed");
    CHECK(noWorker.pendingCount() == 0);

    // The reply lambda captures a copy of `alive`, so `watch` expiring proves that discardAll
    // destroyed the stored callback.
    auto alive = std::make_shared<int>(0);
    std::weak_ptr<int> watch = alive;
    {
        SignatureRequests dropped(window.handle, [](HWND, unsigned long long, std::wstring) { return true; });
        Answer never;
        dropped.verify(&a, [alive, &never](const SignatureReply&) { ++never.count; });
        // After this reset, the lambda's copy is the only owner left.
        alive.reset();
        CHECK(!watch.expired());
        dropped.discardAll();
        CHECK(watch.expired()); // the reply is gone, never called
        CHECK(never.count == 0);
    }
    window.signatures = nullptr;
}

void hotkeys(TestWindow& window) {
    // A virtual key of 0 is refused whatever the modifiers.
    CHECK(!registerHotkey(window.handle, MOD_CONTROL | MOD_ALT, 0));
    // A real combination; where the display lets Wine register it, a new one replaces it.
    if (registerHotkey(window.handle, MOD_CONTROL | MOD_ALT, 'K')) {
        CHECK(registerHotkey(window.handle, MOD_CONTROL | MOD_SHIFT, 'L'));
        CHECK(!registerHotkey(window.handle, MOD_CONTROL, 0)); // key 0 leaves none registered
        // After the key-0 call left nothing registered, the first combination can be taken again.
        CHECK(registerHotkey(window.handle, MOD_CONTROL | MOD_ALT, 'K'));
    } else {
        std::printf("note: this display refuses hotkeys; only the key-0 refusal is checked\n");
    }
    // Leaves no hotkey registered for the checks that follow.
    unregisterHotkey(window.handle);

    int presses = 0;
    window.handlers.hotkeyPressed = [&presses] { ++presses; };
    // WM_HOTKEY reaches the handler only when wParam equals hotkeyId.
    SendMessageW(window.handle, WM_HOTKEY, hotkeyId, 0);
    SendMessageW(window.handle, WM_HOTKEY, 7, 0); // not ours
    CHECK(presses == 1);
    window.handlers.hotkeyPressed = nullptr;

    std::vector<bool> sessionNotices;
    window.handlers.sessionEnding = [&sessionNotices](bool final) { sessionNotices.push_back(final); };
    CHECK(SendMessageW(window.handle, WM_QUERYENDSESSION, 0, 0) == TRUE);
    SendMessageW(window.handle, WM_ENDSESSION, FALSE, 0); // shutdown cancelled
    SendMessageW(window.handle, WM_ENDSESSION, TRUE, 0);
    // sessionEnding receives WM_ENDSESSION's wParam as a bool, in message order. The
    // WM_QUERYENDSESSION answer above records nothing.
    CHECK((sessionNotices == std::vector<bool>{false, true}));
    window.handlers.sessionEnding = nullptr;
}

// The light/dark setting as the user's registry holds it, and the messages announcing its change.
void theme(TestWindow& window) {
    const wchar_t* key = L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";
    // Starts with the value missing, so that absence reads as no setting and not as light or dark.
    RegDeleteKeyValueW(HKEY_CURRENT_USER, key, L"AppsUseLightTheme");
    CHECK(!appsUseLightTheme().has_value());
    // Writes 0 and then 1 as REG_DWORD, and expects false (dark) and then true (light).
    for (DWORD value : {0u, 1u}) {
        CHECK(RegSetKeyValueW(HKEY_CURRENT_USER, key, L"AppsUseLightTheme", REG_DWORD, &value,
                              sizeof(value)) == ERROR_SUCCESS);
        CHECK(appsUseLightTheme() == std::optional<bool>(value != 0));
    }
    RegDeleteKeyValueW(HKEY_CURRENT_USER, key, L"AppsUseLightTheme");
    applyTitleBarTheme(window.handle); // without the setting: changes nothing, never fails

    int changes = 0;
    window.handlers.colourChanged = [&changes] { ++changes; };
    SendMessageW(window.handle, WM_SETTINGCHANGE, 0, reinterpret_cast<LPARAM>(L"ImmersiveColorSet"));
    SendMessageW(window.handle, WM_SETTINGCHANGE, 0, reinterpret_cast<LPARAM>(L"intl"));
    SendMessageW(window.handle, WM_SETTINGCHANGE, 0, 0);
    SendMessageW(window.handle, WM_DWMCOLORIZATIONCOLORCHANGED, 0, 0);
    // Only the ImmersiveColorSet setting change and the DWM colorization message count; other
    // setting names and a null lParam are ignored.
    CHECK(changes == 2);
    window.handlers.colourChanged = nullptr;
}

// Run as the second copy: exits 3 when the guard refuses it, after asking the first to show itself.
int secondCopy() {
    // Same mutex name as the parent process, which still holds it while this child runs.
    SingleInstance guard(testMutex);
    if (guard.isFirst())
        return 1;
    // 2 means the child was refused but found no window to bring forward; 1 means the guard let a
    // second copy in.
    return bringRunningCopyForward() ? 3 : 2;
}

void singleInstance() {
    // The guard lives until the function returns, so it covers the child's whole run.
    SingleInstance guard(testMutex);
    CHECK(guard.isFirst());
    int shows = 0;
    // The callback runs when the second copy asks this copy to show itself; it is counted in
    // `shows`.
    RunnerWindow runnerWindow([&shows] { ++shows; });
    CHECK(runnerWindow.handle() != nullptr);

    wchar_t self[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    // The path is quoted so that spaces in it stay one argument; the child then sees --second-copy
    // as its first argument.
    std::wstring commandLine = L"\"" + std::wstring(self) + L"\" --second-copy";
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    CHECK(CreateProcessW(self, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                         &process));
    DWORD exitCode = 0;
    // Keeps pumping this thread's messages while the child runs, so messages to runnerWindow are
    // handled; a plain blocking wait would leave them queued.
    CHECK(pumpUntil([&] { return WaitForSingleObject(process.hProcess, 0) == WAIT_OBJECT_0; }));
    GetExitCodeProcess(process.hProcess, &exitCode);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    CHECK(exitCode == 3); // refused, and found this copy's window
    // The show notice can still be in the queue after the child exits, so it gets its own shorter
    // wait.
    CHECK(pumpUntil([&] { return shows == 1; }, 10000));
}

void commandLines() {
    // The program path is dropped. Quotes group "a b" into one argument, backslash-escaped quotes
    // become literal quotes, and the last token is a non-ASCII character.
    const auto split = splitCommandLine(L"\"C:\\Program Files\\Karvi\\tovra_lite.exe\" --autostart \"a b\" "
                                        L"\\\"q\\\" \x674E");
    CHECK((split == std::vector<std::string>{"--autostart", "a b", "\"q\"", "\xE6\x9D\x8E"}));
    // A failed conversion in either direction yields an empty string, not a partial one.
    CHECK(wideFromUtf8("\xC3\x28").empty());                       // invalid UTF-8
    CHECK(utf8FromWide(std::wstring(1, wchar_t(0xD800))).empty()); // a lone surrogate
    CHECK(wideFromUtf8("Karvi") == L"Karvi");
}

std::wstring versionString(const std::vector<char>& data, const wchar_t* name) {
    wchar_t* value = nullptr;
    UINT length = 0;
    const std::wstring path = std::wstring(L"\\StringFileInfo\\040904b0\\") + name;
    if (!VerQueryValueW(data.data(), path.c_str(), reinterpret_cast<void**>(&value), &length) || !value)
        return L"<none>";
    return value;
}

void resources(TestWindow& window) {
    CHECK(FindResourceW(nullptr, MAKEINTRESOURCEW(101), MAKEINTRESOURCEW(14)) != nullptr); // RT_GROUP_ICON
    CHECK(LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(101)) != nullptr);
    // Before applyApplicationIcon the window has no big icon, since its window class was
    // registered without one.
    CHECK(SendMessageW(window.handle, WM_GETICON, ICON_BIG, 0) == 0);
    applyApplicationIcon(window.handle);
    CHECK(SendMessageW(window.handle, WM_GETICON, ICON_BIG, 0) != 0);
    CHECK(SendMessageW(window.handle, WM_GETICON, ICON_SMALL, 0) != 0);
    wchar_t self[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(self, &ignored);
    CHECK(size > 0);
    std::vector<char> data(size);
    // A zero size or a failed read records one more failure here, and the remaining version checks
    // are skipped.
    if (size == 0 || !GetFileVersionInfoW(self, 0, size, data.data())) {
        CHECK(!"version information readable");
        return;
    }
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    CHECK(VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&fixed), &length) && fixed);
    if (fixed) {
        CHECK(fixed->dwFileVersionMS == MAKELONG(0, 1) && fixed->dwFileVersionLS == MAKELONG(0, 18));
        CHECK(fixed->dwProductVersionMS == MAKELONG(0, 1) && fixed->dwProductVersionLS == MAKELONG(0, 18));
    }
    CHECK(versionString(data, L"FileDescription") == L"tovra_lite");
    CHECK(versionString(data, L"InternalName") == L"tovra_lite");
    CHECK(versionString(data, L"OriginalFilename") == L"tovra_lite.exe");
    CHECK(versionString(data, L"ProductName") == L"tovra_lite");
    CHECK(versionString(data, L"FileVersion") == L"1.0.18");
    CHECK(versionString(data, L"CompanyName") == L"Karvi");
}

} // namespace

int main() {
    // Index 0 is the first argument after the program path, as the splitCommandLine check in
    // commandLines shows.
    const auto arguments = commandLineArguments();
    // The child that singleInstance starts takes this branch and runs no checks of its own.
    if (!arguments.empty() && arguments[0] == "--second-copy")
        return secondCopy();

    TestWindow window;
    CHECK(window.handle != nullptr);
    badArguments(window);
    unsignedExecutablesOnWorkers(window);
    resultsMatchTheirIds(window);
    hotkeys(window);
    theme(window);
    // singleInstance makes its own window and mutex, so it does not use the TestWindow.
    singleInstance();
    commandLines();
    resources(window);
    // The signed-file checks need the root, the signed file and the tampered file on the command
    // line; without them one failure is recorded instead.
    if (arguments.size() == 4 && arguments[0] == "--signed")
        signedFiles(window, arguments[1], arguments[2], arguments[3]);
    else
        CHECK(!"started with --signed ROOT SIGNED TAMPERED");

    std::printf("%d passed, %d failed\n", passed, failed);
    return failed == 0 ? 0 : 1;
}
