// The clipboard in a headless GNOME or KDE session (tests/support/with-wayland), the application
// running through XWayland as it does there (QT_QPA_PLATFORM=xcb) with WAYLAND_DISPLAY set. Wayland
// programs are played by wl-paste, while a maximised native Wayland window of the rig
// (tests/support/wlrig.py) has the focus. KWin hands the X clipboard to Wayland programs only while
// an X window is active, so there a copy reaches them only through data-control.
#include "Encoded.h"
#include "EventWait.h"
#include "TestEnv.h"

#include "delivery/Clipboard.h"
#include "delivery/Router.h"
#include "platform/Pasteboard.h"
#include "platform/ThreadsAtExit.h"
#include "platform/WaylandClipboard.h"
#include "records/AppSettings.h"
#include "records/Shot.h"

#include <QClipboard>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <QScopeGuard>
#include <QSet>
#include <QStandardPaths>
#include <QWindow>

#include <csignal>
#include <cstdio>

#include <atomic>
#include <thread>

namespace {

class WaylandClipboardTest : public TempFolders {
protected:
    void SetUp() override {
        TempFolders::SetUp();
        native = QGuiApplication::platformName().startsWith("wayland");
        ASSERT_TRUE(native || QGuiApplication::platformName() == "xcb") << "run this program under with-wayland";
        ASSERT_FALSE(qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"));
        const std::optional<QList<QByteArray>> globals = WaylandClipboard::dataControlGlobals();
        ASSERT_TRUE(globals) << "the compositor cannot be reached";
        dataControl = globals->contains("zwlr_data_control_manager_v1");
    }

    // The rig's commands (wlrig.py serve), one a line, each answered with a line.
    class Rig {
    public:
        Rig() {
            m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            m_process.start("/usr/bin/python3", {VANTREL_SOURCE_DIR "/tests/support/wlrig.py", "serve"});
        }
        ~Rig() {
            ask("quit");
            m_process.closeWriteChannel();
            if (!m_process.waitForFinished(30000)) m_process.kill();
            m_process.waitForFinished();
        }
        QByteArray ask(const QByteArray& command) {
            m_process.write(command + "\n");
            while (!m_process.canReadLine())
                if (!m_process.waitForReadyRead(60000)) return "no answer";
            return m_process.readLine().trimmed();
        }

    private:
        QProcess m_process;
    };

    // What a Wayland program pastes as `type`; nothing when it cannot read it. This process keeps
    // answering X requests meanwhile: on GNOME the compositor reads our X copy for wl-paste.
    static std::optional<QByteArray> paste(const QString& type) {
        QProcess process;
        process.start("wl-paste", {"--no-newline", "--type", type});
        const bool finished = processUntil([&] { return process.state() == QProcess::NotRunning; }, 60000);
        if (!finished || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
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
    // The /tmp buffer folders of wl-copy that hold `data` (other copies, of tests running beside
    // this one among them, hold their own).
    static QSet<QString> buffersHolding(const QByteArray& data) {
        QSet<QString> out;
        for (const QFileInfo& folder : QDir("/tmp").entryInfoList({"wl-copy-buffer-*"}, QDir::Dirs | QDir::Hidden))
            for (const QFileInfo& file : QDir(folder.filePath()).entryInfoList(QDir::Files))
                if (TestFiles::read(file.filePath()) == data) out << folder.filePath();
        return out;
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
    bool native = false; // a native Wayland client (QT_QPA_PLATFORM=wayland), not through XWayland
};

} // namespace

// The clipboard row is true only when a Wayland program sees the picture, here while a native
// Wayland window has the focus.
TEST_F(WaylandClipboardTest, ACopiedPictureReachesTheFocusedWaylandProgram) {
    if (native) GTEST_SKIP() << "through XWayland only";
    Rig rig;
    ASSERT_TRUE(rig.ask("text-window").startsWith("ok"));
    QImage image(80, 60, QImage::Format_RGB32);
    image.fill(qRgb(200, 40, 90));
    const QByteArray png = encoded(image);
    const QString file = inbox() + "/Focused.png";
    ASSERT_TRUE(TestFiles::write(file, png));
    const std::optional<Shot> shot = Shot::read(file);
    ASSERT_TRUE(shot);

    EXPECT_EQ(deliver(*shot), Delivery(DestinationKind::clipboard, true));
    EXPECT_EQ(paste("image/png"), png);
}

// Without any window, KWin passes nothing from X on: the copy counts once data-control has it.
TEST_F(WaylandClipboardTest, ACopiedPictureReachesWaylandProgramsBeforeItCounts) {
    if (native) GTEST_SKIP() << "through XWayland only";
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
    QSet<QString> buffers;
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
    buffers += buffersHolding("first words");
    EXPECT_EQ(offer("second words"), (WaylandClipboard::Outcome{WaylandClipboard::Outcome::State::took, {}}));
    EXPECT_EQ(paste("text/plain"), "second words");
    EXPECT_TRUE(processUntil([] { return servingCopies() == 1; }, 60000));
    buffers += buffersHolding("second words");
    clipboard.end();
    EXPECT_TRUE(clipboard.waitUntilEnded(60000));
    EXPECT_EQ(servingCopies(), 0);
    // Each ended cleanly, taking its buffer with it.
    EXPECT_FALSE(buffers.isEmpty()) << "the second copy's buffer was found";
    for (const QString& buffer : std::as_const(buffers))
        EXPECT_FALSE(QFileInfo::exists(buffer)) << buffer.toStdString();
}

// A native Wayland client's own copy is taken only from the window in use, and this one has none: it
// counts only through data-control (KWin); elsewhere (GNOME) it is refused with the sentence why.
TEST_F(WaylandClipboardTest, ANativeWaylandClientsCopyCountsOnlyThroughDataControl) {
    if (!native) GTEST_SKIP() << "a native Wayland client only";
    QImage image(32, 32, QImage::Format_RGB32);
    image.fill(qRgb(90, 90, 10));
    const QByteArray png = encoded(image);
    const QString file = inbox() + "/Native.png";
    ASSERT_TRUE(TestFiles::write(file, png));
    const std::optional<Shot> shot = Shot::read(file);
    ASSERT_TRUE(shot);
    if (dataControl) {
        EXPECT_EQ(deliver(*shot), Delivery(DestinationKind::clipboard, true));
        EXPECT_EQ(paste("image/png"), png);
    } else {
        EXPECT_EQ(deliver(*shot),
                  Delivery(DestinationKind::clipboard, false, std::nullopt, SystemPasteboard::noWaySentence()));
    }
}

// The end does not wait for the serving process: the application's quit calls it on the main thread.
// Here wl-copy --clear waits until the test lets it go, and end() has returned long before; the wait
// for the end gives up at its patience while the clear is held.
TEST_F(WaylandClipboardTest, TheEndLeavesTheWaitToAThreadOfItsOwn) {
    if (!dataControl) GTEST_SKIP() << "no data-control here: nothing is served to Wayland programs";
    const QString tools = scratch() + "/tools";
    ASSERT_TRUE(QDir().mkpath(tools));
    const QString copier = QStandardPaths::findExecutable("wl-copy");
    ASSERT_FALSE(copier.isEmpty());
    ASSERT_TRUE(TestFiles::write(tools + "/wl-copy",
                                 "#!/bin/sh\nif [ \"$1\" = --clear ]; then\n  echo $$ > '" + tools.toUtf8() +
                                     "/clearing'\n  while [ ! -e '" + tools.toUtf8() +
                                     "/release' ]; do sleep 0.05; done\nfi\nexec '" + copier.toUtf8() + "' \"$@\"\n"));
    QFile::setPermissions(tools + "/wl-copy", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", tools.toUtf8() + ":" + path);

    WaylandClipboard clipboard;
    // Whatever stops the test: the held clear goes on (before the clipboard's end waits for it) and
    // the tests after this one find the real wl-copy.
    const auto restore = qScopeGuard([&] {
        TestFiles::write(tools + "/release", "");
        qputenv("PATH", path);
    });
    std::optional<WaylandClipboard::Outcome> outcome;
    clipboard.offer("text/plain", [] { return QByteArray("words"); }, qApp,
                    [&](const WaylandClipboard::Outcome& o) { outcome = o; });
    ASSERT_TRUE(processUntil([&] { return outcome.has_value(); }, 60000));
    ASSERT_EQ(outcome->state, WaylandClipboard::Outcome::State::took);
    clipboard.end();
    // The clear runs, and it still runs once end() is long over.
    ASSERT_TRUE(processUntil([&] { return QFile::exists(tools + "/clearing"); }, 60000));
    const pid_t clearing = pid_t(TestFiles::read(tools + "/clearing").trimmed().toInt());
    EXPECT_EQ(::kill(clearing, 0), 0) << "the clear was stopped: end() waited for it";
    EXPECT_FALSE(clipboard.waitUntilEnded(50));
    // The process's exit waits for it within its own bound: it is not left running.
    EXPECT_FALSE(ThreadsAtExit::end(50)) << "the exit does not know of the clipboard's end";
    EXPECT_EQ(::kill(clearing, 0), 0);
    TestFiles::write(tools + "/release", "");
    EXPECT_TRUE(clipboard.waitUntilEnded(60000));
    EXPECT_TRUE(ThreadsAtExit::end(60000));
    EXPECT_EQ(servingCopies(), 0);
}

// The compositor hands X programs what the Wayland clipboard holds by taking the X selection. While
// that is our own copy it changes nothing: what was saved before our copy is put back. Another
// program's copy on the Wayland clipboard, which reaches X programs through the same owner, is a
// change, and nothing is put back over it.
TEST_F(WaylandClipboardTest, TheBridgeCarryingOurCopyIsNoChangeAnotherProgramsCopyIs) {
    if (native) GTEST_SKIP() << "through XWayland only";
    Rig rig;
    ASSERT_TRUE(rig.ask("text-window").startsWith("ok"));
    // An X window of ours is active, as when a paste goes to X programs: KWin's bridge hands the
    // Wayland clipboard to X programs only then.
    QWindow window;
    window.resize(320, 200);
    window.show();
    window.requestActivate();
    ASSERT_TRUE(processUntil([&] { return window.isActive(); }, 30000));
    Pasteboard& board = Pasteboard::general();
    int changes = 0;
    QObject::connect(QGuiApplication::clipboard(), &QClipboard::changed, qApp, [&] { ++changes; });
    const auto bridged = [] {
        const std::uint32_t owner = SystemPasteboard::selectionOwner();
        return owner != 0 && SystemPasteboard::ofWindowManager(owner);
    };
    // Our copy reaches Wayland programs and, where data-control serves it, the compositor takes the
    // X selection for it (its taking heard by the clipboard).
    const auto settled = [&](const QByteArray& text, int before) {
        EXPECT_TRUE(processUntil([&] { return paste("text/plain") == text; }, 30000));
        if (dataControl) {
            EXPECT_TRUE(processUntil([&] { return bridged() && changes > before; }, 30000))
                << "the compositor never took the X selection";
        }
    };
    Clipboard::copyText("saved words");
    settled("saved words", changes);
    const Clipboard::Saved saved = Clipboard::save();
    Clipboard::copyText("our words");
    const qint64 count = board.changeCount();
    settled("our words", changes);
    std::printf("the X selection's owner is %s\n", bridged() ? "the compositor's" : "ours");
    EXPECT_TRUE(board.unchangedSince(count));
    Clipboard::restore(saved, count);
    const qint64 restored = board.changeCount();
    EXPECT_NE(restored, count);
    settled("saved words", changes);

    if (!dataControl) GTEST_SKIP() << "no data-control here: the test has no Wayland program to copy with";
    EXPECT_TRUE(board.unchangedSince(restored));
    QProcess copier;
    copier.start("wl-copy", {"their words"});
    EXPECT_TRUE(processUntil([&] { return copier.state() == QProcess::NotRunning; }, 30000));
    EXPECT_EQ(paste("text/plain"), "their words");
    EXPECT_TRUE(processUntil([&] { return !board.unchangedSince(restored); }, 30000));
    Clipboard::restore(saved, restored);
    EXPECT_EQ(paste("text/plain"), "their words");
    QProcess::execute("wl-copy", {"--clear"});
}
