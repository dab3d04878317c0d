// The person's idle time from a real X server's screen-saver extension: input posted through XTest
// brings it back down.
#include "platform/UserIdle.h"
#include "platform/X11Keys.h"

#include "TestEnv.h"

#include <xcb/xcb.h>
#include <xcb/xtest.h>

namespace {

TEST(UserIdleX11, ReadsTheServersIdleTimeAndInputResetsIt) {
    xcb_connection_t* c = X11Keys::connection();
    ASSERT_NE(c, nullptr) << "no X display";
    const std::optional<qint64> before = UserIdle::milliseconds();
    ASSERT_TRUE(before.has_value()) << "the X server has no screen-saver extension";
    EXPECT_GE(*before, 0);

    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    // Two different points, so that at least one event really moves the pointer even if it already
    // stands at the other.
    xcb_test_fake_input(c, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, root, 10, 10, 0);
    xcb_test_fake_input(c, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, root, 20, 20, 0);
    // Waiting for a reply sends the buffered requests and, as the server handles a connection's
    // requests in order, has the motions processed before the idle time is read again.
    free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    const std::optional<qint64> after = UserIdle::milliseconds();
    ASSERT_TRUE(after.has_value());
    // The slack covers a first reading near zero: 5 ms before and 30 ms after still passes.
    EXPECT_LE(*after, *before + 1000) << "input did not count";
    EXPECT_LT(*after, 60'000);
}

TEST(UserIdleX11, NothingWithoutAConnection) {
    EXPECT_FALSE(UserIdle::milliseconds(nullptr));
}

} // namespace
