// Helper of the whole-client desktop scenarios (desktop_e2e.sh):
//   sign-in EMAIL PASSWORD  signs in against the panel (KARVI_PANEL_ORIGIN) and stores the session in
//                           the real secure store, as the client's sign-in screen would;
//   tray-icon               prints "on", "off" or "none": which of the client's tray icons the tray
//                           host shows now, judged by the icon's pixels (blue shield = on);
//   free-port               prints a free loopback TCP port;
//   hotkey-taken MODS KEY   prints "taken" when another client holds the X grab of the combination
//                           (Windows modifier flags and virtual-key code), else "free";
//   tray-point              prints "X Y", the centre of the client's tray icon on the screen, for
//                           a pointer click there;
//   close-window            asks the client's main window to close, as a window manager does when
//                           the user clicks the title bar's close button (WM_DELETE_WINDOW).
#include <QCoreApplication>
#include <QTcpServer>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <xcb/xcb.h>
#include <xcb/xproto.h>

#include "build_config.h"
#include "panel/panel_api.h"
#include "platform/errors.h"
#include "platform/linux/x11_hotkey_grab.h"
#include "platform/secure_store.h"

namespace {

QCoro::Task<void> signIn(QString email, QString password, int* code) {
    try {
        const LoginResult result = co_await PanelApi::login(email, password);
        *code = std::holds_alternative<LoginDone>(result) ? 0 : 3;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "sign-in failed: %s\n", e.what());
        *code = 2;
    }
    QCoreApplication::exit(*code);
}

QByteArray propertyText(xcb_connection_t* c, xcb_window_t window, xcb_atom_t property) {
    auto* reply =
        xcb_get_property_reply(c, xcb_get_property(c, 0, window, property, XCB_ATOM_STRING, 0, 256), nullptr);
    if (!reply)
        return {};
    const QByteArray text(static_cast<const char*>(xcb_get_property_value(reply)),
                          xcb_get_property_value_length(reply));
    std::free(reply);
    return text;
}

// The client's tray icon: a small viewable window of class "tovra_lite" inside another client's
// window (the tray host embeds it).
xcb_window_t findTrayIcon(xcb_connection_t* c, xcb_window_t root) {
    xcb_window_t found = 0;
    std::function<void(xcb_window_t, int)> walk = [&](xcb_window_t window, int depth) {
        auto* tree = xcb_query_tree_reply(c, xcb_query_tree(c, window), nullptr);
        if (!tree)
            return;
        const xcb_window_t* children = xcb_query_tree_children(tree);
        for (int i = 0; i < xcb_query_tree_children_length(tree) && !found; ++i) {
            const xcb_window_t child = children[i];
            auto* attributes =
                xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, child), nullptr);
            auto* geometry = xcb_get_geometry_reply(c, xcb_get_geometry(c, child), nullptr);
            const bool viewable = attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
            const bool small = geometry && geometry->width <= 64 && geometry->height <= 64;
            if (viewable && small && depth >= 2 &&
                propertyText(c, child, XCB_ATOM_WM_CLASS).contains("tovra_lite"))
                found = child;
            std::free(attributes);
            std::free(geometry);
            if (!found)
                walk(child, depth + 1);
        }
        std::free(tree);
    };
    walk(root, 1);
    return found;
}

int trayPoint() {
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c))
        return 2;
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    const xcb_window_t icon = findTrayIcon(c, root);
    int code = 1;
    if (icon) {
        auto* geometry = xcb_get_geometry_reply(c, xcb_get_geometry(c, icon), nullptr);
        auto* position =
            xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, icon, root, 0, 0), nullptr);
        if (geometry && position) {
            std::printf("%d %d\n", position->dst_x + geometry->width / 2,
                        position->dst_y + geometry->height / 2);
            code = 0;
        }
        std::free(position);
        std::free(geometry);
    }
    xcb_disconnect(c);
    return code;
}

xcb_atom_t atom(xcb_connection_t* c, const char* name) {
    auto* reply = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name), nullptr);
    const xcb_atom_t result = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return result;
}

