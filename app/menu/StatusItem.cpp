#include "menu/StatusItem.h"

#include "menu/MarkDropView.h"
#include "menu/NotifierItem.h"

#include "deck/Deck.h"
#include "deck/MenuBarMark.h"
#include "records/Branding.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <QSocketNotifier>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWindow>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

namespace {

// The name of the widget of Qt's own X11 tray icon. Its platform window takes the widget's name with
// "Window" appended, and Qt's X11 platform creates a window of that name with the tray's visual,
// asks the tray to embed it, and maps it once the tray has done so (XEmbed).
const QString trayWidgetName = QStringLiteral("QSystemTrayIconSys");

xcb_atom_t intern(xcb_connection_t* c, const QByteArray& name) {
    xcb_intern_atom_reply_t* reply =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(name.size()), name.constData()), nullptr);
    const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    free(reply);
    return atom;
}

// Gives the window its parent's background wherever nothing is drawn over it.
void showParentBackground(QWidget* view) {
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11) return;
    const uint32_t parentRelative = XCB_BACK_PIXMAP_PARENT_RELATIVE;
    xcb_change_window_attributes(x11->connection(), xcb_window_t(view->winId()), XCB_CW_BACK_PIXMAP,
                                 &parentRelative);
    xcb_flush(x11->connection());
}

const QString notifierWatcher = QStringLiteral("org.kde.StatusNotifierWatcher");

} // namespace

// The X system tray of the screen: who owns its selection, and the messages that announce a new
// owner ("MANAGER" on the root window) or the end of the present one, on a connection of our own.
struct StatusItem::TrayWatch {
    xcb_connection_t* connection = nullptr;
    xcb_window_t root = XCB_WINDOW_NONE;
    xcb_atom_t selection = XCB_ATOM_NONE;
    xcb_atom_t manager = XCB_ATOM_NONE;
    xcb_window_t owner = XCB_WINDOW_NONE;
    std::unique_ptr<QSocketNotifier> notifier;

    ~TrayWatch() {
        notifier.reset();
        if (connection) xcb_disconnect(connection);
    }

    bool open() {
        int screenNumber = 0;
        connection = xcb_connect(nullptr, &screenNumber);
        if (xcb_connection_has_error(connection)) return false;
        xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
        for (int i = 0; i < screenNumber && screens.rem; ++i)
            xcb_screen_next(&screens);
        if (!screens.rem) return false;
        root = screens.data->root;
        selection = intern(connection, "_NET_SYSTEM_TRAY_S" + QByteArray::number(screenNumber));
        manager = intern(connection, "MANAGER");
        const uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
        xcb_change_window_attributes(connection, root, XCB_CW_EVENT_MASK, &mask);
        follow(currentOwner());
        return true;
    }

    xcb_window_t currentOwner() {
        xcb_get_selection_owner_reply_t* reply = xcb_get_selection_owner_reply(
            connection, xcb_get_selection_owner(connection, selection), nullptr);
        const xcb_window_t window = reply ? reply->owner : xcb_window_t(XCB_WINDOW_NONE);
        free(reply);
        return window;
    }

    // Takes `window` as the owner and hears when it goes away.
    void follow(xcb_window_t window) {
        owner = window;
        if (owner != XCB_WINDOW_NONE) {
            const uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
            xcb_change_window_attributes(connection, owner, XCB_CW_EVENT_MASK, &mask);
            // An owner that went away before we listened: none.
            if (currentOwner() != owner) owner = XCB_WINDOW_NONE;
        }
        xcb_flush(connection);
    }
};

StatusItem::StatusItem(QObject* parent) : QObject(parent) {
    if (QGuiApplication::platformName() == QLatin1String("xcb")) {
        auto watch = std::make_unique<TrayWatch>();
        if (watch->open()) {
            m_watch = std::move(watch);
            m_watch->notifier = std::make_unique<QSocketNotifier>(
                xcb_get_file_descriptor(m_watch->connection), QSocketNotifier::Read);
            connect(m_watch->notifier.get(), &QSocketNotifier::activated, this, &StatusItem::trayEvents);
        }
    }
    m_rest = new QTimer(this);
    m_rest->setSingleShot(true);
    connect(m_rest, &QTimer::timeout, this, &StatusItem::askNotifierHost);
    // Where the item goes is known once the session bus has answered.
    place();
    watchNotifierHost();
}

StatusItem::~StatusItem() {
    delete m_view.data();
    delete m_icon.data();
}

MarkDropView* StatusItem::view() const {
    return m_view.data();
}

void StatusItem::setPaused(bool paused) {
    m_paused = paused;
    if (m_view) m_view->setPaused(paused);
    if (m_icon) {
        const bool dark = Deck::applicationLook() == Deck::Look::dark;
        m_icon->setIcon(MenuBarMark::image(22, paused, dark ? QColor(Qt::white) : QColor(0x1d, 0x1d, 0x1f), 2));
    }
}

void StatusItem::setDropHandler(std::function<bool(const QList<QUrl>&)> handler) {
    m_onDrop = std::move(handler);
    if (m_view) m_view->onDrop = m_onDrop;
}

