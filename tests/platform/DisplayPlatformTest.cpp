// The Qt platform picked before the application object exists, for the environments of X11 and
// Wayland sessions with and without XWayland, and with a platform the person named.
#include "platform/DisplayPlatform.h"
#include "platform/ScreenshotPortal.h"

#include <QMap>
#include <QProcessEnvironment>
#include <QStringList>

#include <gtest/gtest.h>

namespace {

// Checks the choice of Qt platform, and the session rule under it, against made-up environments
// handed in through a lookup function. Two tests also change the process's real variables, because
// the calls without a lookup read those; they save the old values first and put them back at the
// end, as later tests in the same process share them. The last test looks only at the words shown
// to a person running natively on Wayland.
struct Case {
    const char* what;
    QMap<QByteArray, QByteArray> environment;
    QByteArray platform; // empty: Qt's own choice, or the person's
};

TEST(DisplayPlatform, PicksXWaylandInAWaylandSessionThatHasIt) {
    // The rows follow one order of questions. A platform that is named and not empty ends the
    // matter with an empty answer, and so does a session that is not Wayland. After that a DISPLAY
    // that is not empty gives xcb, and without one the answer is wayland: wayland-0 with ":1"
    // gives xcb, wayland-0 with "" gives wayland.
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
        {"X11 session type with a nested Wayland display", {{"WAYLAND_DISPLAY", "wayland-1"}, {"XDG_SESSION_TYPE", "x11"}, {"DISPLAY", ":0"}}, {}},
        {"compositor started from a console", {{"WAYLAND_DISPLAY", "wayland-1"}, {"XDG_SESSION_TYPE", "tty"}, {"DISPLAY", ":0"}}, "xcb"},
    };
    for (const Case& c : cases) {
        // A name missing from the map yields a null QByteArray, the same as qgetenv gives for an
        // unset variable.
        const QByteArray platform =
            DisplayPlatform::choose([&c](const char* name) { return c.environment.value(name); });
        EXPECT_EQ(platform, c.platform) << c.what;
    }
}

// The platform is asked for by the application's arguments: the environment its programs inherit
// stays the session's own.
TEST(DisplayPlatform, ThePlatformIsAnArgumentNeverTheEnvironment) {
    const char* names[] = {"QT_QPA_PLATFORM", "WAYLAND_DISPLAY", "DISPLAY", "XDG_SESSION_TYPE"};
    // A null entry marks a variable that was unset, as distinct from one set to an empty value;
    // the restore below depends on that difference.
    QByteArray saved[4];
    for (int i = 0; i < 4; ++i)
        saved[i] = qgetenv(names[i]);
    // A value inherited from the test run would count as the person's choice and leave the
    // argument list empty.
    qunsetenv("QT_QPA_PLATFORM");
    qputenv("WAYLAND_DISPLAY", "wayland-0");
    qputenv("DISPLAY", ":7");
    qunsetenv("XDG_SESSION_TYPE");
    EXPECT_EQ(DisplayPlatform::platformArguments(), (QList<QByteArray>{"-platform", "xcb"}));
    EXPECT_TRUE(qgetenv("QT_QPA_PLATFORM").isNull());
    // A platform the person named stays theirs.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    EXPECT_TRUE(DisplayPlatform::platformArguments().isEmpty());
    // The checks above are EXPECT, not ASSERT, so a failed one still reaches this restore. An
    // unset variable has to be unset again: qputenv would leave it present and empty.
    for (int i = 0; i < 4; ++i) {
        if (saved[i].isNull())
            qunsetenv(names[i]);
        else
            qputenv(names[i], saved[i]);
    }
}

