// The capture program on a real X display (run under xvfb-run): screen grabs, naming, placement
// without replacing, the error-output contract, and scrot's interactive selection driven through
// XTest.
#include "intake/Capture.h"
#include "intake/ScreencaptureDefaults.h"

#include "Processes.h"
#include "TestEnv.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QRasterWindow>
#include <QRegularExpression>
#include <QScreen>
#include <QTest>

#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>
#include <xcb/xtest.h>

#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <utility>

namespace {

const QString tool = QStringLiteral(VANTREL_BIN_DIR "/vantrel-screencapture");

struct Result {
    int status = -1;
    QString stderr;
};

// A window of one colour, so that a grab can be checked for what the screen showed.
class Swatch : public QRasterWindow {
protected:
    void paintEvent(QPaintEvent*) override {
        QPainter(this).fillRect(QRect(QPoint(), size()), QColor(200, 30, 40));
    }
};

// Fake input on the display, and a look at who holds the keyboard and pointer.
class Display {
public:
    Display() {
        m_connection = xcb_connect(nullptr, nullptr);
        m_root = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root;
        m_symbols = xcb_key_symbols_alloc(m_connection);
    }
    ~Display() {
        xcb_key_symbols_free(m_symbols);
        xcb_disconnect(m_connection);
    }
    bool ok() const { return !xcb_connection_has_error(m_connection); }

    // True when another client has grabbed both keyboard and pointer (scrot's selection is on).
    bool grabbedByOther() {
        auto* kb = xcb_grab_keyboard_reply(m_connection,
                                           xcb_grab_keyboard(m_connection, 0, m_root, XCB_CURRENT_TIME,
                                                             XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC),
                                           nullptr);
        const bool keyboardTaken = kb && kb->status == XCB_GRAB_STATUS_ALREADY_GRABBED;
        if (kb && kb->status == XCB_GRAB_STATUS_SUCCESS) xcb_ungrab_keyboard(m_connection, XCB_CURRENT_TIME);
        free(kb);
        auto* pt = xcb_grab_pointer_reply(m_connection,
                                          xcb_grab_pointer(m_connection, 0, m_root, 0, XCB_GRAB_MODE_ASYNC,
                                                           XCB_GRAB_MODE_ASYNC, XCB_NONE, XCB_NONE,
                                                           XCB_CURRENT_TIME),
                                          nullptr);
        const bool pointerTaken = pt && pt->status == XCB_GRAB_STATUS_ALREADY_GRABBED;
        if (pt && pt->status == XCB_GRAB_STATUS_SUCCESS) xcb_ungrab_pointer(m_connection, XCB_CURRENT_TIME);
        free(pt);
        xcb_flush(m_connection);
        return keyboardTaken && pointerTaken;
    }

    void key(xcb_keysym_t sym) {
        xcb_keycode_t* codes = xcb_key_symbols_get_keycode(m_symbols, sym);
        if (!codes) return;
        fake(XCB_KEY_PRESS, codes[0]);
        fake(XCB_KEY_RELEASE, codes[0]);
        free(codes);
    }
    void move(int x, int y) {
        xcb_test_fake_input(m_connection, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, m_root, int16_t(x),
                            int16_t(y), 0);
        sync();
    }
    void button(bool down) { fake(down ? XCB_BUTTON_PRESS : XCB_BUTTON_RELEASE, 1); }

private:
    void fake(uint8_t type, uint8_t detail) {
        xcb_test_fake_input(m_connection, type, detail, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        sync();
    }
    void sync() { free(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr)); }

    xcb_connection_t* m_connection = nullptr;
    xcb_window_t m_root = 0;
    xcb_key_symbols_t* m_symbols = nullptr;
};

class ScreencaptureToolTest : public TempFolders {
protected:
    void SetUp() override {
        TempFolders::SetUp();
        ASSERT_EQ(QGuiApplication::platformName(), "xcb") << "run this program under xvfb-run";
        ASSERT_TRUE(QFileInfo(tool).isExecutable()) << tool.toStdString();
    }
    void TearDown() override {
        Capture::endAll(); // no capture outlives its test
        Capture::setTool({});
        TempFolders::TearDown();
    }

