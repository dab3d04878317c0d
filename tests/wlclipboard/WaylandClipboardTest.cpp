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
#include <QStandardPaths>
#include <QWindow>

#include "wlr-data-control-unstable-v1-client-protocol.h"

#include <wayland-client.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace {

// A Wayland program of the test's own that reads the clipboard over data-control, as a clipboard
// manager does: it asks for a type of what the clipboard holds on a pipe of its own, and leaves
// reading the pipe to the test.
class DataControlReader {
public:
    DataControlReader() : m_display(wl_display_connect(nullptr)) {
        if (!m_display) return;
        m_registry = wl_display_get_registry(m_display);
        static const wl_registry_listener globals{
            [](void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t) {
                auto* self = static_cast<DataControlReader*>(data);
                if (QByteArray(interface) == zwlr_data_control_manager_v1_interface.name)
                    self->m_manager = static_cast<zwlr_data_control_manager_v1*>(
                        wl_registry_bind(registry, name, &zwlr_data_control_manager_v1_interface, 1));
                else if (QByteArray(interface) == wl_seat_interface.name && !self->m_seat)
                    self->m_seat =
                        static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
            },
            [](void*, wl_registry*, uint32_t) {}};
        wl_registry_add_listener(m_registry, &globals, this);
        wl_display_roundtrip(m_display);
        if (!m_manager || !m_seat) return;
        m_device = zwlr_data_control_manager_v1_get_data_device(m_manager, m_seat);
        static const zwlr_data_control_offer_v1_listener offered{
            [](void* data, zwlr_data_control_offer_v1* offer, const char* type) {
                static_cast<DataControlReader*>(data)->m_types[offer] << QByteArray(type);
            }};
        static const zwlr_data_control_device_v1_listener device{
            [](void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer) {
                zwlr_data_control_offer_v1_add_listener(offer, &offered, data);
            },
            [](void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer) {
                static_cast<DataControlReader*>(data)->m_selection = offer;
            },
            [](void*, zwlr_data_control_device_v1*) {},
            [](void*, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1*) {}};
        zwlr_data_control_device_v1_add_listener(m_device, &device, this);
        wl_display_roundtrip(m_display);
    }
    ~DataControlReader() {
        if (m_display) wl_display_disconnect(m_display);
    }

    // Whether what the clipboard holds now offers `type`.
    bool offers(const QByteArray& type) {
        return m_display && wl_display_roundtrip(m_display) >= 0 && m_selection &&
               m_types[m_selection].contains(type);
    }
    // Asks for `type` of what the clipboard holds on a new pipe, and hands back the pipe's read end
    // (-1 when none could be made).
    int ask(const QByteArray& type) {
        int ends[2];
        if (!m_selection || ::pipe2(ends, O_CLOEXEC) != 0) return -1;
        zwlr_data_control_offer_v1_receive(m_selection, type.constData(), ends[1]);
        wl_display_flush(m_display);
        ::close(ends[1]);
        return ends[0];
    }

private:
    wl_display* m_display;
    wl_registry* m_registry = nullptr;
    zwlr_data_control_manager_v1* m_manager = nullptr;
    wl_seat* m_seat = nullptr;
    zwlr_data_control_device_v1* m_device = nullptr;
    zwlr_data_control_offer_v1* m_selection = nullptr;
    std::map<zwlr_data_control_offer_v1*, QList<QByteArray>> m_types;
};

// What the pipe's read end `fd` tells: POLLIN when bytes wait in it, POLLHUP once its writer closed it.
short pipeState(int fd) {
    pollfd state{fd, POLLIN, 0};
    return ::poll(&state, 1, 0) > 0 ? state.revents : 0;
}

// The process that listens on the session's Wayland socket: the compositor; 0 when none answers.
pid_t compositorProcess() {
    const QByteArray path = qgetenv("XDG_RUNTIME_DIR") + "/" + qgetenv("WAYLAND_DISPLAY");
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (size_t(path.size()) >= sizeof address.sun_path) return 0;
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ucred peer{};
    socklen_t size = sizeof peer;
    const bool known = fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                       ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0;
    if (fd >= 0) ::close(fd);
    return known ? peer.pid : 0;
}

