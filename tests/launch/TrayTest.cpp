// The application beside a real X system tray (trayer): its icon is embedded there, the quit from
// the icon's menu runs the quit steps and ends the process, a second plain launch opens Settings,
// and "--read-text" ends after printing.
#include "LaunchFixture.h"
#include "SystemTray.h"

namespace {

constexpr xcb_keysym_t upKey = 0xff52;     // XK_Up
constexpr xcb_keysym_t returnKey = 0xff0d; // XK_Return

class TrayLaunch : public Launch {
protected:
    void SetUp() override {
        Launch::SetUp();
        ASSERT_TRUE(tray.start()) << "trayer did not take the system tray";
    }
    // Starts the application and waits until its icon sits in the tray.
    xcb_window_t launchWithIcon() {
        tourSeen();
        launchAndWait();
        const std::optional<xcb_window_t> icon = tray.icon("vantrel");
        EXPECT_TRUE(icon.has_value()) << "no icon in the tray";
        EXPECT_FALSE(names().contains("status-menu-absent"));
        return icon.value_or(XCB_NONE);
    }

    SystemTray tray;
};

TEST_F(TrayLaunch, QuitFromTheIconsMenuRunsTheQuitStepsAndEnds) {
    const xcb_window_t icon = launchWithIcon();
    ASSERT_NE(icon, XCB_NONE);
    EXPECT_EQ(screencapture()["location"].toString(), inbox());
    tray.rightClick(icon);
    ASSERT_TRUE(tray.menuShown("vantrel"));
    tray.key(upKey); // the last row, "Quit Vantrel"
    tray.key(returnKey);
    ASSERT_TRUE(app->waitForFinished(30000)) << "the quit did not finish";
    EXPECT_EQ(app->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(app->exitCode(), 0);
    quitStepsRan();
}

TEST_F(TrayLaunch, ASecondPlainLaunchOpensSettingsBesideTheIcon) {
    ASSERT_NE(launchWithIcon(), XCB_NONE);
    EXPECT_TRUE(records("settings-shown").isEmpty());
    EXPECT_EQ(runOnce({}).status, 0);
    ASSERT_TRUE(until([&] { return !records("settings-shown").isEmpty(); }))
        << names().join(" ").toStdString();
    // Once it shows, a further reopen leaves it as it is.
    EXPECT_EQ(runOnce({}).status, 0);
    EXPECT_EQ(runOnce({"--pane", "log"}).status, 0); // a marker: handed over after the reopen
    ASSERT_TRUE(until([&] { return records("settings-shown").size() == 2; }));
    EXPECT_EQ(records("settings-shown").last()["pane"].toString(), "log");
    terminate();
}

TEST_F(TrayLaunch, ReadTextEndsAfterPrinting) {
    readTextAndQuit();
}

} // namespace