    // Starts the tool; the caller waits for it.
    void start(QProcess& process, const QStringList& args,
               const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment()) {
        process.setProgram(tool);
        process.setArguments(args);
        process.setProcessEnvironment(env);
        process.start();
        ASSERT_TRUE(process.waitForStarted(60'000));
    }
    Result finish(QProcess& process) {
        EXPECT_TRUE(QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, 120'000));
        return {process.exitCode(),
                QString::fromLocal8Bit(std::exchange(m_earlyErrors, {}) + process.readAllStandardError())};
    }
    // Starts an interactive selection into `target`; true once the tool holds the keyboard and
    // pointer (or has ended already). Looking for the grab means grabbing for a moment: when that
    // moment meets scrot's own grab, scrot gives up, and the selection starts
    // again.
    bool selecting(QProcess& process, Display& display, const QString& target) {
        for (int attempt = 0; attempt < 5; ++attempt) {
            start(process, {"-x", "-t", "png", "-i", "-s", target});
            if (!QTest::qWaitFor(
                    [&] { return display.grabbedByOther() || process.state() == QProcess::NotRunning; },
                    60'000))
                return false;
            if (process.state() != QProcess::NotRunning) return true;
            const QByteArray errors = process.readAllStandardError();
            if (!errors.contains("couldn't grab pointer") && !errors.contains("failed to grab keyboard")) {
                m_earlyErrors = errors;
                return true;
            }
        }
        return false;
    }
    QByteArray m_earlyErrors;
    // The first scrot running below `root`, with the process that started it; nothing once
    // `stop` turns true first.
    // A scrot below `root` and the process that started it (only `starter` when one is named); an
    // earlier test's tool and scrot that ended but are not reaped yet are not taken for this one's.
    static std::optional<std::pair<Processes::Process, Processes::Process>> scrotBelow(
        pid_t root, const std::function<bool()>& stop = {}, pid_t starterPid = 0) {
        std::optional<std::pair<Processes::Process, Processes::Process>> found;
        const auto live = [](const Processes::Process& p) { return p.state != 'Z' && p.state != 'X'; };
        (void)QTest::qWaitFor(
            [&] {
                const QList<Processes::Process> below = Processes::descendants(root);
                for (const Processes::Process& p : below)
                    if (p.name == "scrot" && live(p))
                        for (const Processes::Process& starter : below)
                            if (starter.pid == p.parent && live(starter) && (!starterPid || starter.pid == starterPid))
                                found = std::pair{starter, p};
                return found.has_value() || (stop && stop());
            },
            60'000);
        return found;
    }
    Result runTool(const QStringList& args,
                   const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment()) {
        QProcess process;
        start(process, args, env);
        return finish(process);
    }
    QStringList files(const QString& folder) const {
        return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    }
    // A directory of fake programs put first on PATH.
    QProcessEnvironment withFakeScrot(const QByteArray& script) {
        const QString bin = scratch() + "/bin";
        EXPECT_TRUE(TestFiles::write(bin + "/scrot", "#!/bin/sh\n" + script));
        ::chmod(QFile::encodeName(bin + "/scrot").constData(), 0755);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("PATH", bin + ":" + env.value("PATH"));
        return env;
    }
};

TEST_F(ScreencaptureToolTest, ScreenModeWritesWhatTheScreenShows) {
    Swatch swatch;
    swatch.setGeometry(50, 60, 120, 90);
    swatch.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&swatch, 60'000));
    // Wait until the display itself shows the swatch (its paint may still be on its way).
    const QPoint inside = swatch.geometry().center();
    QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return screen->grabWindow(0).toImage().pixelColor(inside) == QColor(200, 30, 40); }, 60'000));

    const QString target = scratch() + "/out/shot.png";
    QDir().mkpath(scratch() + "/out");
    const Result result = runTool({"-x", "-t", "png", target});
    EXPECT_EQ(result.status, 0) << result.stderr.toStdString();
    EXPECT_EQ(result.stderr, "");
    QImage image(target);
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.size(), QGuiApplication::primaryScreen()->geometry().size());
    EXPECT_EQ(image.pixelColor(inside), QColor(200, 30, 40));
    EXPECT_EQ(files(scratch() + "/out"), QStringList{"shot.png"}) << "no temporary file is left";
}

TEST_F(ScreencaptureToolTest, ATakenPathIsNeverReplaced) {
    const QString folder = scratch() + "/out";
    ASSERT_TRUE(TestFiles::write(folder + "/shot.png", "the user's file"));
    EXPECT_EQ(runTool({"-x", "-t", "png", folder + "/shot.png"}).status, 0);
    EXPECT_EQ(runTool({"-x", "-t", "png", folder + "/shot.png"}).status, 0);
    EXPECT_EQ(TestFiles::read(folder + "/shot.png"), "the user's file");
    EXPECT_EQ(files(folder), (QStringList{"shot-1.png", "shot-2.png", "shot.png"}));
    EXPECT_FALSE(QImage(folder + "/shot-2.png").isNull());
}

TEST_F(ScreencaptureToolTest, WithoutAPathTheLocationPreferenceDecides) {
    const QString folder = scratch() + "/chosen";
    QDir().mkpath(folder);
    ScreencaptureDefaults::setLocation(folder + "/");
    EXPECT_EQ(runTool({"-x"}).status, 0);
    const QStringList made = files(folder);
    ASSERT_EQ(made.size(), 1);
    const QRegularExpression name(R"(^Screenshot \d{4}-\d\d-\d\d at \d{1,2}\.\d\d\.\d\d .+\.png$)");
    EXPECT_TRUE(name.match(made[0]).hasMatch()) << made[0].toStdString();

    // Without a location: the Desktop.
    ScreencaptureDefaults::setLocation(std::nullopt);
    const QString desktop = ScreencaptureDefaults::systemDefaultLocation();
    QDir().mkpath(desktop);
    const QStringList before = files(desktop);
    EXPECT_EQ(runTool({"-x"}).status, 0);
    EXPECT_EQ(files(desktop).size(), before.size() + 1);
    EXPECT_EQ(files(folder).size(), 1);
}

// A failure is one line holding the reason alone: the application shows it after the capture's
// name ("Capture Screen: <reason>"), so the program's own name never comes first.
TEST_F(ScreencaptureToolTest, FailuresSayOneLine) {
    const struct {
        const char* what;
        QStringList args;
        QString line;
    } cases[] = {
        {"unknown option", {"-q", scratch() + "/x.png"}, "unknown option -q"},
        {"unknown long option", {"--quiet", scratch() + "/x.png"}, "unknown option --quiet"},
        {"unknown format", {"-t", "webp", scratch() + "/x.png"}, "unsupported format webp"},
        {"missing folder", {"-x", scratch() + "/missing/x.png"}, scratch() + "/missing is not a folder"},
    };
    for (const auto& c : cases) {
        const Result result = runTool(c.args);
        EXPECT_EQ(result.status, 1) << c.what;
        EXPECT_EQ(result.stderr, c.line + "\n") << c.what;
    }
    EXPECT_FALSE(QFileInfo::exists(scratch() + "/x.png"));
}

TEST_F(ScreencaptureToolTest, HelpAndVersion) {
    QProcess process;
    start(process, {"--help"});
    Result result = finish(process);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.stderr, "");
    const QString help = QString::fromLocal8Bit(process.readAllStandardOutput());
    EXPECT_TRUE(help.startsWith("usage: vantrel-screencapture [-x] [-t format] [-i] [-s | -W] [path ...]\n"))
        << help.toStdString();

    QProcess version;
    start(version, {"-x", "--version"});
    result = finish(version);
    EXPECT_EQ(result.status, 0);
    const QString line = QString::fromLocal8Bit(version.readAllStandardOutput());
    EXPECT_TRUE(
        QRegularExpression(R"(^vantrel-screencapture \d+\.\d+\.\d+ \(\S+\)\n$)").match(line).hasMatch())
        << line.toStdString();
    // After "--" it is a path like any other.
    EXPECT_EQ(runTool({"-x", "--", scratch() + "/missing/--help"}).stderr,
              scratch() + "/missing is not a folder\n");
}

TEST_F(ScreencaptureToolTest, InteractiveModesMapScrotsEndings) {
    const QString target = scratch() + "/i.png";
    const struct {
        const char* what;
        QByteArray script;
        QString stderr; // empty: cancelled
    } cases[] = {
        {"a key pressed", "echo 'scrot: Key was pressed, aborting shot' >&2\nexit 1\n", ""},
        {"cannot grab", "echo 'scrot: couldn'\\''t grab pointer' >&2\necho more >&2\nexit 1\n",
         "couldn't grab pointer\n"},
        {"no picture", "exit 0\n", "scrot gave no picture\n"},
    };
    for (const auto& c : cases) {
        const Result result = runTool({"-x", "-t", "png", "-i", "-s", target}, withFakeScrot(c.script));
        EXPECT_EQ(result.status, 1) << c.what;
        EXPECT_EQ(result.stderr, c.stderr) << c.what;
        EXPECT_FALSE(QFileInfo::exists(target)) << c.what;
    }
    // scrot is asked for standard output and never given a file name.
    const QString argsFile = scratch() + "/scrot-args";
    runTool({"-x", "-i", "-W", target},
            withFakeScrot("printf '%s\\n' \"$@\" > '" + argsFile.toUtf8() + "'\nexit 1\n"));
    const QStringList scrotArgs =
        QString::fromUtf8(TestFiles::read(argsFile)).split('\n', Qt::SkipEmptyParts);
    EXPECT_EQ(scrotArgs.last(), "-");
    for (const QString& a : scrotArgs)
        EXPECT_FALSE(a.contains('/') || a.contains('%') || a.contains('$')) << a.toStdString();
}

TEST_F(ScreencaptureToolTest, EscapeDuringARealSelectionIsACancel) {
    Display display;
    ASSERT_TRUE(display.ok());
    const QString target = scratch() + "/sel.png";
    QProcess process;
    ASSERT_TRUE(selecting(process, display, target));
    display.key(0xff1b); // Escape
    const Result result = finish(process);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.stderr, "");
    EXPECT_FALSE(QFileInfo::exists(target));
}

TEST_F(ScreencaptureToolTest, ARealSelectionIsWrittenToThePath) {
    Display display;
    ASSERT_TRUE(display.ok());
    const QString target = scratch() + "/sel.png";
    QProcess process;
    ASSERT_TRUE(selecting(process, display, target));
    display.move(100, 100);
    display.button(true);
    display.move(200, 150);
    display.move(300, 250);
    display.button(false);
    const Result result = finish(process);
    EXPECT_EQ(result.status, 0) << result.stderr.toStdString();
    const QImage image(target);
    ASSERT_FALSE(image.isNull());
    EXPECT_NEAR(image.width(), 200, 2);
    EXPECT_NEAR(image.height(), 150, 2);
}

TEST_F(ScreencaptureToolTest, CaptureRunsTheRealToolIntoTheInbox) {
    Capture::setTool(tool);
    std::optional<Capture::Outcome> outcome;
    Capture::run(Capture::Mode::screen, 1, [&](const Capture::Outcome& o) { outcome = o; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return outcome.has_value(); }, 120'000));
    Capture::setTool({});
    EXPECT_EQ(outcome->status, 0) << outcome->stderr.toStdString();
    const QStringList made = files(inbox());
    ASSERT_EQ(made.size(), 1);
    EXPECT_TRUE(made[0].startsWith("Screenshot ")) << made[0].toStdString();
    EXPECT_FALSE(QImage(inbox() + "/" + made[0]).isNull());
}

// Quitting ends a capture still under way: the tool, and the scrot it started for the selection,
// both end, and the capture's completion is not called any more.
TEST_F(ScreencaptureToolTest, EndingTheCapturesEndsTheToolAndItsGrabber) {
    Capture::setTool(tool);
    bool completed = false;
    Capture::run(Capture::Mode::selection, 1, [&](const Capture::Outcome&) { completed = true; });
    const auto found = scrotBelow(::getpid(), [&] { return completed; });
    ASSERT_TRUE(found) << "no scrot was started";
    const auto [started, scrot] = *found;
    EXPECT_EQ(started.name, "vantrel-screenc");
    EXPECT_EQ(started.parent, ::getpid());
    EXPECT_EQ(::getpgid(scrot.pid), started.pid) << "the tool leads a process group with its grabber";

    Capture::endAll();
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return !Processes::running(started.pid) && !Processes::running(scrot.pid); }, 60'000));
    QCoreApplication::processEvents();
    EXPECT_FALSE(completed);
    Capture::setTool({});
}

// However the tool ends, even killed outright, the scrot it started ends with it and lets go of
// the pointer and keyboard.
TEST_F(ScreencaptureToolTest, ScrotEndsWithTheTool) {
    QProcess process;
    start(process, {"-x", "-i", "-s", scratch() + "/sel.png"});
    const auto found = scrotBelow(::getpid(), {}, pid_t(process.processId()));
    ASSERT_TRUE(found) << "no scrot was started by the tool";
    ::kill(pid_t(process.processId()), SIGKILL);
    finish(process);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !Processes::running(found->second.pid); }, 60'000));
    EXPECT_FALSE(QFileInfo::exists(scratch() + "/sel.png"));
}

} // namespace
