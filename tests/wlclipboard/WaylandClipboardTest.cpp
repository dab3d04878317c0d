// The clipboard in a headless GNOME or KDE session (tests/support/with-wayland), the application
// running through XWayland as it does there (QT_QPA_PLATFORM=xcb) with WAYLAND_DISPLAY set. Wayland
// programs are played by wl-paste, while a maximised native Wayland window of the rig
// (tests/support/wlrig.py) has the focus. KWin hands the X clipboard to Wayland programs only while
// an X window is active, so there a copy reaches them only through data-control.
#include "Encoded.h"
#include "EventWait.h"
#include "Latch.h"
#include "TestEnv.h"

#include "delivery/Clipboard.h"
#include "delivery/Router.h"
#include "platform/Pasteboard.h"
#include "platform/WaylandClipboard.h"
#include "records/AppSettings.h"
#include "records/Shot.h"

#include <QClipboard>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QWindow>

#include <csignal>
#include <cstdio>

#include <atomic>
#include <condition_variable>
#include <mutex>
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
        return printed("wl-paste", {"--no-newline", "--type", type});
    }

    // What an X program pastes as `target` (a type, or TARGETS for the list of them); nothing when it
    // cannot read it. This process keeps answering X requests meanwhile.
    static std::optional<QByteArray> xPaste(const QString& target) {
        return printed("xclip", {"-o", "-selection", "clipboard", "-t", target});
    }

    // What `program` prints when it ends well within a minute; nothing otherwise. This process keeps
    // its event loop running meanwhile.
    static std::optional<QByteArray> printed(const QString& program, const QStringList& arguments) {
        QProcess process;
        process.start(program, arguments);
        const bool finished = processUntil([&] { return process.state() == QProcess::NotRunning; }, 60000);
        if (!finished || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
            process.kill();
            process.waitForFinished();
            return std::nullopt;
        }
        return process.readAllStandardOutput();
    }

    // The types a Wayland program is offered, in order; nothing for an empty clipboard (where
    // wl-paste may wait for a copy instead of answering: after `patienceMs` it counts as empty).
    static QList<QByteArray> listed(int patienceMs = 30000) {
        QProcess process;
        process.start("wl-paste", {"--list-types"});
        if (!processUntil([&] { return process.state() == QProcess::NotRunning; }, patienceMs)) {
            process.kill();
            process.waitForFinished();
            return {};
        }
        if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) return {};
        QList<QByteArray> types;
        for (const QByteArray& line : process.readAllStandardOutput().split('\n'))
            if (!line.isEmpty()) types << line;
        return types;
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
    // Every form, each once, served by this process itself.
    EXPECT_EQ(listed(), (QList<QByteArray>{"image/png", "image/tiff"}));
    const QImage tiff = QImage::fromData(paste("image/tiff").value_or(QByteArray()), "TIFF");
    EXPECT_EQ(tiff.convertToFormat(QImage::Format_RGB32), image);
    EXPECT_EQ(servingCopies(), 0);
}

