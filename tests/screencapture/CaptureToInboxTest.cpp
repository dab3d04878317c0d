// End to end on a virtual X display: the screenshot preferences point at the inbox, the inbox
// watcher runs, the capture program is run in screen mode with no path (as a desktop shortcut
// would run it), and the watcher hands the new shot on.
#include "intake/InboxWatcher.h"
#include "intake/ScreencaptureDefaults.h"

#include "TestEnv.h"

#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <QTest>

#include <mutex>

namespace {

class CaptureToInboxTest : public TempFolders {};

TEST_F(CaptureToInboxTest, AShotTakenWithoutAPathReachesTheWatcher) {
    ASSERT_EQ(QGuiApplication::platformName(), "xcb") << "run this program under xvfb-run";
    QDir().mkpath(inbox());
    ScreencaptureDefaults::setLocation(inbox());

    std::mutex mutex;
    QStringList shots;
    InboxWatcher watcher(
        inbox(),
        [&](const QString& path) {
            std::lock_guard lock(mutex);
            shots << path;
        },
        [](const QString&) {}, [](const QStringList&) {});
    watcher.start();

    QProcess tool;
    tool.setProgram(QStringLiteral(VANTREL_BIN_DIR "/vantrel-screencapture"));
    tool.start();
    ASSERT_TRUE(tool.waitForStarted(60'000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return tool.state() == QProcess::NotRunning; }, 120'000));
    ASSERT_EQ(tool.exitCode(), 0) << tool.readAllStandardError().toStdString();

    const auto handedOn = [&] {
        std::lock_guard lock(mutex);
        return shots.size();
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return handedOn() == 1; }, 120'000));
    watcher.stop();

    std::lock_guard lock(mutex);
    const QString path = shots.first();
    EXPECT_EQ(QFileInfo(path).path(), inbox());
    EXPECT_TRUE(QFileInfo(path).fileName().startsWith("Screenshot ")) << path.toStdString();
    EXPECT_FALSE(QImage(path).isNull());
    // Only the finished picture was ever handed on: no temporary name.
    EXPECT_EQ(QDir(inbox()).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{QFileInfo(path).fileName()});
}

} // namespace
