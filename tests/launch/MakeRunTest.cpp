// `make run` as a user runs it, on a terminal (a pseudo-terminal here): the repository's Makefile
// and scripts in a copy of their own, the built application, a stand-in for cmake that records
// what it is asked to build. A clean stop by Ctrl-C or SIGTERM ends make with status 0; without a
// display, make run says how to reach its virtual display; two builds take turns; make run builds
// only what it runs; scripts/deps installs the tools that register the link handler.
#include "LaunchFixture.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const QString source = QStringLiteral(VANTREL_SOURCE_DIR);

// The processes of the session that `leader` leads, with their command lines.
QList<QPair<pid_t, QByteArray>> sessionOf(pid_t leader) {
    QList<QPair<pid_t, QByteArray>> out;
    for (const QString& entry : QDir("/proc").entryList(QDir::Dirs)) {
        bool number = false;
        const pid_t pid = pid_t(entry.toInt(&number));
        if (!number || ::getsid(pid) != leader) continue;
        QByteArray line = TestFiles::read("/proc/" + entry + "/cmdline");
        line.replace('\0', ' ');
        out << qMakePair(pid, line.trimmed());
    }
    return out;
}

// A program started on a new pseudo-terminal that is its controlling terminal, as from a shell.
class Terminal {
public:
    Terminal(const QString& folder, const QStringList& command, const QProcessEnvironment& environment) {
        // Everything the child needs is made before the fork: after it, only chdir and execve.
        QList<QByteArray> args;
        for (const QString& a : command)
            args << a.toLocal8Bit();
        QList<QByteArray> envs;
        for (const QString& e : environment.toStringList())
            envs << e.toLocal8Bit();
        std::vector<char*> argv, envp;
        for (QByteArray& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        for (QByteArray& e : envs)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        const QByteArray dir = QFile::encodeName(folder);
        const QByteArray program = QFile::encodeName(QStandardPaths::findExecutable(command.first()));
        m_pid = ::forkpty(&m_master, nullptr, nullptr, nullptr);
        if (m_pid == 0) {
            if (::chdir(dir.constData()) == 0) ::execve(program.constData(), argv.data(), envp.data());
            ::_exit(127);
        }
    }
    ~Terminal() {
        if (m_pid > 0 && !m_status) { // a test that failed: nothing of the session stays behind
            for (const auto& [pid, command] : sessionOf(m_pid))
                ::kill(pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
        if (m_master >= 0) ::close(m_master);
    }
    bool started() const { return m_pid > 0; }
    pid_t pid() const { return m_pid; }

    // Reads what the terminal shows, until `done` holds or the time runs out.
    bool until(const std::function<bool()>& done, int ms = 60000) {
        QDeadlineTimer deadline(ms);
        for (;;) {
            if (done()) return true;
            if (deadline.hasExpired()) return false;
            read(50);
        }
    }
    // The key Ctrl-C typed on the terminal.
    void interrupt() { [[maybe_unused]] const ssize_t n = ::write(m_master, "\x03", 1); }
    // The program's exit status once it has ended: 0 to 255, or 128 + the signal that ended it.
    std::optional<int> finished(int ms = 60000) {
        until([this] { return reaped(); }, ms);
        return m_status;
    }
    QString output() const { return QString::fromLocal8Bit(m_output); }

private:
    void read(int ms) {
        struct pollfd entry = {m_master, POLLIN, 0};
        if (::poll(&entry, 1, ms) <= 0) return;
        char buffer[4096];
        const ssize_t n = ::read(m_master, buffer, sizeof buffer);
        if (n > 0) m_output.append(buffer, n);
        if (n <= 0) ::poll(nullptr, 0, ms); // the other side is closed
    }
    bool reaped() {
        if (m_status) return true;
        int status = 0;
        if (::waitpid(m_pid, &status, WNOHANG) != m_pid) return false;
        m_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return true;
    }

    pid_t m_pid = -1;
    int m_master = -1;
    QByteArray m_output;
    std::optional<int> m_status;
};

pid_t member(pid_t leader, const QByteArray& command) {
    for (const auto& [pid, line] : sessionOf(leader))
        if (line.startsWith(command)) return pid;
    return -1;
}

// Whether process `pid` has its own handlers for the termination signals (SIGINT, SIGTERM, SIGHUP),
// as the kernel says: until then a signal ends it by its default action.
bool catchesTermination(pid_t pid) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly)) return false;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (!line.startsWith("SigCgt:")) continue;
        bool ok = false;
        const qulonglong caught = line.mid(7).trimmed().toULongLong(&ok, 16);
        const auto bit = [](int signal) { return 1ULL << (signal - 1); };
        return ok && (caught & bit(SIGINT)) && (caught & bit(SIGTERM)) && (caught & bit(SIGHUP));
    }
    return false;
}

