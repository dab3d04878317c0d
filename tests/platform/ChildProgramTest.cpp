// Children started the one way the application starts them: the descriptors they are given and no
// other, a session of their own for a child that must outlive this process, and the parent-death
// signal for one that must never outlive it, however the process that started it ends (SIGKILL).
#include "EventWait.h"
#include "Processes.h"
#include "TestEnv.h"

#include "platform/ChildProgram.h"
#include "platform/ThreadsAtExit.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include <csignal>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <mutex>
#include <optional>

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

// The threads that may outlast their caller running now; the process's other threads (the toolkit's
// pools among them) come and go on their own.
int threads() { return ThreadsAtExit::running(); }

// A child that lives on its own is reaped once it ends, without a thread left waiting for it; one
// still running at the application's exit is left to the system, and the thread that watched it
// ends then, within its bound, so none of this process's threads outlives main().
TEST_F(ChildProgramFolders, ChildrenOnTheirOwnAreReapedAndTheirWatcherEndsAtTheExit) {
    // The watcher of an earlier test's children may still be ending.
    ASSERT_TRUE(processUntil([] { return !ChildProgram::watching(); }));
    const int before = threads();
    const QByteArray said = QFile::encodeName(scratch() + "/pid");
    ASSERT_TRUE(ChildProgram::startDetached("/bin/sh", {"-c", "echo $$ > '" + said + ".part' && mv '" + said +
                                                                ".part' '" + said + "'"}));
    ASSERT_TRUE(processUntil([&] { return QFile::exists(QFile::decodeName(said)); }));
    const pid_t ended = pid_t(TestFiles::read(QFile::decodeName(said)).trimmed().toInt());
    ASSERT_GT(ended, 0);
    ASSERT_TRUE(processUntil([&] {
        return !Processes::read(ended).has_value() && !ChildProgram::watching() && threads() <= before;
    }))
        << "the child is reaped and nothing waits any more";

    QFile::remove(QFile::decodeName(said));
    ASSERT_TRUE(ChildProgram::startDetached("/bin/sh", {"-c", "echo $$ > '" + said + ".part' && mv '" + said +
                                                                ".part' '" + said + "' && exec sleep 600"}));
    ASSERT_TRUE(processUntil([&] { return QFile::exists(QFile::decodeName(said)); }));
    const pid_t running = pid_t(TestFiles::read(QFile::decodeName(said)).trimmed().toInt());
    ASSERT_GT(running, 0);
    EXPECT_GT(threads(), before);
    QElapsedTimer spent;
    spent.start();
    EXPECT_TRUE(ThreadsAtExit::end(ThreadsAtExit::exitPatienceMs));
    EXPECT_LT(spent.elapsed(), ThreadsAtExit::exitPatienceMs);
    // The exit has waited: the watcher has ended by the time it returns, not some time after.
    EXPECT_FALSE(ChildProgram::watching());
    EXPECT_LE(threads(), before) << "the exit returned before the watcher ended";
    EXPECT_TRUE(Processes::running(running)) << "the child goes on";
    ::kill(running, SIGKILL);
    int status = 0;
    EXPECT_EQ(::waitpid(running, &status, 0), running);
}

// A child whose answer is awaited answers within its patience: how it ended when it ended by then,
// else that it still runs; either way once, and it is reaped when it ends.
TEST_F(ChildProgramFolders, AnAwaitedChildAnswersWithinItsPatience) {
    struct Case {
        QByteArray script;
        ChildProgram::Answer::Kind kind;
        int code;
        bool took;
    };
    const QByteArray sleeper = QFile::encodeName(scratch() + "/sleeper");
    const QList<Case> cases = {
        {"exit 0", ChildProgram::Answer::Kind::exited, 0, true},
        {"exit 3", ChildProgram::Answer::Kind::exited, 3, false},
        {"kill -TERM $$", ChildProgram::Answer::Kind::signalled, 0, false},
        // A browser in the foreground that ends, later, with a failure.
        {"sleep 600 & echo $! > '" + sleeper + "'; wait; exit 4", ChildProgram::Answer::Kind::running, 0, true},
    };
    for (const Case& c : cases) {
        std::optional<ChildProgram::Answer> heard;
        int answers = 0;
        std::mutex lock;
        ASSERT_TRUE(ChildProgram::hear("/bin/sh", {"-c", c.script}, 1000, [&](ChildProgram::Answer answer) {
            std::lock_guard guard(lock);
            heard = answer;
            ++answers;
        }));
        ASSERT_TRUE(processUntil([&] {
            std::lock_guard guard(lock);
            return heard.has_value();
        })) << c.script.toStdString();
        std::lock_guard guard(lock);
        EXPECT_EQ(heard->kind, c.kind) << c.script.toStdString();
        EXPECT_EQ(heard->exitCode, c.code) << c.script.toStdString();
        EXPECT_EQ(heard->took(), c.took) << c.script.toStdString();
    }
    ASSERT_TRUE(processUntil([&] { return QFile::exists(QFile::decodeName(sleeper)); }));
    ::kill(pid_t(TestFiles::read(QFile::decodeName(sleeper)).trimmed().toInt()), SIGTERM);
    EXPECT_TRUE(processUntil([] { return ChildProgram::watched() == 0 && !ChildProgram::watching(); }))
        << "the opener that ended later is reaped, and answers nothing more";
    EXPECT_FALSE(ChildProgram::hear("/nonexistent/program", {}, 1000, [](ChildProgram::Answer) { FAIL(); }));
}

} // namespace
