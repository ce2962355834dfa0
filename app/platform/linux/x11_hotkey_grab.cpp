/*
 * Grabs one key combination on the X11 root window through its own xcb connection and serves the
 * "register" and "unregister" calls of a method channel with it. grab turns Windows-style modifier
 * flags and virtual-key codes into an X modifier mask and keysym, opens the connection on first
 * use, looks the keysym up in the keyboard mapping and grabs it four times to cover CapsLock and
 * NumLock. A socket notifier on the connection's descriptor drives _readEvents, which hands key
 * events to _handleEvent. That filters out auto-repeat and reports each new press both as the
 * pressed signal and as a "pressed" call to the application, while _keycode, _mask, _down and
 * _releasedAt hold the current grab until ungrab resets them.
 */
#include "platform/linux/x11_hotkey_grab.h"

#include <QDebug>
#include <QSocketNotifier>
#include <QVariantMap>
#include <cstdlib>
#include <memory>
#include <vector>
#include <xcb/xcb.h>

#include "platform/method_channel.h"

namespace {

// NumLock's keysym, searched for in the keyboard mapping to find which modifier bit NumLock is
// bound to.
constexpr uint32_t keysymNumLock = 0xff7f;
// Only these bits of a press's state are compared with the grab's mask, so lock bits such as
// CapsLock and NumLock in the event state do not prevent a match.
constexpr uint16_t relevantModifiers =
    XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 | XCB_MOD_MASK_4;

// xcb replies are allocated with malloc and must be released with free; this wrapper does that on
// every return path.
template <typename T> using XcbReply = std::unique_ptr<T, decltype(&std::free)>;
template <typename T> XcbReply<T> owned(T* reply) {
    return XcbReply<T>(reply, &std::free);
}

} // namespace

X11HotkeyGrab::X11HotkeyGrab(QString display, QObject* parent)
    : QObject(parent)
    , _display(std::move(display)) {}

// Releases the grab and closes the private connection; does nothing when no connection was ever
// opened.
X11HotkeyGrab::~X11HotkeyGrab() {
    _disconnect();
}

void X11HotkeyGrab::serve(MethodChannel& channel) {
    _channel = &channel;
    // The handler is stored in the channel and can outlive this object; the QPointer makes a late
    // call answer "not implemented" instead of reaching a destroyed object.
    QPointer<X11HotkeyGrab> self(this);
    channel.setNativeHandler([self](const QString& method, const QVariant& arguments, MethodResult result) {
        if (!self) {
            result.notImplemented();
            return;
        }
        if (method == QLatin1String("register")) {
            // Missing or non-integer arguments become 0: modifiers 0 grabs the bare key, while key
            // 0 has no keysym, so grab answers false.
            const int modifiers = intArgument(arguments, QStringLiteral("modifiers"));
            const int key = intArgument(arguments, QStringLiteral("key"));
            result.success(self->grab(modifiers, key));
        } else if (method == QLatin1String("unregister")) {
            self->ungrab();
            result.success();
        } else {
            result.notImplemented();
        }
    });
}

int32_t X11HotkeyGrab::intArgument(const QVariant& arguments, const QString& name) {
    if (arguments.typeId() != QMetaType::QVariantMap)
        return 0;
    const QVariant value = arguments.toMap().value(name);
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        // Any integer type is accepted, cut to its low 32 bits and read as signed: 4294967361
        // (0x100000041) gives 65, the code of 'A'.
        return static_cast<int32_t>(static_cast<uint32_t>(value.toULongLong() & 0xffffffffu));
    default:
        return 0;
    }
}

// Letter keysyms are the lower-case ASCII codes, so 'Q' (81) gives 'q' (113); digits keep their
// code, and F5 (virtual key 116) gives 0xffbe + 4.
std::optional<uint32_t> X11HotkeyGrab::keysymOf(int virtualKey) {
    if (virtualKey >= 'A' && virtualKey <= 'Z')
        return uint32_t('a' + (virtualKey - 'A')); // XK_a ... XK_z
    if (virtualKey >= '0' && virtualKey <= '9')
        return uint32_t(virtualKey); // XK_0 ... XK_9
    if (virtualKey >= 112 && virtualKey <= 123)
        return uint32_t(0xffbe + (virtualKey - 112)); // XK_F1 ... XK_F12
    return std::nullopt;
}

