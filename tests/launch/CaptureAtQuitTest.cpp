// A capture under way when the application is told to end: the capture program and the scrot it
// started for a selection (which holds the pointer and keyboard until someone drags) end with it
// after SIGTERM; and after Quit in the icon's menu, the capture program waiting for the desktop
// portal's dialog in a Wayland session (the portal played by stand-in-screenshot-portal, which
// never answers, on a private bus).
#include "LaunchFixture.h"
#include "Processes.h"
#include "SystemTray.h"

#include <QScopeGuard>

namespace {

using CaptureAtQuit = Launch;

TEST_F(CaptureAtQuit, SigtermEndsTheCaptureProgramAndItsScrot) {
    // Ctrl+Shift+1 starts a capture of a selection.
    tourSeen(R"(, "captureSelectionKeys": {"keyCode": 18, "modifiers": 393216})");
    launchAndWait();
    ASSERT_EQ(QProcess::execute("xdotool", {"key", "ctrl+shift+1"}), 0);

    const pid_t application = pid_t(app->processId());
    std::optional<Processes::Process> tool, scrot;
    ASSERT_TRUE(until([&] {
        for (const Processes::Process& p : Processes::descendants(application)) {
            if (p.name == "vantrel-screenc" && p.parent == application) tool = p;
            if (p.name == "scrot" && tool && p.parent == tool->pid) scrot = p;
        }
        return scrot.has_value();
    })) << names().join(" ").toStdString();

    terminate();
    EXPECT_TRUE(until([&] { return !Processes::running(tool->pid) && !Processes::running(scrot->pid); }))
        << "a capture process outlived the application";
}

TEST_F(CaptureAtQuit, QuitFromTheMenuEndsACaptureWaitingForThePortal) {
    SystemTray tray;
    ASSERT_TRUE(tray.start()) << "trayer did not take the system tray";
    // A private bus with a portal that never answers, and a Wayland session for the capture program.
    QProcess bus;
    bus.start("dbus-daemon", {"--config-file=" VANTREL_SOURCE_DIR "/tests/support/bare-session-bus.conf",
                              "--nofork", "--print-address=1"});
    // Ended by SIGTERM, the bus removes its socket file; killed, it would leave it in /tmp.
    const auto endBus = qScopeGuard([&bus] {
        if (bus.state() == QProcess::NotRunning) return;
        bus.terminate();
        bus.waitForFinished(30'000);
    });
    ASSERT_TRUE(bus.waitForReadyRead(30'000));
    const QString address = QString::fromUtf8(bus.readLine()).trimmed();
    // Its socket file (none where the bus listens on an abstract name).
    const QString socket = QRegularExpression("^unix:path=([^,]+)").match(address).captured(1);
    env.insert("DBUS_SESSION_BUS_ADDRESS", address);
    env.insert("XDG_SESSION_TYPE", "wayland");
    QProcess portal;
    portal.setProcessEnvironment(env);
    portal.start(VANTREL_BIN_DIR "/stand-in-screenshot-portal", {"--answer", "never"});
    ASSERT_TRUE(portal.waitForReadyRead(30'000));
    ASSERT_EQ(portal.readLine(), "ready\n");

    tourSeen(R"(, "captureSelectionKeys": {"keyCode": 18, "modifiers": 393216})");
    launchAndWait();
    const std::optional<xcb_window_t> icon = tray.icon("vantrel");
    ASSERT_TRUE(icon.has_value()) << "no icon in the tray";
    ASSERT_EQ(QProcess::execute("xdotool", {"key", "ctrl+shift+1"}), 0);
    const pid_t application = pid_t(app->processId());
    std::optional<Processes::Process> tool;
    ASSERT_TRUE(until([&] {
        for (const Processes::Process& p : Processes::descendants(application))
            if (p.name == "vantrel-screenc" && p.parent == application) tool = p;
        return tool.has_value();
    })) << names().join(" ").toStdString();

    ASSERT_TRUE(tray.openMenu(*icon, "vantrel", 3));
    tray.key(0xff52); // Up: the last row, "Quit Vantrel"
    tray.key(0xff0d); // Return
    ASSERT_TRUE(app->waitForFinished(30000)) << "the quit did not finish";
    EXPECT_EQ(app->exitCode(), 0);
    quitStepsRan();
    EXPECT_TRUE(until([&] { return !Processes::running(tool->pid); }))
        << "the capture program outlived the application";
    EXPECT_TRUE(records("capture").isEmpty()) << "an ended capture reports nothing";

    portal.kill();
    portal.waitForFinished(30'000);
    bus.terminate();
    ASSERT_TRUE(bus.waitForFinished(30'000));
    if (!socket.isEmpty()) {
        EXPECT_FALSE(QFileInfo::exists(socket)) << "the bus left its socket behind";
    }
}

} // namespace