void StatusItem::join() {
    delete m_icon.data();
    delete m_view.data();
    auto* view = new MarkDropView;
    m_view = view;
    view->onDrop = m_onDrop;
    view->setPaused(m_paused);
    connect(view, &MarkDropView::clicked, this, &StatusItem::activated);
    // Qt's X11 platform asks the tray it has looked up to embed the window as it makes it; asking
    // whether a tray is there has it look (a tray that came later is not known to it yet).
    QSystemTrayIcon::isSystemTrayAvailable();
    view->setObjectName(trayWidgetName); // before its platform window is made
    view->show();                        // mapped by Qt once the tray has embedded it
    // Where the tray's windows have no alpha channel, the window shows its parent's background,
    // which the mark is then drawn over.
    if (!MarkDropView::hasAlpha(view)) showParentBackground(view);
    setKind(Kind::embedded);
}

void StatusItem::leave() {
    delete m_view.data();
}

void StatusItem::place(bool onlyWithout) {
    const quint64 ask = ++m_asks;
    ++m_unanswered;
    // A StatusNotifierItem host's panel usually keeps an X system tray as a stand-in for older
    // programs: where its watcher is on the bus, the item is the notifier icon.
    NotifierItem::askHosts(this, [this, ask, onlyWithout](NotifierItem::Hosts hosts) {
        // The announcements that came meanwhile are asked about after this answer has been taken.
        if (--m_unanswered == 0 && m_askAgain) {
            m_askAgain = false;
            const qint64 since = m_lastAsked.isValid() ? m_lastAsked.elapsed() : hostQuestionRestMs;
            m_rest->start(int(qMax<qint64>(0, hostQuestionRestMs - since)));
        }
        if (ask != m_asks) return; // a later question answers for now
        if (onlyWithout && m_placed && m_kind != Kind::none) return;
        const bool tray = m_watch && m_watch->owner != XCB_WINDOW_NONE;
        if (tray && !hosts.watcher) {
            join();
            return;
        }
        settle(hosts.host);
    });
}

void StatusItem::settle(bool host) {
    delete m_view.data();
    if (!host) {
        delete m_icon.data();
        setKind(Kind::none);
        return;
    }
    showNotifier();
}

void StatusItem::showNotifier() {
    if (!m_icon) {
        m_icon = new NotifierItem(this);
        m_icon->setToolTip(Branding::productName);
        // The menu opens where the host says the click was.
        connect(m_icon, &NotifierItem::activated, this, &StatusItem::activated);
        setPaused(m_paused);
    }
    setKind(Kind::notifier);
}

void StatusItem::watchNotifierHost() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return;
    // A panel that starts later (the desktop's panel after the programs started at login) brings
    // the watcher onto the bus, and its host registers there.
    auto* watch = new QDBusServiceWatcher(notifierWatcher, bus, QDBusServiceWatcher::WatchForRegistration, this);
    connect(watch, &QDBusServiceWatcher::serviceRegistered, this, &StatusItem::askNotifierHost);
    // The host may register after its watcher came (from whichever connection owns the name then).
    bus.connect(QString(), QStringLiteral("/StatusNotifierWatcher"), notifierWatcher,
                QStringLiteral("StatusNotifierHostRegistered"), this, SLOT(askNotifierHost()));
}

void StatusItem::askNotifierHost() {
    if (m_placed && m_kind != Kind::none) return;
    if (m_unanswered > 0 || m_rest->isActive()) {
        m_askAgain = true;
        return;
    }
    m_askAgain = false;
    m_lastAsked.start();
    place(true);
}

void StatusItem::setKind(Kind kind) {
    if (m_kind == kind && m_placed) return;
    m_placed = true;
    m_kind = kind;
    Q_EMIT kindChanged(kind);
}

void StatusItem::trayEvents() {
    TrayWatch& watch = *m_watch;
    bool joinNow = false;
    bool gone = false;
    while (xcb_generic_event_t* event = xcb_poll_for_event(watch.connection)) {
        const uint8_t type = event->response_type & 0x7f;
        if (type == XCB_CLIENT_MESSAGE) {
            auto* message = reinterpret_cast<xcb_client_message_event_t*>(event);
            if (message->type == watch.manager && message->format == 32 &&
                message->data.data32[1] == watch.selection) {
                watch.follow(message->data.data32[2]);
                joinNow = watch.owner != XCB_WINDOW_NONE;
                gone = false;
            }
        } else if (type == XCB_DESTROY_NOTIFY) {
            auto* destroyed = reinterpret_cast<xcb_destroy_notify_event_t*>(event);
            if (destroyed->window == watch.owner && watch.owner != XCB_WINDOW_NONE) {
                watch.owner = XCB_WINDOW_NONE;
                gone = true;
                joinNow = false;
            }
        }
        free(event);
    }
    if (xcb_connection_has_error(watch.connection)) {
        m_watch->notifier->setEnabled(false);
        return;
    }
    if (joinNow) {
        // A new X system tray is joined unless a StatusNotifierItem watcher is on the bus, whose
        // host then shows the item (or nothing does, as before the tray came).
        place();
    } else if (gone) {
        // Qt's own idea of the tray lags behind the owner's end: the window leaves at once, and
        // the item goes to a StatusNotifierItem host if one runs, else nowhere.
        leave();
        place();
    }
}
