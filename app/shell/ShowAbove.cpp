#include "shell/ShowAbove.h"

#include "platform/DisplayPlatform.h"
#include "platform/X11Keys.h"

#include <QCoreApplication>
#include <QTimer>
#include <QWidget>

#include <xcb/xcb.h>

namespace {

// How long the server's answer to the touch is waited for before the window is shown anyway.
constexpr int touchPatience = 1000;

} // namespace

void ShowAbove::show(QWidget* window) {
    xcb_connection_t* c = DisplayPlatform::onXWayland() ? X11Keys::connection() : nullptr;
    if (!c) {
        window->setAttribute(Qt::WA_ShowWithoutActivating);
        window->show();
        window->raise();
        return;
    }
    new ShowAbove(window);
}

ShowAbove::ShowAbove(QWidget* window) : QObject(window), m_window(window), m_id(quint32(window->winId())) {
    xcb_connection_t* c = X11Keys::connection();
    // Once closed it hands the keyboard on to the window that had it, never to a window of the
    // application's group (the settings window), as the card and the menu do.
    X11Keys::leaveGroup(c, m_id);
    X11Keys::setTakesKeyboard(c, m_id, false);
    QCoreApplication::instance()->installNativeEventFilter(this);
    // The toolkit takes its user time from the newest event it has read: the touch's answer.
    m_touched = X11Keys::touch(c, m_id);
    QTimer::singleShot(touchPatience, this, &ShowAbove::showNow);
}

ShowAbove::~ShowAbove() {
    QCoreApplication::instance()->removeNativeEventFilter(this);
}

bool ShowAbove::nativeEventFilter(const QByteArray& type, void* message, qintptr*) {
    if (type != "xcb_generic_event_t") return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    switch (event->response_type & 0x7f) {
    case XCB_PROPERTY_NOTIFY: {
        const auto* change = static_cast<const xcb_property_notify_event_t*>(message);
        // Shown after the toolkit has read the event, so its time is the one the map carries.
        if (change->window == m_id && change->atom == m_touched && !m_shown)
            QMetaObject::invokeMethod(this, &ShowAbove::showNow, Qt::QueuedConnection);
        break;
    }
    case XCB_MAP_NOTIFY:
        if (static_cast<const xcb_map_notify_event_t*>(message)->window == m_id)
            QMetaObject::invokeMethod(this, &ShowAbove::letKeysIn, Qt::QueuedConnection);
        break;
    default:
        break;
    }
    return false;
}

void ShowAbove::showNow() {
    if (m_shown) return;
    m_shown = true;
    m_window->show();
    m_window->raise();
}

void ShowAbove::letKeysIn() {
    X11Keys::setTakesKeyboard(X11Keys::connection(), m_id, true);
    deleteLater();
}
