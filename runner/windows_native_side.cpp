/*
 * Connects the main Qt window to Win32: it serves the hotkey channel's register and unregister
 * calls and the update channel's verifySignature calls, themes the window frame and icon, and
 * hosts the runner window that a later copy asks to show. Native messages for the main window's
 * handle arrive through Qt's native event filter and are routed by routeMainWindowMessage to the
 * handler functions set up in the constructor. The HWND is cached; a WinIdChange event moves
 * theme, icon and signature replies to the new handle and unregisters the hotkey from the old one.
 * The object must go before the window, since its destructor unregisters the hotkey on that
 * handle.
 */
#include "windows_native_side.h"

#ifdef Q_OS_WIN

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEvent>
#include <QVariantMap>
#include <string>

#include "platform/method_channel.h"
#include "win32/hotkey_registration.h"
#include "win32/signature_requests.h"
#include "win32/single_instance.h"
#include "win32/window_theme.h"

namespace {

// A channel argument read as an unsigned 32-bit value: integers only (a 64-bit one by its low 32
// bits); anything else counts as 0.
unsigned int integerArgument(const QVariantMap& arguments, const QString& name) {
    const QVariant value = arguments.value(name);
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        // Worked: a LongLong 0x100000041 gives 0x41; an Int of -1 gives 0xFFFFFFFF.
        return static_cast<unsigned int>(static_cast<quint64>(value.toLongLong()) & 0xFFFFFFFFu);
    default:
        return 0;
    }
}

QVariantMap mapArgument(const QVariant& arguments) {
    // A null or non-map argument reads as an empty map, so every field then counts as 0 or
    // missing.
    return arguments.typeId() == QMetaType::QVariantMap ? arguments.toMap() : QVariantMap();
}

} // namespace

WindowsNativeSide::WindowsNativeSide(QWidget* mainWindow, MethodChannel* hotkey, MethodChannel* update,
                                     std::function<void()> orderlyQuit, std::function<bool()> quitFinished)
    : _window(mainWindow)
    , _handle(reinterpret_cast<HWND>(mainWindow->winId()))
    , _hotkey(hotkey)
    , _update(update)
    , _orderlyQuit(std::move(orderlyQuit))
    , _quitFinished(std::move(quitFinished)) {
    // Workers post to _handle; _rebind redirects later ones when the handle changes.
    _signatures = std::make_unique<karvi_win32::SignatureRequests>(_handle);
    _handlers.hotkeyPressed = [this] {
        // With no hotkey channel a press is dropped.
        if (_hotkey)
            _hotkey->invokeApp(QStringLiteral("pressed"), QVariant());
    };
    _handlers.colourChanged = [this] { karvi_win32::applyTitleBarTheme(_handle); };
    _handlers.sessionEnding = [this](bool final) { _sessionEnding(final); };
    karvi_win32::applyTitleBarTheme(_handle);
    karvi_win32::applyApplicationIcon(_handle);
    _installHotkeyHandler();
    _installUpdateHandler();
    _runnerWindow = std::make_unique<karvi_win32::RunnerWindow>([this] { _showMainWindow(); });
    // The event filter watches for a new native handle; the native filter sees every message of
    // the thread and keeps only those of _handle.
    mainWindow->installEventFilter(this);
    QCoreApplication::instance()->installNativeEventFilter(this);
}

WindowsNativeSide::~WindowsNativeSide() {
    // Removed first so no further message reaches handlers of an object that is being destroyed.
    QCoreApplication::instance()->removeNativeEventFilter(this);
    karvi_win32::unregisterHotkey(_handle);
    if (_hotkey)
        _hotkey->setNativeHandler({});
    _signatures->discardAll(); // open verifications end as discarded
    if (_update)
        _update->setNativeHandler({});
}

void WindowsNativeSide::_installHotkeyHandler() {
    if (!_hotkey)
        return;
    _hotkey->setNativeHandler([this](const QString& method, const QVariant& arguments, MethodResult result) {
        if (method == QStringLiteral("register")) {
            const QVariantMap map = mapArgument(arguments);
            const bool registered =
                karvi_win32::registerHotkey(_handle, integerArgument(map, QStringLiteral("modifiers")),
                                            integerArgument(map, QStringLiteral("key")));
            result.success(registered);
        } else if (method == QStringLiteral("unregister")) {
            karvi_win32::unregisterHotkey(_handle);
            result.success(QVariant());
        } else {
            result.notImplemented();
        }
    });
}

