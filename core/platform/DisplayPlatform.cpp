#include "platform/DisplayPlatform.h"

#include <QGuiApplication>

namespace DisplayPlatform {

bool waylandSession(const Environment& environment) {
    const QByteArray type = environment("XDG_SESSION_TYPE").toLower();
    if (type == QByteArrayLiteral("wayland")) return true;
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
    if (platform.isEmpty()) return {};
    return {QByteArrayLiteral("-platform"), platform};
}

bool nativeWayland() {
    return QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
}

QString nativeWaylandLimits() {
    return QStringLiteral("Without XWayland, shot cards open where the desktop puts them instead of in the "
                          "chosen corner, can end up behind other windows, and take the keyboard from "
                          "the window you were typing in.");
}

} // namespace DisplayPlatform