// How many threads this process runs, and how many files it has open.
int threadsRunning() {
    return int(QDir("/proc/self/task").entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
}
int filesOpen() {
    return int(QDir("/proc/self/fd").entryList(QDir::Files | QDir::System).size());
}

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

    // Offers `forms` on `clipboard` and waits for what became of the offer.
    static WaylandClipboard::Outcome offered(WaylandClipboard& clipboard,
                                             const QList<WaylandClipboard::Form>& forms) {
        std::optional<WaylandClipboard::Outcome> outcome;
        clipboard.offer(forms, qApp, [&](const WaylandClipboard::Outcome& o) { outcome = o; });
        EXPECT_TRUE(processUntil([&] { return outcome.has_value(); }, 60000));
        return outcome.value_or(WaylandClipboard::Outcome{});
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
        return offered(clipboard, {{"text/plain", [text] { return text; }}});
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
    ASSERT_EQ(offered(clipboard, {{"text/plain",
                                   [asked, released] {
                                       asked->open();
                                       released->wait();
                                       return QByteArray("held words");
                                   }}})
                  .state,
              WaylandClipboard::Outcome::State::took);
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

// Programs that ask for a copy and then never read it hold neither a thread nor a pipe of ours for
// long: at most WaylandClipboard::writersLimit are written to at once and every other request gets
// its pipe closed at once; a writer whose reader takes in nothing gives up; the application's end
// stops every writer at once; and a program that pastes afterwards gets every byte.
TEST_F(WaylandClipboardTest, ReadersThatStopReadingHoldNoThreadsOrPipes) {
    if (!dataControl) GTEST_SKIP() << "no data-control here: nothing is served to Wayland programs";
    const QByteArray words(4 << 20, 'v'); // far more than a pipe holds
    WaylandClipboard clipboard;
    ASSERT_EQ(offered(clipboard, {{"text/plain", [words] { return words; }}}).state,
              WaylandClipboard::Outcome::State::took);
    DataControlReader reader;
    ASSERT_TRUE(reader.offers("text/plain"));

    const int threads = threadsRunning();
    const int files = filesOpen();
    constexpr int asked = 200;
    std::vector<int> pipes;
    const auto closePipes = qScopeGuard([&] {
        for (const int fd : pipes)
            ::close(fd);
    });
    for (int i = 0; i < asked; ++i)
        pipes.push_back(reader.ask("text/plain"));
    ASSERT_EQ(std::count(pipes.begin(), pipes.end(), -1), 0);
    const auto count = [&](short state) {
        return int(std::count_if(pipes.begin(), pipes.end(),
                                 [&](int fd) { return (pipeState(fd) & state) == state; }));
    };
    // Every request was heard: its pipe holds bytes or was closed.
    ASSERT_TRUE(processUntil(
        [&] { return count(POLLIN) + count(POLLHUP) - count(POLLIN | POLLHUP) == asked; }, 60000));
    const int written = count(POLLIN);
    EXPECT_LE(written, WaylandClipboard::writersLimit);
    EXPECT_GE(asked - written, asked - WaylandClipboard::writersLimit) << "requests refused";
    EXPECT_LE(threadsRunning(), threads + WaylandClipboard::writersLimit);
    // The readers' own ends, and per writer its pipe and what stops it.
    EXPECT_LE(filesOpen(), files + asked + 2 * WaylandClipboard::writersLimit);

    // The writers give up on readers that take in nothing.
    EXPECT_TRUE(processUntil([&] { return count(POLLHUP) == asked; }, 60000)) << count(POLLHUP) << " closed";
    EXPECT_TRUE(processUntil([&] { return threadsRunning() <= threads; }, 60000));
    EXPECT_EQ(paste("text/plain"), words);

    // The application's end stops writers long before they would give up.
    for (const int fd : pipes)
        ::close(fd);
    pipes.clear();
    for (int i = 0; i < 4; ++i)
        pipes.push_back(reader.ask("text/plain"));
    ASSERT_TRUE(processUntil([&] { return count(POLLIN) == int(pipes.size()); }, 60000));
    static_assert(ThreadsAtExit::exitPatienceMs < WaylandClipboard::writeStallMs);
    EXPECT_TRUE(ThreadsAtExit::end(ThreadsAtExit::exitPatienceMs));
    EXPECT_EQ(count(POLLHUP), int(pipes.size()));
    EXPECT_EQ(paste("text/plain"), words);
}

// A compositor that stops answering holds up the clipboard's end and its destruction only for a
// bounded while: a wait for its answer gives up, and the connection counts as gone.
TEST_F(WaylandClipboardTest, ACompositorThatStopsAnsweringHoldsUpNoEnd) {
    if (!dataControl) GTEST_SKIP() << "no data-control here: nothing is served to Wayland programs";
    auto clipboard = std::make_unique<WaylandClipboard>();
    ASSERT_EQ(offered(*clipboard, {{"text/plain", [] { return QByteArray("stopped words"); }}}).state,
              WaylandClipboard::Outcome::State::took);
    const pid_t compositor = compositorProcess();
    ASSERT_GT(compositor, 0);
    ASSERT_EQ(::kill(compositor, SIGSTOP), 0);
    // Whatever stops the test, the compositor goes on.
    const auto resume = qScopeGuard([compositor] { ::kill(compositor, SIGCONT); });
    std::atomic<bool> gone = false;
    std::thread ending([&] {
        clipboard.reset();
        gone = true;
    });
    EXPECT_TRUE(processUntil([&] { return gone.load(); }, 60000));
    ::kill(compositor, SIGCONT);
    ending.join();
}

// While an X window is active, the compositor's bridge carries our X copy to the Wayland clipboard in
// its own name, listing the X protocol's own targets (TARGETS, MULTIPLE, TIMESTAMP, SAVE_TARGETS),
// which paste nothing and never end. Our own copy takes its place: Wayland programs are offered the
// copy's forms alone, each pastes, and X programs still get every form. A native window made active
// afterwards changes nothing: the copy is still ours and still pastes.
TEST_F(WaylandClipboardTest, WhileAnXWindowIsActiveWaylandProgramsAreOfferedOurFormsAlone) {
    if (native) GTEST_SKIP() << "through XWayland only";
    if (!dataControl) GTEST_SKIP() << "no data-control here: the desktop bridges the X clipboard itself";
    Rig rig;
    QWindow window;
    window.resize(320, 200);
    window.show();
    window.requestActivate();
    ASSERT_TRUE(processUntil([&] { return window.isActive() && SystemPasteboard::xWindowActive(); }, 30000));
    Pasteboard& board = Pasteboard::general();
    QImage image(48, 36, QImage::Format_RGB32);
    image.fill(qRgb(140, 60, 200));
    const QByteArray png = encoded(image);
    const QString file = inbox() + "/InX.png";
    ASSERT_TRUE(TestFiles::write(file, png));

    struct Case {
        const char* label;
        std::function<void()> copy;
        QList<QByteArray> forms;
        QByteArray type, bytes;
    };
    const Case cases[] = {
        {"a picture", [&] { ASSERT_TRUE(Clipboard::copy(file)); }, {"image/png", "image/tiff"}, "image/png", png},
        {"words", [] { Clipboard::copyText("words in X"); },
         {"text/plain", "text/plain;charset=utf-8", "UTF8_STRING", "STRING", "TEXT"}, "UTF8_STRING", "words in X"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        c.copy();
        const qint64 count = board.changeCount();
        EXPECT_TRUE(processUntil([&] { return listed(3000) == c.forms; }, 30000)) << listed(3000).join(' ').toStdString();
        for (const QByteArray& type : listed(3000))
            EXPECT_TRUE(paste(QString::fromUtf8(type)).has_value()) << type.toStdString() << " did not paste";
        EXPECT_EQ(paste(QString::fromUtf8(c.type)), c.bytes);
        EXPECT_TRUE(processUntil([&] { return xPaste(QString::fromUtf8(c.type)) == c.bytes; }, 30000));
        EXPECT_TRUE(board.unchangedSince(count));
    }

    // A native window takes the keys: the words are still ours, on the Wayland clipboard.
    const qint64 count = board.changeCount();
    ASSERT_TRUE(rig.ask("text-window").startsWith("ok"));
    ASSERT_TRUE(processUntil([] { return !SystemPasteboard::xWindowActive(); }, 30000));
    EXPECT_EQ(paste("text/plain"), "words in X");
    EXPECT_TRUE(board.unchangedSince(count));
    const Clipboard::Saved saved = Clipboard::save();
    EXPECT_EQ(saved.items, (QList<Pasteboard::Item>{{{"text/plain", "words in X"}}}));
}

// A compositor busy for longer than any bounded wait for one of its answers, while a copy is being
// made: the copy is not given up (dropping the connection would make the compositor drop our copies
// with it, and leave nothing to paste). Once the compositor goes on, the copy is there.
TEST_F(WaylandClipboardTest, ACompositorBusyDuringACopyKeepsTheCopy) {
    if (!dataControl) GTEST_SKIP() << "no data-control here: nothing is served to Wayland programs";
    WaylandClipboard clipboard;
    ASSERT_EQ(offered(clipboard, {{"text/plain", [] { return QByteArray("before the stall"); }}}).state,
              WaylandClipboard::Outcome::State::took);
    ASSERT_EQ(paste("text/plain"), "before the stall");
    const pid_t compositor = compositorProcess();
    ASSERT_GT(compositor, 0);
    ASSERT_EQ(::kill(compositor, SIGSTOP), 0);
    // Whatever stops the test, the compositor goes on.
    const auto resume = qScopeGuard([compositor] { ::kill(compositor, SIGCONT); });
    std::optional<WaylandClipboard::Outcome> outcome;
    clipboard.offer({{"text/plain", [] { return QByteArray("during the stall"); }}}, qApp,
                    [&](const WaylandClipboard::Outcome& o) { outcome = o; });
    // The stall itself: the compositor stays stopped for longer than the clipboard's bounded waits
    // for it (answerLimitMs). Nothing can be answered meanwhile.
    EXPECT_FALSE(processUntil([&] { return outcome.has_value(); }, WaylandClipboard::answerLimitMs + 2000));
    ::kill(compositor, SIGCONT);
    ASSERT_TRUE(processUntil([&] { return outcome.has_value(); }, 60000));
    EXPECT_EQ(outcome->state, WaylandClipboard::Outcome::State::took) << outcome->why.toStdString();
    EXPECT_EQ(paste("text/plain"), "during the stall");
    EXPECT_TRUE(clipboard.holdsNewest());
}