void WindowsNativeSide::_installUpdateHandler() {
    if (!_update)
        return;
    _update->setNativeHandler([this](const QString& method, const QVariant& arguments, MethodResult result) {
        if (method != QStringLiteral("verifySignature")) {
            result.notImplemented();
            return;
        }
        const QVariant pathValue = mapArgument(arguments).value(QStringLiteral("path"));
        const bool isText = pathValue.typeId() == QMetaType::QString;
        // toStdString gives UTF-8, the encoding SignatureRequests expects.
        const std::string path = isText ? pathValue.toString().toStdString() : std::string();
        // The reply waits in the pending table until the worker's message comes back.
        auto open = std::make_shared<MethodResult>(std::move(result));
        _signatures->verify(isText ? &path : nullptr, [open](const karvi_win32::SignatureReply& reply) {
            if (reply.kind == karvi_win32::SignatureReply::Kind::error) {
                open->error(QString::fromStdString(reply.code), QString::fromStdString(reply.message));
                return;
            }
            QVariantMap answer;
            // Widened to qint64 so negative statuses keep their sign.
            answer.insert(QStringLiteral("status"), static_cast<qint64>(reply.status));
            answer.insert(
                QStringLiteral("signer"),
                QString::fromUtf8(reply.signer.data(), static_cast<qsizetype>(reply.signer.size())));
            open->success(answer);
        });
    });
}

bool WindowsNativeSide::nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) {
    // Only Windows MSG events are examined; any other type passes on untouched.
    if (eventType != "windows_generic_MSG")
        return false;
    const MSG* msg = static_cast<const MSG*>(message);
    // Messages for other windows, the runner window included, go on to their own procedures.
    if (msg->hwnd != _handle)
        return false;
    LRESULT answer = 0;
    if (!karvi_win32::routeMainWindowMessage(msg->message, msg->wParam, msg->lParam, _signatures.get(),
                                             _handlers, &answer))
        return false;
    *result = static_cast<qintptr>(answer);
    return true;
}

bool WindowsNativeSide::eventFilter(QObject* watched, QEvent* event) {
    if (watched == _window && event->type() == QEvent::WinIdChange)
        _rebind();
    return false;
}

void WindowsNativeSide::_rebind() {
    if (!_window)
        return;
    const HWND handle = reinterpret_cast<HWND>(_window->winId());
    // A repeated event for the same handle changes nothing.
    if (handle == _handle)
        return;
    // A hotkey dies with the native window it was registered on; the old one is gone.
    karvi_win32::unregisterHotkey(_handle);
    _handle = handle;
    _signatures->setWindow(handle);
    karvi_win32::applyTitleBarTheme(handle);
    karvi_win32::applyApplicationIcon(handle);
    // Re-registration on the new handle happens only while _hotkeyRegistered is set, with the
    // remembered modifiers and key.
    if (_hotkeyRegistered)
        _hotkeyRegistered = karvi_win32::registerHotkey(handle, _hotkeyModifiers, _hotkeyKey);
}

void WindowsNativeSide::_sessionEnding(bool final) {
    if (_orderlyQuit)
        _orderlyQuit();
    // The query notice only starts the exit; only the final notice waits for it.
    if (!final || !_quitFinished)
        return;
    // Windows may end the process as soon as this notice returns: the system proxy would be left
    // pointing at a dead port. This is the one place that waits for the orderly exit, briefly,
    // while the event loop keeps running it.
    const QDeadlineTimer deadline(4500);
    while (!_quitFinished() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
}

void WindowsNativeSide::_showMainWindow() {
    if (!_window)
        return;
    // showNormal un-minimises; show alone would leave a minimised window iconic.
    if (_window->isMinimized())
        _window->showNormal();
    else
        _window->show();
    _window->raise();
    _window->activateWindow();
    // Qt's activation may be refused by the foreground rules; the Win32 call can use the right
    // that the later copy passed on with AllowSetForegroundWindow.
    karvi_win32::bringWindowForward(_handle);
}

#endif // Q_OS_WIN