// The client's main window: a mapped direct child of the root of class "tovra_lite", titled "Karvi",
// and large (tooltips and menus of the client carry the same class and title).
xcb_window_t findMainWindow(xcb_connection_t* c, xcb_window_t root) {
    xcb_window_t found = 0;
    auto* tree = xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr);
    if (!tree)
        return 0;
    const xcb_window_t* children = xcb_query_tree_children(tree);
    for (int i = 0; i < xcb_query_tree_children_length(tree) && !found; ++i) {
        const xcb_window_t child = children[i];
        auto* attributes = xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, child), nullptr);
        auto* geometry = xcb_get_geometry_reply(c, xcb_get_geometry(c, child), nullptr);
        if (attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE && geometry &&
            geometry->width >= 400 && propertyText(c, child, XCB_ATOM_WM_CLASS).contains("tovra_lite") &&
            propertyText(c, child, XCB_ATOM_WM_NAME) == "Karvi")
            found = child;
        std::free(attributes);
        std::free(geometry);
    }
    std::free(tree);
    return found;
}

int closeWindow() {
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c))
        return 2;
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    const xcb_window_t window = findMainWindow(c, root);
    if (!window) {
        xcb_disconnect(c);
        return 1;
    }
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = atom(c, "WM_PROTOCOLS");
    event.data.data32[0] = atom(c, "WM_DELETE_WINDOW");
    event.data.data32[1] = XCB_CURRENT_TIME;
    xcb_generic_error_t* error =
        xcb_request_check(c, xcb_send_event_checked(c, 0, window, XCB_EVENT_MASK_NO_EVENT,
                                                    reinterpret_cast<const char*>(&event)));
    std::fprintf(stderr, "close-window: 0x%x%s\n", window, error ? " (refused)" : "");
    std::free(error);
    xcb_disconnect(c);
    return error ? 1 : 0;
}

int trayIcon() {
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c))
        return 2;
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    const xcb_window_t icon = findTrayIcon(c, root);
    if (!icon) {
        std::puts("none");
        xcb_disconnect(c);
        return 0;
    }
    auto* geometry = xcb_get_geometry_reply(c, xcb_get_geometry(c, icon), nullptr);
    auto* image = xcb_get_image_reply(
        c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, icon, 0, 0, geometry->width, geometry->height, ~0u),
        nullptr);
    int blue = 0;
    int grey = 0;
    if (image && image->depth >= 24) {
        const uint8_t* data = xcb_get_image_data(image);
        const int length = xcb_get_image_data_length(image);
        for (int i = 0; i + 3 < length; i += 4) {
            const int b = data[i], g = data[i + 1], r = data[i + 2];
            if (b > 140 && r < 90 && g < 150)
                ++blue;
            else if (std::abs(r - g) < 12 && std::abs(g - b) < 12 && r > 60 && r < 240)
                ++grey;
        }
    }
    std::free(image);
    std::free(geometry);
    xcb_disconnect(c);
    std::puts(blue > 20 ? "on" : grey > 20 ? "off" : "none");
    return 0;
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() == 4 && args[1] == QLatin1String("sign-in")) {
        // The same names as the client, so the secure store entries are the client's.
        QCoreApplication::setOrganizationName(QStringLiteral(KARVI_COMPANY_NAME));
        QCoreApplication::setApplicationName(QStringLiteral(KARVI_PRODUCT_NAME));
        PanelApi::setSecureStore(SecureStore::system());
        int code = 1;
        QTimer::singleShot(0, [&] { signIn(args[2], args[3], &code); });
        QTimer::singleShot(30000, [] { QCoreApplication::exit(4); });
        return app.exec();
    }
    if (args.size() == 2 && args[1] == QLatin1String("free-port")) {
        QTcpServer server;
        if (!server.listen(QHostAddress::LocalHost, 0))
            return 2;
        std::printf("%d\n", int(server.serverPort()));
        return 0;
    }
    if (args.size() == 4 && args[1] == QLatin1String("hotkey-taken")) {
        X11HotkeyGrab grab;
        std::puts(grab.grab(args[2].toInt(), args[3].toInt()) ? "free" : "taken");
        return 0;
    }
    if (args.size() == 2 && args[1] == QLatin1String("tray-icon"))
        return trayIcon();
    if (args.size() == 2 && args[1] == QLatin1String("tray-point"))
        return trayPoint();
    if (args.size() == 2 && args[1] == QLatin1String("close-window"))
        return closeWindow();
    std::fprintf(stderr, "usage: desktop_e2e_tool sign-in EMAIL PASSWORD | tray-icon | tray-point | "
                         "close-window | free-port | "
                         "hotkey-taken MODS KEY\n");
    return 64;
}
