// Children started the one way the application starts them: the descriptors they are given and no
// other, a session of their own for a child that must outlive this process, and the parent-death
// signal for one that must never outlive it, however the process that started it ends (SIGKILL).
#include "EventWait.h"
#include "Processes.h"
#include "TestEnv.h"

#include "platform/ChildProgram.h"

#include <QDir>
#include <QFile>

#include <csignal>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const QByteArray sleeper = "/bin/sleep";

// What the descriptor link at `path` names ("pipe:[1234]", "/dev/null").
QByteArray target(const QString& path) {
    char named[256] = {};
    const ssize_t got = ::readlink(QFile::encodeName(path).constData(), named, sizeof named - 1);
    return got > 0 ? QByteArray(named, int(got)) : QByteArray();
}

// Starts a process that starts `/bin/sleep` as `setup` says and then waits to be killed; gives
// both ids (the sleeper's 0 when it could not be started).
std::pair<pid_t, pid_t> startThroughAnother(const ChildProgram::Setup& setup) {
    int said[2];
    if (::pipe(said) != 0) return {0, 0};
    const pid_t middle = ::fork();
    if (middle == 0) {
        ::close(said[0]);
        pid_t pid = 0;
        if (ChildProgram::spawn(&pid, sleeper, {sleeper, "600"}, setup) != 0) pid = 0;
        (void)!::write(said[1], &pid, sizeof pid);
        for (;;)
            ::pause();
    }
    ::close(said[1]);
    pid_t pid = 0;
    if (::read(said[0], &pid, sizeof pid) != ssize_t(sizeof pid)) pid = 0;
    ::close(said[0]);
    return {middle, pid};
}

TEST(ChildProgram, AParentDeathSignalEndsTheChildWithTheProcessThatStartedIt) {
    for (const bool signalled : {true, false}) {
        SCOPED_TRACE(signalled ? "with the signal" : "without");
        ChildProgram::Setup setup;
        if (signalled) setup.parentDeathSignal = SIGTERM;
        const auto [middle, child] = startThroughAnother(setup);
        ASSERT_GT(middle, 0);
        ASSERT_GT(child, 0);
        ASSERT_TRUE(Processes::running(child));
        ::kill(middle, SIGKILL);
        ::waitpid(middle, nullptr, 0);
        if (signalled) {
            EXPECT_TRUE(processUntil([child = child] { return !Processes::running(child); }))
                << "the child outlived the process that started it";
        } else {
            EXPECT_TRUE(Processes::running(child));
            ::kill(child, SIGKILL);
        }
    }
}

// The child has the descriptors it was given at the places named, /dev/null for the standard ones
// not named, and nothing else; in a session of its own when asked, with default signal handling.
TEST(ChildProgram, AChildGetsItsDescriptorsAndNothingElse) {
    for (const bool forked : {false, true}) {
        SCOPED_TRACE(forked ? "with a parent-death signal" : "without");
        int pipeEnds[2];
        ASSERT_EQ(::pipe(pipeEnds), 0); // not closed on exec: only what is given may pass
        const int stray = ::open("/dev/null", O_RDONLY);
        ChildProgram::Setup setup;
        setup.descriptors = {{pipeEnds[1], 1}, {pipeEnds[0], 4}};
        setup.newSession = !forked;
        if (forked) setup.parentDeathSignal = SIGTERM;
        ::signal(SIGUSR1, SIG_IGN);
        pid_t pid = 0;
        ASSERT_EQ(ChildProgram::spawn(&pid, sleeper, {sleeper, "600"}, setup), 0);
        ::signal(SIGUSR1, SIG_DFL);
        const QString fds = QStringLiteral("/proc/%1/fd").arg(pid);
        // The program may open a file of its own for a moment as it starts (its locale): its
        // descriptors are looked at once it sleeps.
        const auto open = [&] { return QDir(fds).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System); };
        const auto asleep = [&] {
            return QString::fromLatin1(TestFiles::read(QStringLiteral("/proc/%1/wchan").arg(pid))).contains("nanosleep");
        };
        EXPECT_TRUE(processUntil(asleep)) << "the sleeper never slept";
        EXPECT_EQ(open(), (QStringList{"0", "1", "2", "4"}));
        EXPECT_EQ(target(fds + "/0"), "/dev/null");
        EXPECT_EQ(target(fds + "/2"), "/dev/null");
        EXPECT_EQ(target(fds + "/1"), target(QStringLiteral("/proc/self/fd/%1").arg(pipeEnds[1])));
        EXPECT_EQ(target(fds + "/4"), target(QStringLiteral("/proc/self/fd/%1").arg(pipeEnds[0])));
        EXPECT_EQ(::getsid(pid) == pid, !forked);
        // SIGUSR1, ignored here when it started, ends it.
        ::kill(pid, SIGUSR1);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGUSR1);
        for (int fd : {pipeEnds[0], pipeEnds[1], stray})
            ::close(fd);
    }
}

TEST(ChildProgram, AProgramThatCannotStartSaysWhy) {
    for (const bool forked : {false, true}) {
        ChildProgram::Setup setup;
        if (forked) setup.parentDeathSignal = SIGTERM;
        pid_t pid = 0;
        EXPECT_EQ(ChildProgram::spawn(&pid, "/nonexistent/program", {"program"}, setup), ENOENT);
    }
}

// A child starts in the folder it is given, whichever way it is started; one started to live on its
// own (an editor, a mail program) starts there too, in a session of its own, with what it was given.
using ChildProgramFolders = TempFolders;

TEST_F(ChildProgramFolders, AChildStartsInItsFolderAndADetachedOneInASessionOfItsOwn) {
    const QString folder = scratch() + "/a folder";
    ASSERT_TRUE(QDir().mkpath(folder));
    const QByteArray named = QFile::encodeName(folder);
    for (const bool forked : {false, true}) {
        ChildProgram::Setup setup;
        setup.folder = named;
        if (forked) setup.parentDeathSignal = SIGTERM;
        const QByteArray out = QFile::encodeName(scratch() + "/pwd");
        pid_t pid = 0;
        ASSERT_EQ(ChildProgram::spawn(&pid, "/bin/sh", {"sh", "-c", "pwd > '" + out + "'"}, setup), 0);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_EQ(TestFiles::read(out).trimmed(), named) << forked;
    }
    // Its folder, its session, its own id and its argument, a line each.
    const QByteArray record = QFile::encodeName(scratch() + "/detached");
    const QByteArray script = "printf '%s\\n' \"$(pwd)\" \"$(cut -d' ' -f6 /proc/$$/stat)\" \"$$\" \"$1\" > '" +
                              record + ".part' && mv '" + record + ".part' '" + record + "'";
    ASSERT_TRUE(ChildProgram::startDetached("/bin/sh", {"-c", script, "sh", "the word"}, named));
    ASSERT_TRUE(processUntil([&] { return QFile::exists(QFile::decodeName(record)); }));
    const QList<QByteArray> lines = TestFiles::read(QFile::decodeName(record)).trimmed().split('\n');
    ASSERT_EQ(lines.size(), 4) << TestFiles::read(QFile::decodeName(record)).toStdString();
    EXPECT_EQ(lines[0], named);
    EXPECT_EQ(lines[1], lines[2]) << "a session of its own";
    EXPECT_EQ(lines[3], "the word");
    EXPECT_FALSE(ChildProgram::startDetached("/nonexistent/program", {}));
}

} // namespace
