// The application beside a real X system tray (trayer): its icon is embedded there, a click opens
// its menu, rows chosen by keys or by the pointer do their work (pause shows the pause sign, the
// Shot Log opens Settings at the log, quit runs the quit steps and ends the process), files
// dragged from another program onto the icon are taken in or refused, a second plain launch opens
// Settings, and "--read-text" ends after printing.
#include "DragSource.h"
#include "LaunchFixture.h"
#include "SystemTray.h"

#include <QImage>

namespace {

constexpr xcb_keysym_t upKey = 0xff52;     // XK_Up
constexpr xcb_keysym_t returnKey = 0xff0d; // XK_Return
constexpr xcb_keysym_t rightKey = 0xff53;  // XK_Right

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
    ASSERT_TRUE(tray.openMenu(icon, "vantrel", 3));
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
    // Once it shows, a further reopen brings it to the front on the page it shows.
    EXPECT_EQ(runOnce({"--pane", "log"}).status, 0);
    EXPECT_EQ(runOnce({}).status, 0);
    ASSERT_TRUE(until([&] { return records("settings-shown").size() == 3; }));
    EXPECT_EQ(records("settings-shown").last()["pane"].toString(), "log");
    terminate();
}

// Whether the icon shows more than the panel's own background.
bool drawn(const QImage& icon) {
    if (icon.isNull()) return false;
    const QRgb panel = icon.pixel(0, 0);
    for (int y = 0; y < icon.height(); ++y)
        for (int x = 0; x < icon.width(); ++x)
            if (qAbs(qGray(icon.pixel(x, y)) - qGray(panel)) > 60) return true;
    return false;
}

// The pixels of the top-right corner of the icon, where the pause sign goes.
QImage corner(const QImage& icon) {
    return icon.copy(icon.width() * 11 / 18, 0, icon.width() - icon.width() * 11 / 18, icon.height() / 2);
}

// Which pixels of the icon's top-right corner stand out from the panel behind the icon: the pause
// sign's bars in place of the mark's corner. Taken against the icon's own panel colour, so the
// mark drawn again over a background the tray set a moment later reads the same.
QString cornerShape(const QImage& icon) {
    if (icon.isNull()) return {};
    const int panel = qGray(icon.pixel(0, 0));
    const QImage part = corner(icon);
    QString shape;
    for (int y = 0; y < part.height(); ++y) {
        for (int x = 0; x < part.width(); ++x)
            shape += qAbs(qGray(part.pixel(x, y)) - panel) > 60 ? QLatin1Char('#') : QLatin1Char('.');
        shape += QLatin1Char('\n');
    }
    return shape;
}

// How many pixels two corner shapes of the same size disagree on.
int differing(const QString& a, const QString& b) {
    if (a.size() != b.size()) return int(std::max(a.size(), b.size()));
    int count = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        count += a[i] != b[i] ? 1 : 0;
    return count;
}

TEST_F(TrayLaunch, AClickOpensTheMenuAndPauseChosenByKeysShowsThePauseSign) {
    const xcb_window_t icon = launchWithIcon();
    ASSERT_NE(icon, XCB_NONE);
    // The mark drawn over the panel, once the tray has placed and painted it: the same picture twice
    // in a row, the panel's colour showing in the corner (a new icon may first be drawn at another
    // size, or over no panel yet).
    QImage before, last;
    ASSERT_TRUE(until([&] {
        const QImage now = tray.picture(icon);
        const bool settled = drawn(now) && now == last && cornerShape(now).contains(QLatin1Char('.'));
        last = now;
        before = now;
        return settled;
    }));
    ASSERT_TRUE(tray.openMenu(icon, "vantrel", 1));
    tray.type("p");     // Pause Catching is highlighted; its submenu stays closed while typing
    tray.key(rightKey); // opens it at its first row, "For 15 Minutes"
    tray.key(returnKey);
    ASSERT_TRUE(until([&] { return !records("pause").isEmpty(); })) << names().join(" ").toStdString();
    EXPECT_EQ(records("pause")[0]["span"].toString(), "quarterHour");
    EXPECT_TRUE(tray.menuGone("vantrel"));
    EXPECT_TRUE(until([&] { return corner(tray.picture(icon)) != corner(before); })) << "no pause sign";
    // The sign's bars, not a few edge pixels blended over another shade of the panel.
    QString paused;
    EXPECT_TRUE(until([&] { return differing(paused = cornerShape(tray.picture(icon)), cornerShape(before)) > 8; }))
        << "the corner keeps the mark's shape";

    // Resume Catching takes the sign away again: the corner is the mark's once more, but for edge
    // pixels whose blend over the panel falls either side of the line.
    ASSERT_TRUE(tray.openMenu(icon, "vantrel", 1));
    tray.type("res");
    tray.key(returnKey);
    ASSERT_TRUE(until([&] { return !records("resume").isEmpty(); })) << names().join(" ").toStdString();
    EXPECT_TRUE(until([&] { return differing(cornerShape(tray.picture(icon)), cornerShape(before)) <= 3; }))
        << "the pause sign stays:\n"
        << cornerShape(tray.picture(icon)).toStdString() << "instead of\n"
        << cornerShape(before).toStdString() << "paused:\n"
        << paused.toStdString();
    terminate();
}

