// A capture under way when the application is told to end: the capture program and the scrot it
// started for a selection (which holds the pointer and keyboard until someone drags) end with it.
#include "LaunchFixture.h"
#include "Processes.h"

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

} // namespace
