#include "shell/ActWindow.h"

#include "platform/X11Keys.h"

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <xcb/xcb.h>

namespace ActWindow {

namespace {

// Waits for the property change on one window, then shows it. Ends itself.
class TimeWait : public QObject, private QAbstractNativeEventFilter {
public:
    TimeWait(QWidget* window, quint32 atom) : m_window(window), m_id(quint32(window->winId())), m_atom(atom) {
        QCoreApplication::instance()->installNativeEventFilter(this);
        // Should the server never say, the window still comes.
        QTimer::singleShot(2000, this, [this] { done(); });
    }
    ~TimeWait() override { QCoreApplication::instance()->removeNativeEventFilter(this); }

private:
    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
        if (type != "xcb_generic_event_t") return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        if ((event->response_type & 0x7f) != XCB_PROPERTY_NOTIFY) return false;
        const auto* change = static_cast<const xcb_property_notify_event_t*>(message);
        // The toolkit takes the event's time once this filter lets it through: the window shows after.
        if (change->window == m_id && change->atom == m_atom)
            QMetaObject::invokeMethod(this, &TimeWait::done, Qt::QueuedConnection);
        return false;
    }

    void done() {
        if (m_shown) return;
        m_shown = true;
        if (m_window) {
            m_window->show();
            m_window->raise();
        }
        deleteLater();
    }

    QPointer<QWidget> m_window;
    quint32 m_id;
    quint32 m_atom;
    bool m_shown = false;
};

} // namespace

void show(QWidget* window) {
    if (!window) return;
    xcb_connection_t* c = QGuiApplication::platformName() == QLatin1String("xcb") ? X11Keys::connection() : nullptr;
    const quint32 atom = c ? X11Keys::atom(c, "_VANTREL_ACT_TIME") : 0;
    if (!atom) {
        window->show();
        window->raise();
        return;
    }
    new TimeWait(window, atom); // ends itself once the window shows
    // An empty append changes nothing but is still a change: the server sends its time with it.
    xcb_change_property(c, XCB_PROP_MODE_APPEND, quint32(window->winId()), atom, XCB_ATOM_CARDINAL, 32, 0, nullptr);
    xcb_flush(c);
}

} // namespace ActWindow
