#pragma once

#include <QObject>
#include <QPointer>
#include <QVariant>
#include <cstdint>
#include <optional>

#include "platform/method_channel.h"
class QSocketNotifier;
struct xcb_connection_t;

// The Linux native side of the "app/hotkey" channel: one system-wide key combination grabbed on the
// X11 root window through a private xcb connection (no Qt Gui needed), each press reported to the
// application as "pressed". Where there is no X11 display (a Wayland session, no DISPLAY) or the X
// server refuses the grab (another client holds the combination), "register" answers false.
class X11HotkeyGrab : public QObject {
    Q_OBJECT
public:
    // `display` is the X display to use; empty = the DISPLAY of the environment.
    explicit X11HotkeyGrab(QString display = {}, QObject* parent = nullptr);
    ~X11HotkeyGrab() override;

    // Installs the native handler of "app/hotkey" on `channel`; presses are sent on it.
    void serve(MethodChannel& channel);

    // Drops the current grab, then grabs the combination given as Windows modifier flags (Alt 1,
    // Ctrl 2, Shift 4, Win 8) and virtual-key code (letters, digits, F1-F12). True when the X
    // server accepted it.
    bool grab(int modifiers, int virtualKey);
    void ungrab();

    // The X keysym of a virtual-key code of a letter, digit or F1-F12; none for other keys.
    static std::optional<uint32_t> keysymOf(int virtualKey);
    // The X modifier mask of Windows modifier flags: Alt -> Mod1, Ctrl -> Control, Shift -> Shift,
    // Win -> Mod4.
    static uint16_t modifierMaskOf(int modifiers);
    // An integer argument of a channel call: 0 when missing, not an integer or the arguments are not
    // a map; a 64-bit value counts by its low 32 bits.
    static int32_t intArgument(const QVariant& arguments, const QString& name);

signals:
    // The grabbed combination was pressed (once per press, never for auto-repeat).
    void pressed();

private:
    bool _connect();
    void _disconnect();
    void _readEvents();
    void _handleEvent(void* event);
    std::optional<uint8_t> _keycodeOf(uint32_t keysym) const;
    uint16_t _numLockMask() const;

    QString _display;
    xcb_connection_t* _connection = nullptr;
    uint32_t _root = 0;
    QSocketNotifier* _notifier = nullptr;
    QPointer<MethodChannel> _channel;
    // The current grab.
    uint8_t _keycode = 0;
    uint16_t _mask = 0;
    bool _down = false;
    std::optional<uint32_t> _releasedAt; // time of the last release of the key
};
