// The clipboard in a headless GNOME or KDE session (tests/support/with-wayland), the application
// running through XWayland as it does there (QT_QPA_PLATFORM=xcb) with WAYLAND_DISPLAY set. Wayland
// programs are played by wl-paste. KWin hands the X clipboard to Wayland programs only while an X
// window is active (none is here), so there a copy reaches them only through data-control.
#include "Encoded.h"
#include "EventWait.h"
#include "TestEnv.h"

#include "delivery/Clipboard.h"
#include "delivery/Router.h"
#include "platform/Pasteboard.h"
#include "platform/WaylandClipboard.h"
#include "records/AppSettings.h"
#include "records/Shot.h"

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QProcess>

#include <atomic>
#include <thread>

namespace {

class WaylandClipboardTest : public TempFolders {
protected:
    void SetUp() override {
        TempFolders::SetUp();
        ASSERT_EQ(QGuiApplication::platformName(), "xcb") << "run this program under with-wayland";
        ASSERT_FALSE(qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"));
        const std::optional<QList<QByteArray>> globals = WaylandClipboard::dataControlGlobals();
        ASSERT_TRUE(globals) << "the compositor cannot be reached";
        dataControl = globals->contains("zwlr_data_control_manager_v1");
    }

    // What a Wayland program pastes as `type`, through data-control (KWin): wl-paste then needs no
    // focus. Nothing when it cannot read it.
    static std::optional<QByteArray> paste(const QString& type) {
        QProcess process;
        process.start("wl-paste", {"--no-newline", "--type", type});
        if (!process.waitForFinished(30000) || process.exitCode() != 0) {
            process.kill();
            process.waitForFinished();
            return std::nullopt;
        }
        return process.readAllStandardOutput();
    }

    // The wl-copy processes this program started that still run.
    static int servingCopies() {
        int count = 0;
        for (const QString& task : QDir("/proc/self/task").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            QFile children("/proc/self/task/" + task + "/children");
            if (!children.open(QIODevice::ReadOnly)) continue;
            for (const QByteArray& pid : children.readAll().split(' ')) {
                QFile comm("/proc/" + pid.trimmed() + "/comm");
                if (!pid.trimmed().isEmpty() && comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == "wl-copy")
                    ++count;
            }
        }
        return count;
    }

    // Delivers `shot` to the clipboard on a worker, as the router's pool does.
    static Delivery deliver(const Shot& shot) {
        std::atomic<bool> done = false;
        Delivery delivery;
        std::thread worker([&] {
            delivery = Router::deliver(shot, DestinationKind::clipboard, AppSettings());
            done = true;
        });
        const bool finished = processUntil([&] { return done.load(); }, 60000);
        worker.join();
        EXPECT_TRUE(finished);
        return delivery;
    }

    bool dataControl = false;
};

} // namespace

// The clipboard row is true only when a Wayland program sees the picture.
TEST_F(WaylandClipboardTest, ACopiedPictureReachesWaylandProgramsBeforeItCounts) {
    QImage image(64, 48, QImage::Format_RGB32);
    image.fill(qRgb(20, 120, 220));
    const QByteArray png = encoded(image);
    const QString file = inbox() + "/Shot.png";
    ASSERT_TRUE(TestFiles::write(file, png));
    const std::optional<Shot> shot = Shot::read(file);
    ASSERT_TRUE(shot);

    EXPECT_EQ(deliver(*shot), Delivery(DestinationKind::clipboard, true));
    if (!dataControl) GTEST_SKIP() << "no data-control here: the desktop bridges the X clipboard itself";
    EXPECT_EQ(paste("image/png"), png);
    EXPECT_EQ(servingCopies(), 1);
}

// One process serves our copy: a newer copy ends the one before, and so does the end.
TEST_F(WaylandClipboardTest, ANewerCopyAndTheEndStopTheServingProcess) {
    if (!dataControl) GTEST_SKIP() << "no data-control here: nothing is served to Wayland programs";
    const QStringList buffersBefore = QDir("/tmp").entryList({"wl-copy-buffer-*"}, QDir::Dirs);
    WaylandClipboard clipboard;
    const auto offer = [&](const QByteArray& text) {
        std::optional<WaylandClipboard::Outcome> outcome;
        clipboard.offer("text/plain", [text] { return text; }, qApp,
                        [&](const WaylandClipboard::Outcome& o) { outcome = o; });
        EXPECT_TRUE(processUntil([&] { return outcome.has_value(); }, 60000));
        return outcome.value_or(WaylandClipboard::Outcome{});
    };
    EXPECT_EQ(offer("first words"), (WaylandClipboard::Outcome{WaylandClipboard::Outcome::State::took, {}}));
    EXPECT_EQ(paste("text/plain"), "first words");
    EXPECT_EQ(offer("second words"), (WaylandClipboard::Outcome{WaylandClipboard::Outcome::State::took, {}}));
    EXPECT_EQ(paste("text/plain"), "second words");
    EXPECT_TRUE(processUntil([] { return servingCopies() == 1; }, 60000));
    clipboard.end();
    EXPECT_EQ(servingCopies(), 0);
    // Each ended cleanly, taking its buffer with it (one served before may have gone too).
    for (const QString& buffer : QDir("/tmp").entryList({"wl-copy-buffer-*"}, QDir::Dirs))
        EXPECT_TRUE(buffersBefore.contains(buffer)) << buffer.toStdString();
}
