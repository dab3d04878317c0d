#include "card/CardPanel.h"

#include "card/CardModel.h"
#include "card/CardView.h"
#include "card/KeyCatcher.h"
#include "platform/X11Keys.h"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstring>

CardPanel::CardPanel(CardModel& model, bool composited, Clock& clock, Scheduler& scheduler, QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint), m_model(model),
      m_composited(composited) {
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_TranslucentBackground, composited);
    setWindowTitle(QStringLiteral("Shot card"));
    setAccessibleName(QStringLiteral("Shot card"));
    m_view = new CardView(model, this, clock, scheduler);
    m_view->setComposited(composited);
    setFixedSize(m_view->sizeHint());
    m_view->setGeometry(rect());
    // The view's key catcher behind the card takes Return, Escape and the digits once the panel
    // is the window that receives keys.
    m_keys = m_view->keyCatcher();
    setFocusProxy(m_keys);
    m_view->installEventFilter(this);
    for (QWidget* child : m_view->findChildren<QWidget*>())
        child->installEventFilter(this);
    if (!composited) connect(m_view, &CardView::outlineChanged, this, &CardPanel::updateShape);
}

bool CardPanel::compositorRunning() {
    xcb_connection_t* connection = X11Keys::connection();
    if (!connection) return true;
    int screen = 0;
    if (const QByteArray display = qgetenv("DISPLAY"); display.contains('.'))
        screen = display.mid(display.lastIndexOf('.') + 1).toInt();
    const QByteArray name = "_NET_WM_CM_S" + QByteArray::number(screen);
    xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 1, uint16_t(name.size()), name.constData()), nullptr);
    if (!atom) return false;
    const xcb_atom_t selection = atom->atom;
    free(atom);
    if (selection == XCB_ATOM_NONE) return false;
    xcb_get_selection_owner_reply_t* owner =
        xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, selection), nullptr);
    const bool running = owner && owner->owner != XCB_NONE;
    free(owner);
    return running;
}

std::optional<QRect> CardPanel::areaFor(QPoint pointer, const QList<Screen>& screens, int primary) {
    if (screens.isEmpty()) return std::nullopt;
    for (const Screen& screen : screens)
        if (screen.geometry.contains(pointer)) return screen.available;
    if (primary >= 0 && primary < screens.size()) return screens[primary].available;
    return screens.first().available;
}

QPoint CardPanel::origin(const QRect& available, QSize panel, HUDCorner corner) {
    const bool right = corner == HUDCorner::bottomRight || corner == HUDCorner::topRight;
    const bool bottom = corner == HUDCorner::bottomRight || corner == HUDCorner::bottomLeft;
    const int x = right ? available.x() + available.width() - panel.width() - margin : available.x() + margin;
    const int y =
        bottom ? available.y() + available.height() - panel.height() - margin : available.y() + margin;
    return {x, y};
}

void CardPanel::place(const QRect& available, HUDCorner corner) {
    const QMargins shadow = m_view->shadowMargins();
    move(origin(available, size, corner) - QPoint(shadow.left(), shadow.top()));
}

QRect CardPanel::areaOnScreen() const {
    const QMargins shadow = m_view->shadowMargins();
    return QRect(pos() + QPoint(shadow.left(), shadow.top()), size);
}

QList<CardPanel::Screen> CardPanel::screens(int* primary) {
    QList<Screen> out;
    const QList<QScreen*> all = QGuiApplication::screens();
    *primary = int(all.indexOf(QGuiApplication::primaryScreen()));
    for (QScreen* screen : all)
        out << Screen{screen->geometry(), screen->availableGeometry()};
    return out;
}

void CardPanel::updateShape() {
    if (m_composited) {
        clearMask();
        return;
    }
    setMask(m_view->shape().translated(m_view->pos()));
}

void CardPanel::release() {
    if (isVisible()) return;
    m_view->release();
    if (testAttribute(Qt::WA_WState_Created)) destroy();
}

void CardPanel::setWindowManagerStates() {
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* c =
        x11 && QGuiApplication::platformName() == QLatin1String("xcb") ? x11->connection() : nullptr;
    if (!c) return;
    const auto atom = [c](const char* name) {
        xcb_intern_atom_reply_t* reply =
            xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name), nullptr);
        const xcb_atom_t found = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        free(reply);
        return found;
    };
    const xcb_window_t window = xcb_window_t(winId());
    // Read by the window manager when the window is mapped: on all workspaces, and sticky; no entry
    // in the taskbar or the pager. The toolkit adds its own states to the ones set here.
    const uint32_t everywhere = 0xFFFFFFFF;
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, atom("_NET_WM_DESKTOP"), XCB_ATOM_CARDINAL, 32, 1,
                        &everywhere);
    const xcb_atom_t state = atom("_NET_WM_STATE");
    xcb_get_property_reply_t* now =
        xcb_get_property_reply(c, xcb_get_property(c, 0, window, state, XCB_ATOM_ATOM, 0, 64), nullptr);
    QList<xcb_atom_t> present;
    if (now && now->format == 32) {
        const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(now));
        present = QList<xcb_atom_t>(atoms, atoms + xcb_get_property_value_length(now) / 4);
    }
    free(now);
    for (const char* name : {"_NET_WM_STATE_STICKY", "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER"}) {
        const xcb_atom_t wanted = atom(name);
        if (!present.contains(wanted))
            xcb_change_property(c, XCB_PROP_MODE_APPEND, window, state, XCB_ATOM_ATOM, 32, 1, &wanted);
    }
    // A normal window first, before the toolkit's utility type: a window manager may hide the
    // utility windows of an application while another of its windows is open and not active (KWin
    // does), and the card is to stay in sight above the window in front.
    const xcb_atom_t type = atom("_NET_WM_WINDOW_TYPE");
    const xcb_atom_t normal = atom("_NET_WM_WINDOW_TYPE_NORMAL");
    xcb_get_property_reply_t* types =
        xcb_get_property_reply(c, xcb_get_property(c, 0, window, type, XCB_ATOM_ATOM, 0, 64), nullptr);
    QList<xcb_atom_t> typeList{normal};
    if (types && types->format == 32) {
        const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(types));
        for (const xcb_atom_t a : QList<xcb_atom_t>(atoms, atoms + xcb_get_property_value_length(types) / 4))
            if (a != normal) typeList << a;
    }
    free(types);
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, type, XCB_ATOM_ATOM, 32, uint32_t(typeList.size()),
                        typeList.constData());
    xcb_flush(c);
}

void CardPanel::showEvent(QShowEvent* event) {
    // Before the window is mapped (the window manager forgets them when the card is hidden).
    setWindowManagerStates();
    QWidget::showEvent(event);
    updateShape();
    // The pointer may already rest where the card comes up.
    const bool over = m_view->over(m_view->mapFromGlobal(QCursor::pos()));
    if (over != m_model.hovering) m_model.change([over](CardModel& m) { m.hovering = over; });
}

bool CardPanel::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseButtonPress) takeFocus();
    if (event->type() == QEvent::ChildAdded) {
        auto* child = static_cast<QChildEvent*>(event)->child();
        if (child->isWidgetType()) child->installEventFilter(this);
    }
    return QWidget::eventFilter(watched, event);
}

void CardPanel::takeFocus() {
    // A click makes the card the window that receives keys.
    activateWindow();
    m_keys->setFocus(Qt::MouseFocusReason);
}
