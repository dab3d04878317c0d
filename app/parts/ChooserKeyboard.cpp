/*
 * Waits for the window manager to list a window that is transient for the host, then asks it once
 * to make that window active. A native event filter watches for changes of the client list on the
 * root window; each change queues look(), which reads the list and sends the request. After the
 * first request m_handed stops further work, though the filter stays installed until the object is
 * deleted.
 */
#include "parts/ChooserKeyboard.h"

#include "platform/X11Keys.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QWidget>

#include <xcb/xcb.h>

#include <cstdlib>

namespace {

// The window `window` is transient for (WM_TRANSIENT_FOR), 0 when none.
quint32 transientFor(xcb_connection_t* c, quint32 window) {
    xcb_get_property_reply_t* reply = xcb_get_property_reply(
        c, xcb_get_property(c, 0, window, XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW, 0, 1), nullptr);
    // Stays 0 when the window is already gone (no reply) or the property is missing or not made of
    // 32-bit items.
    quint32 parent = 0;
    if (reply && reply->format == 32 && xcb_get_property_value_length(reply) >= 4)
        parent = *static_cast<const quint32*>(xcb_get_property_value(reply));
    std::free(reply);
    return parent;
}

} // namespace

// The watch has no parent, so whoever calls this must delete it. winId() creates the host's native
// window if it has none yet.
ChooserKeyboard* ChooserKeyboard::watch(QWidget* host) {
    if (!host || QGuiApplication::platformName() != QLatin1String("xcb")) return nullptr;
    xcb_connection_t* c = X11Keys::connection();
    if (!c || !X11Keys::rootWindow(c)) return nullptr;
    return new ChooserKeyboard(c, quint32(host->winId()));
}

ChooserKeyboard::ChooserKeyboard(xcb_connection_t* connection, quint32 host)
    : m_connection(connection), m_host(host), m_root(X11Keys::rootWindow(connection)),
      m_clients(X11Keys::atom(connection, "_NET_CLIENT_LIST")) {
    // The list's changes are heard on the root: added to what the toolkit listens for there, never
    // in place of it.
    xcb_get_window_attributes_reply_t* now =
        xcb_get_window_attributes_reply(m_connection, xcb_get_window_attributes(m_connection, m_root), nullptr);
    if (now && !(now->your_event_mask & XCB_EVENT_MASK_PROPERTY_CHANGE)) {
        // Setting an event mask replaces this client's whole mask on that window, so the present
        // bits are sent along; the new bit alone would cut off the toolkit's other root events.
        const uint32_t mask = now->your_event_mask | XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_change_window_attributes(m_connection, m_root, XCB_CW_EVENT_MASK, &mask);
        xcb_flush(m_connection);
    }
    std::free(now);
    QCoreApplication::instance()->installNativeEventFilter(this);
}

ChooserKeyboard::~ChooserKeyboard() {
    QCoreApplication::instance()->removeNativeEventFilter(this);
}

bool ChooserKeyboard::nativeEventFilter(const QByteArray& type, void* message, qintptr*) {
    if (m_handed || !m_clients || type != "xcb_generic_event_t") return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    // The top bit only marks events sent by another client, so it is masked off before the type is
    // compared.
    if ((event->response_type & 0x7f) != XCB_PROPERTY_NOTIFY) return false;
    const auto* change = static_cast<const xcb_property_notify_event_t*>(message);
    if (change->window == m_root && change->atom == m_clients) {
        const quint32 time = change->time;
        // look() waits for server replies, so it runs from the event loop rather than inside event
        // dispatch. The queued call is dropped if this object is deleted first.
        QMetaObject::invokeMethod(this, [this, time] { look(time); }, Qt::QueuedConnection);
    }
    return false;
}

void ChooserKeyboard::look(quint32 time) {
    // Two list changes can queue two looks before the first one runs; the second ends here.
    if (m_handed) return;
    xcb_get_property_reply_t* list = xcb_get_property_reply(
        m_connection, xcb_get_property(m_connection, 0, m_root, m_clients, XCB_ATOM_WINDOW, 0, 4096), nullptr);
    if (!list) return;
    // The length is in bytes: 12 bytes are 3 windows, walked below as 2, 1, 0.
    const int count = list->format == 32 ? xcb_get_property_value_length(list) / 4 : 0;
    const auto* windows = static_cast<const quint32*>(xcb_get_property_value(list));
    // The newest windows come last.
    for (int i = count - 1; i >= 0 && !m_handed; --i) {
        if (windows[i] == m_host || transientFor(m_connection, windows[i]) != m_host) continue;
        xcb_client_message_event_t activate{};
        activate.response_type = XCB_CLIENT_MESSAGE;
        activate.format = 32;
        activate.window = windows[i];
        activate.type = X11Keys::atom(m_connection, "_NET_ACTIVE_WINDOW");
        // From an application, at the time of the listing, our window the one active until now.
        activate.data.data32[0] = 1;
        activate.data.data32[1] = time;
        activate.data.data32[2] = m_host;
        xcb_send_event(m_connection, 0, m_root,
                       XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char*>(&activate));
        // The message has no reply to wait for, so the flush is what makes sure it leaves the
        // buffer now.
        xcb_flush(m_connection);
        m_handed = true;
    }
    std::free(list);
}
