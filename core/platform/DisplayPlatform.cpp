#include "platform/DisplayPlatform.h"

#include <QGuiApplication>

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

} // namespace DisplayPlatform
