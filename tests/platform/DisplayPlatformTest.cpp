// The Qt platform picked before the application object exists, for the environments of X11 and
// Wayland sessions with and without XWayland, and with a platform the person named.
#include "platform/DisplayPlatform.h"

#include <QMap>

#include <gtest/gtest.h>

namespace {

struct Case {
    const char* what;
    QMap<QByteArray, QByteArray> environment;
    QByteArray platform; // empty: Qt's own choice, or the person's
};

TEST(DisplayPlatform, PicksXWaylandInAWaylandSessionThatHasIt) {
    const QList<Case> cases = {
        {"X11 session", {{"DISPLAY", ":0"}, {"XDG_SESSION_TYPE", "x11"}}, {}},
        {"no session words at all", {{"DISPLAY", ":0"}}, {}},
        {"no display at all", {}, {}},
        {"Wayland session with XWayland", {{"WAYLAND_DISPLAY", "wayland-0"}, {"XDG_SESSION_TYPE", "wayland"}, {"DISPLAY", ":1"}}, "xcb"},
        {"Wayland display named, no session type", {{"WAYLAND_DISPLAY", "wayland-0"}, {"DISPLAY", ":1"}}, "xcb"},
        {"session type wayland, no display named", {{"XDG_SESSION_TYPE", "wayland"}, {"DISPLAY", ":1"}}, "xcb"},
        {"Wayland session without XWayland", {{"WAYLAND_DISPLAY", "wayland-0"}, {"XDG_SESSION_TYPE", "wayland"}}, "wayland"},
        {"Wayland display only", {{"WAYLAND_DISPLAY", "wayland-0"}}, "wayland"},
        {"empty DISPLAY counts as none", {{"WAYLAND_DISPLAY", "wayland-0"}, {"DISPLAY", ""}}, "wayland"},
        {"person chose wayland", {{"WAYLAND_DISPLAY", "wayland-0"}, {"DISPLAY", ":1"}, {"QT_QPA_PLATFORM", "wayland"}}, {}},
        {"person chose xcb", {{"WAYLAND_DISPLAY", "wayland-0"}, {"QT_QPA_PLATFORM", "xcb"}}, {}},
        {"person chose offscreen in X11", {{"DISPLAY", ":0"}, {"QT_QPA_PLATFORM", "offscreen"}}, {}},
        {"empty QT_QPA_PLATFORM counts as none", {{"WAYLAND_DISPLAY", "wayland-0"}, {"DISPLAY", ":1"}, {"QT_QPA_PLATFORM", ""}}, "xcb"},
        {"X11 session type with a nested Wayland display", {{"WAYLAND_DISPLAY", "wayland-1"}, {"XDG_SESSION_TYPE", "x11"}, {"DISPLAY", ":0"}}, "xcb"},
    };
    for (const Case& c : cases) {
        const QByteArray platform =
            DisplayPlatform::choose([&c](const char* name) { return c.environment.value(name); });
        EXPECT_EQ(platform, c.platform) << c.what;
    }
}

TEST(DisplayPlatform, ApplySetsThePlatformOnlyWhenThereIsAChoice) {
    const QByteArray saved[] = {qgetenv("QT_QPA_PLATFORM"), qgetenv("WAYLAND_DISPLAY"), qgetenv("DISPLAY"),
                                qgetenv("XDG_SESSION_TYPE")};
    qunsetenv("QT_QPA_PLATFORM");
    qputenv("WAYLAND_DISPLAY", "wayland-0");
    qputenv("DISPLAY", ":7");
    qunsetenv("XDG_SESSION_TYPE");
    DisplayPlatform::apply();
    EXPECT_EQ(qgetenv("QT_QPA_PLATFORM"), "xcb");
    // A platform already named stays.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    DisplayPlatform::apply();
    EXPECT_EQ(qgetenv("QT_QPA_PLATFORM"), "offscreen");
    const char* names[] = {"QT_QPA_PLATFORM", "WAYLAND_DISPLAY", "DISPLAY", "XDG_SESSION_TYPE"};
    for (int i = 0; i < 4; ++i) {
        if (saved[i].isNull())
            qunsetenv(names[i]);
        else
            qputenv(names[i], saved[i]);
    }
}

} // namespace
