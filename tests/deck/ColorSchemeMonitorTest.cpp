// GNOME's colour-scheme setting followed through `gsettings monitor`: the monitor a scheme stops is
// reaped off the main thread by a thread the application's exit knows of, never by one of its own.
#include "EventWait.h"
#include "Processes.h"
#include "TestEnv.h"

#include "deck/ColorScheme.h"
#include "platform/ChildProgram.h"
#include "platform/ThreadsAtExit.h"

#include <QFile>

#include <csignal>
#include <sys/wait.h>

namespace {

using ColorSchemeMonitor = TempFolders;

} // namespace

TEST_F(ColorSchemeMonitor, AStoppedMonitorIsReapedByAThreadTheExitWaitsFor) {
    ASSERT_TRUE(ThreadsAtExit::end(30000));
    const QString programs = scratch() + "/bin";
    const QString said = scratch() + "/monitor";
    // A monitor that does not end at SIGTERM: its reaping waits until it is killed.
    ASSERT_TRUE(TestFiles::write(programs + "/gsettings",
                                 "#!/bin/sh\n"
                                 "if [ \"$1\" = monitor ]; then\n"
                                 "  trap '' TERM\n"
                                 "  echo $$ > '" + QFile::encodeName(said) + ".part' && mv '" +
                                     QFile::encodeName(said) + ".part' '" + QFile::encodeName(said) + "'\n"
                                 "  exec sleep 600\n"
                                 "fi\n"
                                 "echo \"'prefer-dark'\"\n"));
    QFile::setPermissions(programs + "/gsettings", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", QFile::encodeName(programs) + ":" + path);
    const qsizetype before = ChildProgram::watched();
    pid_t monitor = 0;
    {
        ColorScheme scheme;
        qputenv("PATH", path);
        ASSERT_TRUE(processUntil([&] { return QFile::exists(said); }));
        monitor = pid_t(TestFiles::read(said).trimmed().toInt());
        ASSERT_GT(monitor, 0);
        ASSERT_TRUE(processUntil([&] { return scheme.prefersDark(); }));
    }
    EXPECT_TRUE(Processes::read(monitor).has_value()) << "the monitor is still running, not yet reaped";
    EXPECT_EQ(ChildProgram::watched(), before + 1) << "nothing the exit knows of reaps the monitor";
    EXPECT_TRUE(ThreadsAtExit::end(ThreadsAtExit::exitPatienceMs));
    EXPECT_EQ(ThreadsAtExit::running(), 0);
    ::kill(monitor, SIGKILL);
    int status = 0;
    EXPECT_EQ(::waitpid(monitor, &status, 0), monitor) << "the monitor was reaped by another thread";
}
