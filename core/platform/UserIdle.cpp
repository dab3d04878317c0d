/*
 * Asks the X server's screen-saver extension for the idle time, giving nothing at the first step
 * that fails.
 */
#include "platform/UserIdle.h"

#include "platform/X11Keys.h"

#include <xcb/screensaver.h>
#include <xcb/xcb.h>

#include <cstdlib>

namespace UserIdle {

std::optional<qint64> milliseconds() {
    return milliseconds(X11Keys::connection());
}

std::optional<qint64> milliseconds(xcb_connection_t* connection) {
    if (!connection || xcb_connection_has_error(connection)) return std::nullopt;
    // This reply belongs to the connection's cache and must not be freed, unlike the query's reply
    // below.
    const xcb_query_extension_reply_t* extension = xcb_get_extension_data(connection, &xcb_screensaver_id);
    if (!extension || !extension->present) return std::nullopt;
    const xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
    if (!screens.rem) return std::nullopt;
    // Waits for the server's answer; null means an error or a lost connection.
    xcb_screensaver_query_info_reply_t* reply = xcb_screensaver_query_info_reply(
        connection, xcb_screensaver_query_info(connection, screens.data->root), nullptr);
    if (!reply) return std::nullopt;
    const qint64 idle = reply->ms_since_user_input;
    std::free(reply);
    return idle;
}

} // namespace UserIdle
