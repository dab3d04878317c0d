#include "platform/DisplayPlatform.h"

#include "platform/X11Keys.h"

#include <QGuiApplication>
#include <QScreen>

#include <xcb/xcb.h>

#include <cstdlib>

namespace DisplayPlatform {

QByteArray choose(const Environment& environment) {
    if (!environment("QT_QPA_PLATFORM").isEmpty()) return {};
    const bool wayland =
        !environment("WAYLAND_DISPLAY").isEmpty() || environment("XDG_SESSION_TYPE") == QByteArrayLiteral("wayland");
    if (!wayland) return {};
    return environment("DISPLAY").isEmpty() ? QByteArrayLiteral("wayland") : QByteArrayLiteral("xcb");
}

void apply() {
    const QByteArray platform = choose([](const char* name) { return qgetenv(name); });
    if (!platform.isEmpty()) qputenv("QT_QPA_PLATFORM", platform);
}

bool nativeWayland() {
    return QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
}

QString nativeWaylandLimits() {
    return QStringLiteral("Without XWayland, shot cards open where the desktop puts them instead of in the "
                          "chosen corner, can end up behind other windows, and take the keyboard from "
                          "the window you were typing in.");
}

bool onXWayland() {
    for (const QScreen* screen : QGuiApplication::screens())
        if (screen->name().startsWith(QLatin1String("XWAYLAND"))) return true;
    // Qt's own connection where the application runs on X, else one of its own to $DISPLAY.
    xcb_connection_t* connection = X11Keys::connection();
    const bool own = !connection;
    if (own) connection = xcb_connect(nullptr, nullptr);
    bool found = false;
    if (!xcb_connection_has_error(connection)) {
        static const char name[] = "XWAYLAND";
        xcb_query_extension_reply_t* reply = xcb_query_extension_reply(
            connection, xcb_query_extension(connection, sizeof(name) - 1, name), nullptr);
        found = reply && reply->present;
        std::free(reply);
    }
    if (own) xcb_disconnect(connection);
    return found;
}

} // namespace DisplayPlatform