// Bits other than 1, 2, 4 and 8 are ignored; Ctrl+Shift (6) gives Control|Shift.
uint16_t X11HotkeyGrab::modifierMaskOf(int modifiers) {
    uint16_t mask = 0;
    if (modifiers & 1)
        mask |= XCB_MOD_MASK_1;
    if (modifiers & 2)
        mask |= XCB_MOD_MASK_CONTROL;
    if (modifiers & 4)
        mask |= XCB_MOD_MASK_SHIFT;
    if (modifiers & 8)
        mask |= XCB_MOD_MASK_4;
    return mask;
}

// The connection is opened once and reused by later calls until _disconnect.
bool X11HotkeyGrab::_connect() {
    if (_connection)
        return true;
    // Under Wayland an X grab would only see keys typed into X clients: not a global hotkey.
    if (qEnvironmentVariable("XDG_SESSION_TYPE") == QLatin1String("wayland") && _display.isEmpty())
        return false;
    // An explicit display name takes precedence over DISPLAY, and is used even in a Wayland
    // session.
    const QByteArray display = _display.isEmpty() ? qgetenv("DISPLAY") : _display.toLocal8Bit();
    if (display.isEmpty())
        return false;
    int screenNumber = 0;
    // xcb_connect returns a connection object even when it fails, so the error check is needed and
    // the object must still be disconnected.
    xcb_connection_t* connection = xcb_connect(display.constData(), &screenNumber);
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        qDebug() << "hotkey: no X display";
        return false;
    }
    // Steps to the screen named by the display string (":0.1" gives screen 1); a screen number
    // beyond the server's screens fails the connection.
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(connection));
    for (int i = 0; i < screenNumber && it.rem; ++i)
        xcb_screen_next(&it);
    if (!it.rem) {
        xcb_disconnect(connection);
        return false;
    }
    _connection = connection;
    _root = it.data->root;
    // Readability of the X socket triggers event reading on the Qt event loop; the notifier is a
    // child of this object and is deleted in _disconnect.
    _notifier = new QSocketNotifier(xcb_get_file_descriptor(connection), QSocketNotifier::Read, this);
    connect(_notifier, &QSocketNotifier::activated, this, &X11HotkeyGrab::_readEvents);
    return true;
}

void X11HotkeyGrab::_disconnect() {
    if (!_connection)
        return;
    // The grab is released first, while the connection still exists to carry the requests.
    ungrab();
    delete _notifier;
    _notifier = nullptr;
    xcb_disconnect(_connection);
    _connection = nullptr;
}

// Fetches the whole keyboard mapping on each call: keycodes from min_keycode to max_keycode, each
// with keysyms_per_keycode symbols, stored one row after another.
std::optional<uint8_t> X11HotkeyGrab::_keycodeOf(uint32_t keysym) const {
    const xcb_setup_t* setup = xcb_get_setup(_connection);
    const int first = setup->min_keycode;
    const int count = setup->max_keycode - setup->min_keycode + 1;
    auto reply = owned(xcb_get_keyboard_mapping_reply(
        _connection, xcb_get_keyboard_mapping(_connection, setup->min_keycode, uint8_t(count)), nullptr));
    if (!reply)
        return std::nullopt;
    const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(reply.get());
    const int perCode = reply->keysyms_per_keycode;
    const int length = xcb_get_keyboard_mapping_keysyms_length(reply.get());
    // The unshifted and shifted symbols of each key (a letter's upper-case form is the second).
    const uint32_t upper = (keysym >= 'a' && keysym <= 'z') ? keysym - 0x20 : keysym;
    // Only the first two columns of each row are searched and the lowest matching keycode wins, so
    // 'q' matches a key that lists either 'q' or 'Q'.
    for (int code = 0; code < count; ++code) {
        for (int column = 0; column < std::min(perCode, 2); ++column) {
            const int index = code * perCode + column;
            // The length check guards against a reply shorter than count times perCode.
            if (index < length && (syms[index] == keysym || syms[index] == upper))
                return uint8_t(first + code);
        }
    }
    return std::nullopt;
}

// The modifier mapping lists keycodes_per_modifier keycodes for each of the eight modifiers in
// order (Shift, Lock, Control, Mod1 to Mod5); a match for NumLock in row 4 gives 1 << 4, which is
// Mod2.
uint16_t X11HotkeyGrab::_numLockMask() const {
    auto reply =
        owned(xcb_get_modifier_mapping_reply(_connection, xcb_get_modifier_mapping(_connection), nullptr));
    const auto numLock = _keycodeOf(keysymNumLock);
    if (reply && numLock) {
        const xcb_keycode_t* codes = xcb_get_modifier_mapping_keycodes(reply.get());
        const int perModifier = reply->keycodes_per_modifier;
        for (int modifier = 0; modifier < 8; ++modifier)
            for (int i = 0; i < perModifier; ++i)
                if (codes[modifier * perModifier + i] == *numLock)
                    return uint16_t(1u << modifier);
    }
    // Also returned when either request fails or no key carries NumLock.
    return XCB_MOD_MASK_2; // where NumLock usually sits
}

