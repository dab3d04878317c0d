// The report token given in the environment: once the application runs, another process that may
// read its /proc entries (the same user, or root) finds no trace of it in the environment there.
#include "LaunchFixture.h"

namespace {

class ReportTokenLaunch : public Launch {};

TEST_F(ReportTokenLaunch, TheTokensValueIsWipedFromTheEnvironmentsMemory) {
    const QByteArray token = "abc_abcdefghijk_0123456789abcdef01234567";
    tourSeen();
    env.insert("VANTREL_REPORT_TOKEN", QString::fromLatin1(token));
    launchAndWait();
    const QByteArray environment = TestFiles::read("/proc/" + QString::number(app->processId()) + "/environ");
    ASSERT_TRUE(environment.contains("VANTREL_SUPPORT_DIR=")) << "the environment was read";
    EXPECT_FALSE(environment.contains(token)) << "the token is readable in /proc/<pid>/environ";
    EXPECT_FALSE(environment.contains(token.left(12)));
    const QByteArray command = TestFiles::read("/proc/" + QString::number(app->processId()) + "/cmdline");
    EXPECT_FALSE(command.contains(token));
    terminate();
}

} // namespace