class MakeRun : public Launch {
protected:
    void SetUp() override {
        Launch::SetUp();
        tree = scratch() + "/tree";
        fakes = scratch() + "/fakes";
        cmakeLog = scratch() + "/cmake.log";
        for (const QString& folder : {tree + "/scripts", tree + "/app/shell", tree + "/build/bin", fakes})
            ASSERT_TRUE(QDir().mkpath(folder));
        for (const char* file :
             {"Makefile", "scripts/run", "scripts/build", "app/shell/vantrel.desktop.in", "app/shell/vantrel.svg"})
            ASSERT_TRUE(QFile::copy(source + "/" + file, tree + "/" + file)) << file;
        // The set-up steps are the machine's business, not this test's.
        for (const char* file : {"scripts/deps", "scripts/peers"})
            executable(tree + "/" + file, "#!/bin/sh\nexit 0\n");
        ASSERT_TRUE(QFile::link(program(), tree + "/build/bin/vantrel"));
        // cmake records each call; a build waits for a line on the gate while the gate exists; a
        // configure leaves the files a configured build folder has.
        executable(fakes + "/cmake", "#!/bin/sh\n"
                                     "echo \"begin $*\" >> '" +
                                         cmakeLog.toLocal8Bit() +
                                         "'\n"
                                         "if [ \"$1\" = --preset ]; then\n"
                                         "  mkdir -p build && touch build/build.ninja build/CMakeCache.txt\n"
                                         "fi\n"
                                         "if [ \"$1\" = --build ] && [ -p \"$CMAKE_GATE\" ]; then\n"
                                         "  read line < \"$CMAKE_GATE\"; rm -f \"$CMAKE_GATE\"\n"
                                         "fi\n"
                                         "echo \"end $*\" >> '" +
                                         cmakeLog.toLocal8Bit() + "'\n");
        env.insert("PATH", fakes + ":" + env.value("PATH"));
        env.remove("MAKEFLAGS");
        env.remove("MFLAGS");
        env.remove("MAKELEVEL");
        env.insert("TERM", "dumb");
        tourSeen();
    }
    static void executable(const QString& path, const QByteArray& text) {
        ASSERT_TRUE(TestFiles::write(path, text));
        ASSERT_TRUE(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    }
    QStringList cmakeCalls() const {
        return QString::fromLocal8Bit(TestFiles::read(cmakeLog)).split('\n', Qt::SkipEmptyParts);
    }
    QProcessEnvironment withoutDisplay() const {
        QProcessEnvironment bare = env;
        bare.remove("DISPLAY");
        bare.remove("XAUTHORITY");
        bare.remove("WAYLAND_DISPLAY");
        return bare;
    }
    // `xprop -root` on the given display: true when it answers.
    static bool reachable(const QString& display, const QString& authority) {
        QProcess xprop;
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        e.insert("DISPLAY", display);
        e.insert("XAUTHORITY", authority);
        xprop.setProcessEnvironment(e);
        xprop.start("xprop", {"-root", "_XKB_RULES_NAMES"});
        return xprop.waitForFinished(30000) && xprop.exitStatus() == QProcess::NormalExit &&
               xprop.exitCode() == 0;
    }

    QString tree, fakes, cmakeLog;
};

// How the user stops a running `make run`.
enum class Stop { ctrlC, termToVantrel, termToScript };

struct StopCase {
    Stop stop;
    bool display;
};

std::string stopName(const ::testing::TestParamInfo<StopCase>& info);

void PrintTo(const StopCase& c, std::ostream* os) {
    *os << stopName(::testing::TestParamInfo<StopCase>(c, 0));
}

class MakeRunStops : public MakeRun, public ::testing::WithParamInterface<StopCase> {};

TEST_P(MakeRunStops, ACleanStopEndsMakeWithStatusZero) {
    const StopCase c = GetParam();
    Terminal make(tree, {"make", "--no-print-directory", "run"}, c.display ? env : withoutDisplay());
    ASSERT_TRUE(make.started());
    ASSERT_TRUE(make.until([&] { return names().contains("inbox-watching"); }))
        << make.output().toStdString();
    // Vantrel watches the termination signals a moment after its inbox: a stop before that would
    // end it without its quit steps.
    ASSERT_TRUE(make.until([&] {
        const pid_t vantrel = member(make.pid(), QFile::encodeName(tree + "/build/bin/vantrel"));
        return vantrel > 0 && catchesTermination(vantrel);
    })) << make.output().toStdString();

    QString display, authority;
    if (!c.display) {
        // It says how to reach its display from another shell, and that works.
        const QRegularExpression line(R"(export DISPLAY=(:\d+) XAUTHORITY=(\S+))");
        const QRegularExpressionMatch found = line.match(make.output());
        ASSERT_TRUE(found.hasMatch()) << make.output().toStdString();
        display = found.captured(1);
        authority = found.captured(2);
        EXPECT_TRUE(reachable(display, authority)) << display.toStdString();
    }

    switch (c.stop) {
    case Stop::ctrlC:
        make.interrupt();
        break;
    case Stop::termToVantrel: {
        const pid_t vantrel = member(make.pid(), QFile::encodeName(tree + "/build/bin/vantrel"));
        ASSERT_GT(vantrel, 0);
        ::kill(vantrel, SIGTERM);
        break;
    }
    case Stop::termToScript: {
        const pid_t script = member(make.pid(), "bash scripts/run");
        ASSERT_GT(script, 0);
        ::kill(script, SIGTERM);
        break;
    }
    }
    const std::optional<int> status = make.finished();
    ASSERT_TRUE(status.has_value()) << "make run did not end: " << make.output().toStdString();
    EXPECT_EQ(*status, 0) << make.output().toStdString();
    EXPECT_FALSE(make.output().contains("make: ***")) << make.output().toStdString();
    EXPECT_TRUE(names().contains("signal"));
    quitStepsRan();
    if (!c.display) {
        EXPECT_FALSE(QFileInfo::exists(authority));
        EXPECT_FALSE(reachable(display, authority)); // its virtual display went with it
    }
}

std::string stopName(const ::testing::TestParamInfo<StopCase>& info) {
    static const char* const stops[] = {"CtrlC", "TermToVantrel", "TermToScript"};
    return std::string(stops[int(info.param.stop)]) + (info.param.display ? "WithDisplay" : "WithoutDisplay");
}

INSTANTIATE_TEST_SUITE_P(Stops, MakeRunStops,
                         ::testing::Values(StopCase{Stop::ctrlC, true}, StopCase{Stop::ctrlC, false},
                                           StopCase{Stop::termToVantrel, true},
                                           StopCase{Stop::termToVantrel, false},
                                           StopCase{Stop::termToScript, true},
                                           StopCase{Stop::termToScript, false}),
                         stopName);

TEST_F(MakeRun, BuildsOnlyWhatItRunsAndRegistersTheLinkHandler) {
    Terminal make(tree, {"make", "--no-print-directory", "run", "ARGS=--version"}, env);
    const std::optional<int> status = make.finished();
    ASSERT_TRUE(status.has_value()) << make.output().toStdString();
    EXPECT_EQ(*status, 0) << make.output().toStdString();
    EXPECT_TRUE(make.output().contains(QRegularExpression(R"(\nvantrel \d+\.\d+\.\d+ )")))
        << make.output().toStdString();
    const QStringList builds = cmakeCalls().filter(QRegularExpression("^begin --build "));
    ASSERT_EQ(builds.size(), 1) << cmakeCalls().join('\n').toStdString();
    EXPECT_TRUE(
        QRegularExpression("^begin --build --preset default -j \\d+ --target vantrel --target vantrel-ocr "
                           "--target vantrel-screencapture$")
            .match(builds[0])
            .hasMatch())
        << builds[0].toStdString();

    // The desktop entry is the handler of vantrel:// links.
    QProcess query;
    query.setProcessEnvironment(env);
    query.start("xdg-mime", {"query", "default", "x-scheme-handler/vantrel"});
    ASSERT_TRUE(query.waitForFinished(30000));
    EXPECT_EQ(query.readAllStandardOutput().trimmed(), "vantrel.desktop");
    EXPECT_TRUE(QFileInfo::exists(scratch() + "/home/.local/share/applications/vantrel.desktop"));
}

// A later `make run` only builds: the build folder is configured once, and again only when the
// presets changed (Ninja runs CMake again by itself when a CMakeLists.txt changed).
TEST_F(MakeRun, ALaterRunConfiguresOnlyWhenNeeded) {
    const auto run = [&] {
        Terminal make(tree, {"make", "--no-print-directory", "run", "ARGS=--version"}, env);
        const std::optional<int> status = make.finished();
        ASSERT_TRUE(status.has_value()) << make.output().toStdString();
        EXPECT_EQ(*status, 0) << make.output().toStdString();
    };
    const auto configures = [&] {
        return cmakeCalls().filter(QRegularExpression("^begin --preset ")).size();
    };
    run();
    EXPECT_EQ(configures(), 1) << cmakeCalls().join('\n').toStdString();
    run();
    EXPECT_EQ(configures(), 1) << cmakeCalls().join('\n').toStdString();
    EXPECT_EQ(cmakeCalls().filter(QRegularExpression("^begin --build ")).size(), 2);
    ASSERT_TRUE(TestFiles::write(tree + "/CMakePresets.json", "{}"));
    QFile presets(tree + "/CMakePresets.json");
    ASSERT_TRUE(presets.open(QIODevice::ReadWrite));
    ASSERT_TRUE(
        presets.setFileTime(QDateTime::currentDateTime().addSecs(60), QFileDevice::FileModificationTime));
    presets.close();
    run();
    EXPECT_EQ(configures(), 2) << cmakeCalls().join('\n').toStdString();
}

// `make test` (here `make build`) and `make run` started together: the second build waits for the
// first instead of running the same configure and build beside it.
TEST_F(MakeRun, TwoBuildsTakeTurns) {
    const QString gate = scratch() + "/gate";
    ASSERT_EQ(::mkfifo(QFile::encodeName(gate).constData(), 0600), 0);
    QProcessEnvironment gated = env;
    gated.insert("CMAKE_GATE", gate);
    Terminal first(tree, {"make", "--no-print-directory", "build"}, gated);
    ASSERT_TRUE(first.until([&] { return cmakeCalls().filter("begin --build").size() == 1; }))
        << first.output().toStdString();
    Terminal second(tree, {"make", "--no-print-directory", "run", "ARGS=--version"}, gated);
    const bool waited =
        second.until([&] { return second.output().contains("Waiting for the other build"); }, 30000);
    // Open the gate (once for each build that may be waiting at it).
    for (int i = 0; i < 2 && QFileInfo::exists(gate); ++i) {
        const int fd = ::open(QFile::encodeName(gate).constData(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) {
            [[maybe_unused]] const ssize_t n = ::write(fd, "go\n", 3);
            ::close(fd);
        }
        first.until([] { return false; }, 200);
    }
    EXPECT_TRUE(waited) << second.output().toStdString();
    EXPECT_EQ(first.finished(), 0) << first.output().toStdString();
    EXPECT_EQ(second.finished(), 0) << second.output().toStdString();
    // Never two cmake calls at once.
    int open = 0;
    for (const QString& call : cmakeCalls()) {
        open += call.startsWith("begin ") ? 1 : -1;
        EXPECT_LE(open, 1) << cmakeCalls().join('\n').toStdString();
    }
}

// scripts/deps installs what the link handler's registration needs (and the tray the tests use).
TEST_F(MakeRun, DepsInstallTheLinkTools) {
    const QString log = scratch() + "/apt.log";
    // Nothing is installed; apt-get and sudo record what they are asked for.
    executable(fakes + "/dpkg-query", "#!/bin/sh\nexit 1\n");
    executable(fakes + "/apt-get", "#!/bin/sh\necho \"$*\" >> '" + log.toLocal8Bit() + "'\n");
    executable(fakes + "/sudo", "#!/bin/sh\nexec \"$@\"\n");
    QProcess deps;
    deps.setProcessEnvironment(env);
    deps.start("bash", {source + "/scripts/deps"});
    ASSERT_TRUE(deps.waitForFinished(60000));
    EXPECT_EQ(deps.exitCode(), 0) << deps.readAllStandardError().toStdString();
    const QStringList calls = QString::fromLocal8Bit(TestFiles::read(log)).split('\n', Qt::SkipEmptyParts);
    const QStringList installs = calls.filter(QRegularExpression("^install "));
    ASSERT_EQ(installs.size(), 1) << calls.join('\n').toStdString();
    const QStringList packages = installs[0].split(' ');
    for (const char* wanted : {"xdg-utils", "desktop-file-utils", "trayer", "xvfb", "xauth"})
        EXPECT_TRUE(packages.contains(wanted)) << wanted;
}

} // namespace
