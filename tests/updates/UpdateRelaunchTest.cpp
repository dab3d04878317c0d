// The hand-over to the copy started after an update: the old copy hands a secret to the new one
// over the new one's input, never through its environment or command line, and the new copy's
// side gives back what arrived once the old copy let go.
#include "updates/UpdateRelaunch.h"

#include "TestEnv.h"
#include "UpdateTestSupport.h"

#include <QFileInfo>

#include <fcntl.h>
#include <unistd.h>

namespace {

const QByteArray secret = "abc_abcdefghijk_0123456789abcdef01234567";

class RelaunchHandOver : public TempFolders {
protected:
    void TearDown() override {
        UpdateRelaunch::releaseSuccessor();
        TempFolders::TearDown();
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
    int input[2], output[2];
    ASSERT_EQ(::pipe(input), 0);
    ASSERT_EQ(::pipe(output), 0);
    const int savedIn = ::dup(0), savedOut = ::dup(1);
    ::dup2(input[0], 0);
    ::dup2(output[1], 1);
    ::close(input[0]);
    ::close(output[1]);
    ASSERT_EQ(::write(input[1], secret.constData(), size_t(secret.size())), secret.size());
    ::close(input[1]); // the old copy has quit
    const QByteArray handed = UpdateRelaunch::announceAndWait(20000);
    ::dup2(savedIn, 0);
    ::dup2(savedOut, 1);
    ::close(savedIn);
    ::close(savedOut);
    char said[16] = {};
    const ssize_t got = ::read(output[0], said, sizeof said - 1);
    ::close(output[0]);
    EXPECT_EQ(QByteArray(said, int(std::max<ssize_t>(got, 0))), "ready\n");
    EXPECT_EQ(handed, secret);
}

} // namespace