TEST_F(TrayLaunch, TheShotLogRowOpensSettingsAtTheLog) {
    const xcb_window_t icon = launchWithIcon();
    ASSERT_NE(icon, XCB_NONE);
    ASSERT_TRUE(tray.openMenu(icon, "vantrel", 3));
    tray.type("sho");
    tray.key(returnKey);
    ASSERT_TRUE(until([&] { return !records("settings-shown").isEmpty(); }));
    EXPECT_EQ(records("settings-shown")[0]["pane"].toString(), "log");
    terminate();
}

TEST_F(TrayLaunch, QuitChosenWithThePointerEndsWithTheQuitSteps) {
    const xcb_window_t icon = launchWithIcon();
    ASSERT_NE(icon, XCB_NONE);
    ASSERT_TRUE(tray.openMenu(icon, "vantrel", 1));
    const std::optional<xcb_window_t> menu = tray.menu("vantrel");
    ASSERT_TRUE(menu.has_value());
    const QRect shown = tray.geometry(*menu);
    tray.clickAt(QPoint(shown.center().x(), shown.bottom() - 18)); // the last row, "Quit Vantrel"
    ASSERT_TRUE(app->waitForFinished(30000)) << "the quit did not finish";
    EXPECT_EQ(app->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(app->exitCode(), 0);
    quitStepsRan();
}

TEST_F(TrayLaunch, APictureDraggedOntoTheIconIsTakenInAndATextFileIsRefused) {
    const xcb_window_t icon = launchWithIcon();
    ASSERT_NE(icon, XCB_NONE);
    QImage image(64, 48, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    ASSERT_TRUE(image.save(scratch() + "/Dragged.png"));
    TestFiles::write(scratch() + "/notes.txt", "words");
    DragSource source;
    const QPoint onIcon = tray.geometry(icon).center();
    const QPoint desk(400, 400); // where the drags start
    // The files are offered to the first window under the pointer that takes drops, the tray's own
    // panel, as drag sources do; the panel passes them on to the icon.
    auto throughTheTray = [&](const DragSource::Outcome& outcome) {
        return outcome.target != XCB_NONE && outcome.target != icon &&
               tray.geometry(outcome.target).contains(onIcon);
    };

    const DragSource::Outcome text =
        source.drag({QUrl::fromLocalFile(scratch() + "/notes.txt")}, desk, onIcon);
    EXPECT_TRUE(throughTheTray(text));
    EXPECT_FALSE(text.accepted) << "a text file is refused";

    // Away from the icon until its tool tip is gone, then the picture.
    tray.moveTo(desk);
    ASSERT_TRUE(tray.menuGone("vantrel"));
    const DragSource::Outcome picture =
        source.drag({QUrl::fromLocalFile(scratch() + "/Dragged.png")}, desk, onIcon);
    EXPECT_TRUE(throughTheTray(picture));
    EXPECT_TRUE(picture.accepted);
    EXPECT_TRUE(picture.finished);
    EXPECT_TRUE(picture.finishedAccepted);
    ASSERT_TRUE(until([&] { return !records("dropped").isEmpty(); })) << names().join(" ").toStdString();
    EXPECT_EQ(records("dropped")[0]["name"].toString(), "Dragged.png");
    EXPECT_EQ(records("dropped").size(), 1) << "nothing of the text file was taken";
    ASSERT_TRUE(until([&] { return TestFiles::read(support() + "/shots.jsonl").contains("\"id\""); }))
        << names().join(" ").toStdString();
    EXPECT_TRUE(QFileInfo::exists(scratch() + "/Dragged.png")) << "the dragged file stays where it was";
    EXPECT_FALSE(QFileInfo::exists(inbox() + "/notes.txt"));
    terminate();
}

// A tray that starts after the application is joined; when it goes away and another one starts,
// the icon moves into the new one.
TEST_F(Launch, ATrayThatStartsLaterIsJoined) {
    SystemTray tray;
    tourSeen();
    launchAndWait();
    ASSERT_TRUE(until([&] { return records("status-menu-absent").size() == 1; }));
    ASSERT_TRUE(tray.start());
    ASSERT_TRUE(tray.icon("vantrel").has_value()) << "no icon in the tray that came later";
    ASSERT_TRUE(tray.stop());
    ASSERT_TRUE(until([&] { return records("status-menu-absent").size() == 2; }))
        << names().join(" ").toStdString();
    ASSERT_TRUE(tray.start());
    const std::optional<xcb_window_t> icon = tray.icon("vantrel");
    ASSERT_TRUE(icon.has_value()) << "no icon in the second tray";
    EXPECT_TRUE(tray.openMenu(*icon, "vantrel"));
    terminate();
}

TEST_F(TrayLaunch, ReadTextEndsAfterPrinting) {
    readTextAndQuit();
}

} // namespace