// Every part that asks whether this is a Wayland session gets the same answer: the platform chosen,
// the desktop's shortcut service, the capture through the portal.
TEST(DisplayPlatform, OneRuleSaysWhetherTheSessionIsWayland) {
    // A session type of wayland, in upper or lower case, decides by itself, and so does x11, even
    // beside a Wayland display. With another type, such as tty, or none, a WAYLAND_DISPLAY that is
    // not empty decides.
    const QList<QPair<QMap<QByteArray, QByteArray>, bool>> cases = {
        {{{"XDG_SESSION_TYPE", "wayland"}}, true},
        {{{"XDG_SESSION_TYPE", "Wayland"}, {"WAYLAND_DISPLAY", ""}}, true},
        {{{"XDG_SESSION_TYPE", "x11"}, {"WAYLAND_DISPLAY", "wayland-1"}}, false},
        {{{"XDG_SESSION_TYPE", "tty"}, {"WAYLAND_DISPLAY", "wayland-1"}}, true},
        {{{"WAYLAND_DISPLAY", "wayland-1"}}, true},
        {{{"XDG_SESSION_TYPE", "tty"}}, false},
        {{}, false},
    };
    const char* names[] = {"XDG_SESSION_TYPE", "WAYLAND_DISPLAY"};
    QByteArray saved[2];
    for (int i = 0; i < 2; ++i)
        saved[i] = qgetenv(names[i]);
    for (const auto& [environment, wayland] : cases) {
        const std::string what = QStringList(QStringList() << QString::fromUtf8(environment.value("XDG_SESSION_TYPE", "-"))
                                                           << QString::fromUtf8(environment.value("WAYLAND_DISPLAY", "-")))
                                     .join(' ')
                                     .toStdString();
        QProcessEnvironment process;
        for (const char* name : names) {
            if (environment.contains(name)) {
                qputenv(name, environment.value(name));
                process.insert(name, QString::fromUtf8(environment.value(name)));
            } else {
                // The previous row's value must go. The wayland-1 of the fifth row, left standing,
                // would turn the expected false of the tty row after it into true.
                qunsetenv(name);
            }
        }
        EXPECT_EQ(DisplayPlatform::waylandSession([&](const char* name) { return environment.value(name); }), wayland)
            << what;
        EXPECT_EQ(DisplayPlatform::waylandSession(), wayland) << what;
        EXPECT_EQ(ScreenshotPortal::waylandSession(process), wayland) << what;
        QMap<QByteArray, QByteArray> withDisplay = environment;
        // With an X display added, the platform chosen mirrors the session rule: xcb for a Wayland
        // session, empty for the others.
        withDisplay.insert("DISPLAY", ":1");
        EXPECT_EQ(DisplayPlatform::choose([&](const char* name) { return withDisplay.value(name); }),
                  wayland ? QByteArray("xcb") : QByteArray())
            << what;
    }
    for (int i = 0; i < 2; ++i) {
        if (saved[i].isNull())
            qunsetenv(names[i]);
        else
            qputenv(names[i], saved[i]);
    }
}

} // namespace

// The sentence about running as a Wayland client says whether XWayland was there to be used, and
// names the clipboard among what does not work.
TEST(DisplayPlatform, TheWaylandLimitsSayWhetherXWaylandRuns) {
    // The flag says whether XWayland was there: false blames its absence, true says that the
    // Wayland platform was chosen.
    const QString without = DisplayPlatform::nativeWaylandLimits(false);
    const QString chosen = DisplayPlatform::nativeWaylandLimits(true);
    EXPECT_TRUE(without.startsWith("Without XWayland, ")) << without.toStdString();
    EXPECT_FALSE(chosen.contains("Without XWayland")) << chosen.toStdString();
    EXPECT_TRUE(chosen.contains("the Wayland platform was chosen"));
    for (const QString& text : {without, chosen})
        EXPECT_TRUE(text.contains("clipboard")) << text.toStdString();
    EXPECT_EQ(DisplayPlatform::nativeWaylandTitle(false), "Running without XWayland");
    EXPECT_EQ(DisplayPlatform::nativeWaylandTitle(true), "Running as a Wayland program");
}