bool X11HotkeyGrab::grab(int modifiers, int virtualKey) {
    // Any previous grab is released first, so at most one combination is held, and every failure
    // below leaves nothing grabbed.
    ungrab();
    const auto keysym = keysymOf(virtualKey);
    if (!keysym || !_connect())
        return false;
    const auto keycode = _keycodeOf(*keysym);
    if (!keycode)
        return false;
    const uint16_t mask = modifierMaskOf(modifiers);
    const uint16_t numLock = _numLockMask();
    // The same combination with NumLock and CapsLock on or off, so the press works either way.
    const uint16_t extras[] = {0, XCB_MOD_MASK_LOCK, numLock, uint16_t(numLock | XCB_MOD_MASK_LOCK)};
    // All four grab requests are sent before any of them is checked, so the checks do not wait for
    // each request in turn.
    std::vector<xcb_void_cookie_t> cookies;
    for (uint16_t extra : extras)
        cookies.push_back(xcb_grab_key_checked(_connection, 1, _root, uint16_t(mask | extra), *keycode,
                                               XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
    bool refused = false;
    for (const auto& cookie : cookies) {
        if (xcb_generic_error_t* error = xcb_request_check(_connection, cookie)) {
            refused = true;
            std::free(error);
        }
    }
    // The grab is recorded even when it was refused, because ungrab only releases something when
    // _keycode is set.
    _keycode = *keycode;
    _mask = mask;
    _down = false;
    _releasedAt.reset();
    if (refused) {
        // Another client holds (part of) the combination: drop what we did get.
        ungrab();
        return false;
    }
    // Events may have been queued while waiting for the checks.
    _readEvents();
    return true;
}

void X11HotkeyGrab::ungrab() {
    // Without a connection or a current grab there is nothing to release, which makes grab's first
    // ungrab call harmless.
    if (!_connection || !_keycode)
        return;
    // The four masks repeat those used by grab: the combination with every mix of CapsLock and
    // NumLock.
    const uint16_t numLock = _numLockMask();
    const uint16_t extras[] = {0, XCB_MOD_MASK_LOCK, numLock, uint16_t(numLock | XCB_MOD_MASK_LOCK)};
    for (uint16_t extra : extras)
        xcb_ungrab_key(_connection, _keycode, _root, uint16_t(_mask | extra));
    // The ungrab requests are only queued, and no reply is awaited, so they are flushed to be sent
    // now.
    xcb_flush(_connection);
    _keycode = 0;
    _mask = 0;
    _down = false;
    _releasedAt.reset();
}

// Drains every event already queued, not just one, because several events can arrive with a single
// readable notification.
void X11HotkeyGrab::_readEvents() {
    if (!_connection)
        return;
    while (xcb_generic_event_t* event = xcb_poll_for_event(_connection)) {
        _handleEvent(event);
        std::free(event);
    }
    if (xcb_connection_has_error(_connection) && _notifier) {
        // The X server went away: nothing more will arrive.
        _notifier->setEnabled(false);
    }
}

void X11HotkeyGrab::_handleEvent(void* raw) {
    auto* event = static_cast<xcb_generic_event_t*>(raw);
    // The top bit marks events sent by another client; masking it off lets those events count as
    // well.
    const uint8_t type = event->response_type & 0x7f;
    if (type == XCB_KEY_PRESS) {
        const auto* press = reinterpret_cast<xcb_key_press_event_t*>(event);
        // Presses of other keys, or with a different combination of Shift, Control, Mod1 and Mod4,
        // are ignored.
        if (!_keycode || press->detail != _keycode || (press->state & relevantModifiers) != _mask)
            return;
        // Auto-repeat: either presses while the key is down, or a release and a press carrying the
        // same time stamp. Neither is a new press.
        const bool repeat = _down || (_releasedAt && press->time == *_releasedAt);
        _down = true;
        if (repeat)
            return;
        emit pressed();
        // _channel is a QPointer, so once the channel is destroyed only the signal is emitted; the
        // application's reply is ignored.
        if (_channel)
            _channel->invokeApp(QStringLiteral("pressed"), QVariant());
    } else if (type == XCB_KEY_RELEASE) {
        const auto* release = reinterpret_cast<xcb_key_release_event_t*>(event);
        // Only releases of the grabbed key reset the repeat state.
        if (release->detail == _keycode) {
            _down = false;
            _releasedAt = release->time;
        }
    }
}