// A newer copy takes the Wayland clipboard from the one before; the end lets it go, and nothing of
// ours holds it afterwards.
TEST_F(WaylandClipboardTest, ANewerCopyReplacesTheOneBeforeAndTheEndLetsTheClipboardGo) {
    if (!dataControl) GTEST_SKIP() << "no data-control here: nothing is served to Wayland programs";
    WaylandClipboard clipboard;
    const auto offer = [&](const QByteArray& text) {
        std::optional<WaylandClipboard::Outcome> outcome;
        clipboard.offer({{"text/plain", [text] { return text; }}}, qApp,
                        [&](const WaylandClipboard::Outcome& o) { outcome = o; });
        EXPECT_TRUE(processUntil([&] { return outcome.has_value(); }, 60000));
        return outcome.value_or(WaylandClipboard::Outcome{});
    };
    EXPECT_EQ(offer("first words"), (WaylandClipboard::Outcome{WaylandClipboard::Outcome::State::took, {}}));
    EXPECT_EQ(paste("text/plain"), "first words");
    EXPECT_TRUE(clipboard.holdsNewest());
    EXPECT_EQ(offer("second words"), (WaylandClipboard::Outcome{WaylandClipboard::Outcome::State::took, {}}));
    EXPECT_EQ(paste("text/plain"), "second words");
    // Plain text under each name programs ask for it by, each name once.
    EXPECT_EQ(listed(), (QList<QByteArray>{"text/plain", "text/plain;charset=utf-8", "UTF8_STRING", "STRING", "TEXT"}));
    EXPECT_EQ(paste("text/plain;charset=utf-8"), "second words");
    EXPECT_TRUE(clipboard.holdsNewest());
    clipboard.end();
    EXPECT_FALSE(clipboard.holdsNewest());
    EXPECT_TRUE(clipboard.waitUntilEnded(60000));
    EXPECT_TRUE(processUntil([] { return listed(3000).isEmpty(); }, 30000)) << listed().join(' ').toStdString();
    EXPECT_EQ(servingCopies(), 0);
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

// The end does not wait for a paste under way: it is the application's quit, on the main thread.
// Here a program pastes a form whose making the test holds, and the end is over long before the
// making is let go; the paste still gets its bytes.
TEST_F(WaylandClipboardTest, TheEndWaitsForNoPasteUnderWay) {
    if (!dataControl) GTEST_SKIP() << "no data-control here: nothing is served to Wayland programs";
    // The making says when it is asked, then waits until the test lets it go.
    const auto asked = std::make_shared<Latch>();
    const auto released = std::make_shared<Latch>();
    // Whatever stops the test, the held making goes on.
    const auto release = qScopeGuard([released] { released->open(); });
    WaylandClipboard clipboard;
    std::optional<WaylandClipboard::Outcome> outcome;
    clipboard.offer({{"text/plain", [asked, released] {
                          asked->open();
                          released->wait();
                          return QByteArray("held words");
                      }}},
                    qApp, [&](const WaylandClipboard::Outcome& o) { outcome = o; });
    ASSERT_TRUE(processUntil([&] { return outcome.has_value(); }, 60000));
    ASSERT_EQ(outcome->state, WaylandClipboard::Outcome::State::took);
    QProcess paster;
    paster.start("wl-paste", {"--no-newline", "--type", "text/plain"});
    ASSERT_TRUE(processUntil([&] { return asked->isOpen(); }, 60000));
    clipboard.end();
    EXPECT_TRUE(clipboard.waitUntilEnded(60000));
    EXPECT_NE(paster.state(), QProcess::NotRunning); // its bytes are still held
    released->open();
    EXPECT_TRUE(processUntil([&] { return paster.state() == QProcess::NotRunning; }, 60000));
    EXPECT_EQ(paster.readAllStandardOutput(), "held words");
}

// The compositor hands X programs what the Wayland clipboard holds by taking the X selection once an
// X window is active. While that is our own copy it changes nothing, and X programs get every form of
// it: the picture's PNG and its TIFF, made on request. It is saved with every form, without reading
// it back through X, and put back after our copy of the other form. Another program's copy on the
// Wayland clipboard, which reaches X programs through the same owner, is a change, and nothing is put
// back over it. Each step waits for the state it needs, never for a number of changes.
TEST_F(WaylandClipboardTest, TheBridgeCarryingOurCopyIsNoChangeAnotherProgramsCopyIs) {
    if (native) GTEST_SKIP() << "through XWayland only";
    Rig rig;
    ASSERT_TRUE(rig.ask("text-window").startsWith("ok"));
    Pasteboard& board = Pasteboard::general();
    const auto bridged = [] {
        const std::uint32_t owner = SystemPasteboard::selectionOwner();
        return owner != 0 && SystemPasteboard::ofWindowManager(owner);
    };
    const auto everyForm = [] {
        const QList<QByteArray> targets = xPaste("TARGETS").value_or(QByteArray()).split('\n');
        return targets.contains("image/png") && targets.contains("image/tiff");
    };
    QImage image(72, 40, QImage::Format_RGB32);
    image.fill(qRgb(30, 160, 70));
    const QByteArray png = encoded(image);
    const QString file = inbox() + "/Bridged.png";
    ASSERT_TRUE(TestFiles::write(file, png));

    // The picture copied while the native window is active.
    ASSERT_TRUE(Clipboard::copy(file));
    const qint64 copied = board.changeCount();
    EXPECT_TRUE(processUntil([&] { return paste("image/png") == png; }, 30000));
    // An X window of ours becomes active, as when a paste goes to X programs: KWin's bridge hands X
    // programs the Wayland clipboard then.
    QWindow window;
    window.resize(320, 200);
    window.show();
    window.requestActivate();
    ASSERT_TRUE(processUntil([&] { return window.isActive(); }, 30000));
    if (dataControl) {
        EXPECT_TRUE(processUntil([&] { return bridged() && board.unchangedSince(copied); }, 30000))
            << "the compositor never took the X selection for our copy, or the clipboard did not hear of it";
    }
    EXPECT_TRUE(board.unchangedSince(copied));
    EXPECT_TRUE(processUntil(everyForm, 30000)) << xPaste("TARGETS").value_or("nothing").toStdString();
    const QImage tiff = QImage::fromData(xPaste("image/tiff").value_or(QByteArray()), "TIFF");
    EXPECT_EQ(tiff.convertToFormat(QImage::Format_RGB32), image);
    const Clipboard::Saved saved = Clipboard::save();
    ASSERT_EQ(saved.items.size(), 1);
    EXPECT_TRUE(saved.items[0].contains(Pasteboard::Entry("image/png", png)));
    QStringList promised;
    for (const Pasteboard::Promise& promise : saved.promised)
        promised << promise.type;
    EXPECT_EQ(promised, QStringList{"image/tiff"});

    // The other form, ours, while the X window is active; then the picture is put back.
    Clipboard::copyText("our words");
    const qint64 count = board.changeCount();
    EXPECT_TRUE(processUntil([&] {
        return paste("text/plain") == "our words" && xPaste("UTF8_STRING") == "our words" && board.unchangedSince(count);
    }, 30000));
    std::printf("the X selection's owner is %s\n", bridged() ? "the compositor's" : "ours");
    Clipboard::restore(saved, count);
    const qint64 restored = board.changeCount();
    EXPECT_NE(restored, count);
    EXPECT_TRUE(processUntil([&] { return paste("image/png") == png && board.unchangedSince(restored); }, 30000));
    EXPECT_TRUE(processUntil(everyForm, 30000)) << xPaste("TARGETS").value_or("nothing").toStdString();
    EXPECT_EQ(paste("image/tiff").has_value(), true);

    if (!dataControl) GTEST_SKIP() << "no data-control here: the test has no Wayland program to copy with";
    QProcess copier;
    copier.start("wl-copy", {"their words"});
    EXPECT_TRUE(processUntil([&] { return copier.state() == QProcess::NotRunning; }, 30000));
    EXPECT_EQ(paste("text/plain"), "their words");
    EXPECT_TRUE(processUntil([&] { return !board.unchangedSince(restored); }, 30000));
    Clipboard::restore(saved, restored);
    EXPECT_EQ(paste("text/plain"), "their words");
    QProcess::execute("wl-copy", {"--clear"});
}
