// The hand-over to the copy started after an update: the old copy hands a secret to the new one
// over the new one's input, never through its environment or command line, and the new copy's
// side gives back what arrived once the old copy let go.
#include "updates/UpdateRelaunch.h"

#include "TestEnv.h"
#include "UpdateTestSupport.h"

#include "shell/SingleInstance.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <utility>

namespace {

const QByteArray secret = "abc_abcdefghijk_0123456789abcdef01234567";

class RelaunchHandOver : public TempFolders {
protected:
    void TearDown() override {
        UpdateRelaunch::releaseSuccessor();
        TempFolders::TearDown();
    }

    // This process as the new copy, for the while: its input a pipe holding the secret, whose
    // writing end `oldCopy` stands for the old copy; its output a pipe read at `said`. The saved
    // standard descriptors come back with putBack().
    struct AsNewCopy {
        int oldCopy = -1, said = -1, savedIn = -1, savedOut = -1;
    };
    static AsNewCopy becomeNewCopy() {
        int input[2], output[2];
        EXPECT_EQ(::pipe(input), 0);
        EXPECT_EQ(::pipe(output), 0);
        AsNewCopy as{input[1], output[0], ::dup(0), ::dup(1)};
        ::dup2(input[0], 0);
        ::dup2(output[1], 1);
        ::close(input[0]);
        ::close(output[1]);
        EXPECT_EQ(::write(as.oldCopy, secret.constData(), size_t(secret.size())), secret.size());
        return as;
    }
    static void putBackOutput(AsNewCopy& as) {
        ::dup2(as.savedOut, 1);
        ::close(std::exchange(as.savedOut, -1));
    }
    static void putBackInput(AsNewCopy& as) {
        ::dup2(as.savedIn, 0);
        ::close(std::exchange(as.savedIn, -1));
    }
    // What the new copy said, once its output was put back.
    static QByteArray saidBy(AsNewCopy& as) {
        char said[16] = {};
        const ssize_t got = ::read(as.said, said, sizeof said - 1);
        ::close(std::exchange(as.said, -1));
        return QByteArray(said, int(std::max<ssize_t>(got, 0)));
    }
};

TEST_F(RelaunchHandOver, TheNewCopyGetsTheSecretOnItsInputOnly) {
    const QString program = scratch() + "/vantrel";
    const QString given = scratch() + "/given";
    ASSERT_TRUE(TestFiles::write(program, "#!/bin/sh\necho ready\nexec cat > '" + given.toUtf8() + "'\n"));
    QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    std::optional<bool> started;
    UpdateRelaunch relaunch(program, 20000, Scheduler::main(),
                            [&](bool ok, const QString&) { started = ok; }, secret);
    ASSERT_TRUE(until([&] { return started.has_value(); }));
    ASSERT_TRUE(*started);
    const QString proc = "/proc/" + QString::number(relaunch.pid());
    EXPECT_FALSE(TestFiles::read(proc + "/environ").contains(secret));
    EXPECT_FALSE(TestFiles::read(proc + "/cmdline").contains(secret));
    UpdateRelaunch::releaseSuccessor(); // this process "quits": the new copy's input ends
    ASSERT_TRUE(until([&] { return TestFiles::read(given) == secret; }))
        << "the new copy was handed " << TestFiles::read(given).toStdString();
}

// The new copy's side, on this process's own input and output for the while.
TEST_F(RelaunchHandOver, TheNewCopyReadsWhatWasHandedOverUntilItsInputEnds) {
    AsNewCopy as = becomeNewCopy();
    ::close(as.oldCopy); // the old copy has quit
    const QByteArray handed = UpdateRelaunch::announceAndWait(20000);
    putBackInput(as);
    putBackOutput(as);
    EXPECT_EQ(saidBy(as), "ready\n");
    EXPECT_EQ(handed, secret);
}

// The running new copy does not wait for the old one to quit: it says it runs at once, and what was
// handed over arrives once the old copy's end of its input closes, while the main thread goes on.
TEST_F(RelaunchHandOver, TheRunningNewCopyGoesOnWhileWhatIsHandedOverArrives) {
    AsNewCopy as = becomeNewCopy();
    QObject context;
    std::optional<QByteArray> handed;
    UpdateRelaunch::announce(&context, [&](const QByteArray& given) { handed = given; }, 20000);
    putBackOutput(as);
    EXPECT_EQ(saidBy(as), "ready\n");
    EXPECT_FALSE(handed.has_value()) << "the old copy still runs";
    ::close(as.oldCopy); // the old copy has quit
    const bool arrived = until([&] { return handed.has_value(); });
    putBackInput(as);
    ASSERT_TRUE(arrived);
    EXPECT_EQ(*handed, secret);
}

// The real program started after an update, with a runtime folder of this test's own for its
// one-instance socket.
class RealSuccessor : public RelaunchHandOver {
protected:
    QByteArray runtime, platform, display;
    QString run() const { return scratch() + "/run"; }
    QString socket() const { return run() + "/vantrel/instance.socket"; }
    void SetUp() override {
        RelaunchHandOver::SetUp();
        runtime = qgetenv("XDG_RUNTIME_DIR");
        platform = qgetenv("QT_QPA_PLATFORM");
        display = qgetenv("DISPLAY");
        ASSERT_TRUE(QDir().mkpath(run()));
        QFile::setPermissions(run(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv("XDG_RUNTIME_DIR", run().toUtf8());
    }
    void TearDown() override {
        UpdateRelaunch::setInstance({});
        qputenv("XDG_RUNTIME_DIR", runtime);
        qputenv("QT_QPA_PLATFORM", platform);
        qputenv("DISPLAY", display);
        RelaunchHandOver::TearDown();
    }
    static QString program() { return QStringLiteral(VANTREL_BIN_DIR "/vantrel"); }
    // Whether something listens on the socket at `path`.
    static bool listening(const QString& path) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        const QByteArray name = QFile::encodeName(path);
        std::memcpy(address.sun_path, name.constData(), std::min<size_t>(name.size(), sizeof address.sun_path - 1));
        const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        ::close(fd);
        return connected;
    }
    static void stop(pid_t pid) {
        if (pid <= 0) return;
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
};

// It says it runs only once it listens on its one-instance socket.
TEST_F(RealSuccessor, SaysItRunsOnlyOnceItListens) {
    std::optional<bool> started;
    QString why;
    UpdateRelaunch relaunch(program(), 60000, Scheduler::main(),
                            [&](bool ok, const QString& w) {
                                started = ok;
                                why = w;
                                // At the moment the old copy hears it: the new one listens.
                                if (ok) {
                                    EXPECT_TRUE(listening(socket())) << "said ready before it listened";
                                }
                            },
                            secret);
    ASSERT_TRUE(until([&] { return started.has_value(); }));
    EXPECT_TRUE(*started) << why.toStdString();
    stop(relaunch.pid());
}

// One that dies at its start (here it cannot open its display) never said so: the old copy counts
// it as not started, and undoes the update.
TEST_F(RealSuccessor, OneThatDiesAtItsStartIsNotCountedAsStarted) {
    qputenv("QT_QPA_PLATFORM", "xcb");
    qputenv("DISPLAY", ":9999");
    std::optional<bool> started;
    QString why;
    UpdateRelaunch relaunch(program(), 60000, Scheduler::main(),
                            [&](bool ok, const QString& w) {
                                started = ok;
                                why = w;
                            },
                            secret);
    ASSERT_TRUE(until([&] { return started.has_value(); }));
    EXPECT_FALSE(*started) << "a copy that died at its start counted as running";
    EXPECT_EQ(why, "it ended before it was ready");
    stop(relaunch.pid());
}

// The running instance goes on in the new copy: the same lock and listening socket, passed on, so
// it never stands free between the two; the old copy takes no connections meanwhile and lets go
// once the new one runs.
TEST_F(RealSuccessor, TheInstanceIsPassedOnToTheNewCopy) {
    SingleInstance instance;
    ASSERT_EQ(instance.socketPath(), socket());
    ASSERT_TRUE(instance.listen());
    QStringList calls;
    UpdateRelaunch::setInstance({[&] { return instance.lockDescriptor(); },
                                 [&] { return instance.listenerDescriptor(); },
                                 [&](bool paused) {
                                     calls << (paused ? "pause" : "resume");
                                     instance.pause(paused);
                                 },
                                 [&] {
                                     calls << "leave";
                                     instance.leave();
                                 }});
    std::optional<bool> started;
    UpdateRelaunch relaunch(program(), 60000, Scheduler::main(),
                            [&](bool ok, const QString&) { started = ok; }, secret);
    ASSERT_TRUE(until([&] { return started.has_value(); }));
    ASSERT_TRUE(*started);
    EXPECT_EQ(calls, (QStringList{"pause", "leave"}));
    EXPECT_FALSE(instance.isListening());
    const QString fds = "/proc/" + QString::number(relaunch.pid()) + "/fd/";
    EXPECT_EQ(QFileInfo(fds + "3").symLinkTarget(), instance.lockPath()) << "the lock went on";
    EXPECT_TRUE(listening(socket())) << "the socket stays, served by the new copy";
    SingleInstance later;
    EXPECT_EQ(later.claim(), SingleInstance::Claim::held) << "the instance never stood free";
    stop(relaunch.pid());
}

} // namespace
