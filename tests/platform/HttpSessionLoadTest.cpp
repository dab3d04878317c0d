// A session that never transfers anything never loads libcurl (nor TLS with it): the updater makes
// its session at start, whether or not a check ever runs. Run in a process of its own, where no
// earlier test loaded libcurl.
#include "TestEnv.h"

#include "platform/HttpSession.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

bool curlMapped() {
    return TestFiles::read(QStringLiteral("/proc/self/maps")).contains("/libcurl.so");
}

TEST(HttpSessionLoadTest, LibcurlIsLoadedAtTheFirstTransferNotWithTheSession) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            bool ok = !curlMapped();
            {
                HttpSession session;
                ok = ok && !curlMapped();
                const HttpSession::Handle handle = session.handle();
                ok = ok && handle && curlMapped();
            }
            std::_Exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
