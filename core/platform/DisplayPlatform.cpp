/*
 * Decides from the environment whether Qt should run on its xcb or its wayland platform, and tells
 * what the running application sits on. The choice is made over an Environment lookup, with
 * qgetenv passed in for the real process, and platformArguments() hands it on as a "-platform"
 * argument pair. nativeWayland() and onXWayland() ask Qt instead, so they need the application
 * object to exist.
 */
#include "platform/DisplayPlatform.h"

#include "platform/X11Keys.h"

#include <QGuiApplication>
#include <QScreen>

#include <xcb/xcb.h>

#include <cstdlib>

namespace DisplayPlatform {

bool waylandSession(const Environment& environment) {
    const QByteArray type = environment("XDG_SESSION_TYPE").toLower();
    if (type == QByteArrayLiteral("wayland")) return true;
    // A session type of x11 wins even if WAYLAND_DISPLAY is set; any other or missing type, such
    // as "tty", leaves the decision to that variable.
    if (type == QByteArrayLiteral("x11")) return false;
    return !environment("WAYLAND_DISPLAY").isEmpty();
}

bool waylandSession() {
    return waylandSession([](const char* name) { return qgetenv(name); });
}

QByteArray choose(const Environment& environment) {
    if (!environment("QT_QPA_PLATFORM").isEmpty()) return {};
    if (!waylandSession(environment)) return {};
    return environment("DISPLAY").isEmpty() ? QByteArrayLiteral("wayland") : QByteArrayLiteral("xcb");
}

QList<QByteArray> platformArguments() {
    const QByteArray platform = choose([](const char* name) { return qgetenv(name); });
    // An empty list adds no argument, so Qt's own choice or the person's stands.
    if (platform.isEmpty()) return {};
    return {QByteArrayLiteral("-platform"), platform};
}

bool nativeWayland() {
    return QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
}

bool xwaylandOffered() {
    return !qEnvironmentVariableIsEmpty("DISPLAY");
}

QString nativeWaylandTitle(bool xwayland) {
    return xwayland ? QStringLiteral("Running as a Wayland program") : QStringLiteral("Running without XWayland");
}

QString nativeWaylandLimits(bool xwayland) {
    const QString lead = xwayland ? QStringLiteral("Run as a Wayland program (the Wayland platform was chosen "
                                                   "although XWayland is there), ")
                                  : QStringLiteral("Without XWayland, ");
    return lead + QStringLiteral("shot cards open where the desktop puts them instead of in the chosen corner, "
                                 "can end up behind other windows and take the keyboard from the window you "
                                 "were typing in, and a copy to the clipboard reaches other programs only "
                                 "while a window of Vantrel has the keyboard.");
}

bool onXWayland() {
    // The X server a process reaches never changes: asked once.
    static const bool answer = [] {
        for (const QScreen* screen : QGuiApplication::screens())
            if (screen->name().startsWith(QLatin1String("XWAYLAND"))) return true;
        // Qt's own connection where the application runs on X, else one of its own to $DISPLAY.
        xcb_connection_t* connection = X11Keys::connection();
        // Remembered because only a connection opened here may be closed here; Qt's must stay
        // open.
        const bool own = !connection;
        if (own) connection = xcb_connect(nullptr, nullptr);
        bool found = false;
        // xcb_connect does not return null on failure: the error is read from the connection,
        // which still has to be disconnected afterwards.
        if (!xcb_connection_has_error(connection)) {
            static const char name[] = "XWAYLAND";
            // The length leaves out the terminating zero, 8 bytes for this name. The reply is null
            // on an error and otherwise the caller's to free.
            xcb_query_extension_reply_t* reply = xcb_query_extension_reply(
                connection, xcb_query_extension(connection, sizeof(name) - 1, name), nullptr);
            found = reply && reply->present;
            std::free(reply);
        }
        if (own) xcb_disconnect(connection);
        return found;
    }();
    return answer;
}

} // namespace DisplayPlatform
