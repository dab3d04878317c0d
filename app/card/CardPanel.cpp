#include "card/CardPanel.h"

#include "card/CardModel.h"
#include "card/CardView.h"
#include "card/KeyCatcher.h"
#include "platform/DisplayPlatform.h"
#include "platform/X11Keys.h"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>

#include <xcb/shape.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

namespace {

bool viewable(xcb_connection_t* c, xcb_window_t window) {
    xcb_get_window_attributes_reply_t* reply =
        xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window), nullptr);
    const bool shown = reply && reply->map_state == XCB_MAP_STATE_VIEWABLE;
    free(reply);
    return shown;
}

// A message to the window manager about a mapped window: make it active (as a pager asks, source 2,
// which no rule against focus stealing holds back).
void tellWindowManager(xcb_connection_t* c, xcb_window_t window, const char* message, std::array<uint32_t, 5> data) {
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = X11Keys::atom(c, message);
    std::copy(data.begin(), data.end(), event.data.data32);
    xcb_send_event(c, 0, X11Keys::rootWindow(c), XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&event));
    xcb_flush(c);
}

} // namespace

CardPanel::CardPanel(CardModel& model, bool composited, Clock& clock, Scheduler& scheduler, QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint), m_model(model),
      m_composited(composited), m_pointerKnown(!DisplayPlatform::onXWayland()) {
    setAttribute(Qt::WA_ShowWithoutActivating);
    // The toolkit shows help only in the active window, and the card is not one until it is clicked:
    // its parts' help shows at the resting pointer all the same, and the keyboard stays where it is.
    setAttribute(Qt::WA_AlwaysShowToolTips);
    setAttribute(Qt::WA_TranslucentBackground, composited);
    setWindowTitle(QStringLiteral("Shot card"));
    setAccessibleName(QStringLiteral("Shot card"));
    m_view = new CardView(model, this, clock, scheduler);
    m_view->setComposited(composited);
    m_view->setCrossingsTrusted(m_pointerKnown);
    setFixedSize(m_view->sizeHint());
    m_view->setGeometry(rect());
    // The view's key catcher behind the card takes Return, Escape and the digits once the panel
    // is the window that receives keys.
    m_keys = m_view->keyCatcher();
    setFocusProxy(m_keys);
    m_view->installEventFilter(this);
    for (QWidget* child : m_view->findChildren<QWidget*>())
        child->installEventFilter(this);
    connect(m_view, &CardView::outlineChanged, this, &CardPanel::updateShape);
    // Through XWayland the X Input extension tells which kind of pointer moves (its device-changed
    // events on a switch of the device behind the pointer).
    if (xcb_connection_t* c = X11Keys::connection(); c && !m_pointerKnown) {
        const char name[] = "XInputExtension";
        xcb_query_extension_reply_t* xinput =
            xcb_query_extension_reply(c, xcb_query_extension(c, sizeof name - 1, name), nullptr);
        if (xinput && xinput->present) m_xinput = xinput->major_opcode;
        free(xinput);
        if (m_xinput) QCoreApplication::instance()->installNativeEventFilter(this);
    }
}

CardPanel::~CardPanel() {
    if (m_xinput) QCoreApplication::instance()->removeNativeEventFilter(this);
}

bool CardPanel::nativeEventFilter(const QByteArray& type, void* message, qintptr*) {
    if (type != "xcb_generic_event_t") return false;
    const auto* event = static_cast<const xcb_ge_generic_event_t*>(message);
    // XInput 2's device-changed event (type 1) for a switch of the device behind the pointer
    // (reason 1), with the new device's classes after its 32 bytes and xcb's 4-byte full sequence.
    constexpr quint16 deviceChanged = 1, valuatorClass = 2;
    constexpr quint8 slaveSwitch = 1, absoluteMode = 1;
    if ((event->response_type & 0x7f) != XCB_GE_GENERIC || event->extension != m_xinput ||
        event->event_type != deviceChanged)
        return false;
    const auto* bytes = static_cast<const uchar*>(message);
    const auto word = [bytes](qsizetype at) {
        quint16 value;
        std::memcpy(&value, bytes + at, sizeof value);
        return value;
    };
    if (bytes[20] != slaveSwitch) return false;
    const qsizetype end = 36 + qsizetype(event->length) * 4;
    qsizetype at = 36;
    for (quint16 n = word(16); n > 0 && at + 4 <= end; --n) {
        const qsizetype length = qsizetype(word(at + 2)) * 4;
        if (length < 4) break;
        // The first axis (x) of a valuator class: relative for a mouse, absolute for a tablet.
        if (word(at) == valuatorClass && at + 44 <= end && word(at + 6) == 0)
            m_view->setPointerAbsolute(bytes[at + 40] == absoluteMode);
        at += length;
    }
    return false;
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

std::optional<QPoint> CardPanel::pointer() {
    if (DisplayPlatform::onXWayland()) return std::nullopt;
    return QCursor::pos();
}

std::optional<QRect> CardPanel::areaFor(std::optional<QPoint> pointer, const QList<Screen>& screens, int primary) {
    if (screens.isEmpty()) return std::nullopt;
    if (pointer)
        for (const Screen& screen : screens)
            if (screen.geometry.contains(*pointer)) return screen.available;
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
    m_returnTo.reset();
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
    const QRegion card = m_view->shape().translated(m_view->pos());
    if (!m_composited) {
        setMask(card);
        return;
    }
    clearMask();
    // The shadow's band around the card is drawn but takes no clicks: they go to the window below.
    xcb_connection_t* c = X11Keys::connection();
    if (!c || !testAttribute(Qt::WA_WState_Created)) return;
    const xcb_query_extension_reply_t* shape = xcb_get_extension_data(c, &xcb_shape_id);
    if (!shape || !shape->present) return;
    QList<xcb_rectangle_t> rectangles;
    for (const QRect& r : card)
        rectangles << xcb_rectangle_t{int16_t(r.x()), int16_t(r.y()), uint16_t(r.width()), uint16_t(r.height())};
    xcb_shape_rectangles(c, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_INPUT, XCB_CLIP_ORDERING_UNSORTED,
                         xcb_window_t(winId()), 0, 0, uint32_t(rectangles.size()), rectangles.constData());
    xcb_flush(c);
}

void CardPanel::release() {
    if (isVisible()) return;
    m_view->release();
    if (testAttribute(Qt::WA_WState_Created)) destroy();
}

void CardPanel::setWindowManagerStates() {
    xcb_connection_t* c = X11Keys::connection();
    if (!c) return;
    const auto atom = [c](const char* name) { return X11Keys::atom(c, name); };
    const xcb_window_t window = xcb_window_t(winId());
    // Read by the window manager when the window is mapped: on all workspaces, and sticky; no entry
    // in the taskbar, the pager or the window switcher (Alt+Tab): KWin keeps the switcher apart and
    // reads it from its own state, where GNOME and openbox leave out a window without a taskbar
    // entry. The toolkit adds its own states to the ones set here.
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
    for (const char* name : {"_NET_WM_STATE_STICKY", "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER",
                             "_KDE_NET_WM_STATE_SKIP_SWITCHER"}) {
        const xcb_atom_t wanted = atom(name);
        if (!present.contains(wanted))
            xcb_change_property(c, XCB_PROP_MODE_APPEND, window, state, XCB_ATOM_ATOM, 32, 1, &wanted);
    }
    // A normal window first, before the toolkit's utility type: a window manager may hide the
    // utility windows of an application while another of its windows is open and not active (KWin
    // does), and the card is to stay in sight above the window in front. KWin through XWayland is the
    // exception: there the card has a group of its own (below), KWin keeps such a utility window in
    // sight, and it never hands a utility window the keyboard when another window closes. There the
    // card stays a utility window, which needs not step aside while another window closes.
    m_passedOverOnClose = !m_pointerKnown && X11Keys::windowManagerName(c) == QLatin1String("KWin");
    const xcb_atom_t type = atom("_NET_WM_WINDOW_TYPE");
    const xcb_atom_t first = atom(m_passedOverOnClose ? "_NET_WM_WINDOW_TYPE_UTILITY" : "_NET_WM_WINDOW_TYPE_NORMAL");
    xcb_get_property_reply_t* types =
        xcb_get_property_reply(c, xcb_get_property(c, 0, window, type, XCB_ATOM_ATOM, 0, 64), nullptr);
    QList<xcb_atom_t> typeList{first};
    if (types && types->format == 32) {
        const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(types));
        for (const xcb_atom_t a : QList<xcb_atom_t>(atoms, atoms + xcb_get_property_value_length(types) / 4))
            if (a != first) typeList << a;
    }
    free(types);
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, type, XCB_ATOM_ATOM, 32, uint32_t(typeList.size()),
                        typeList.constData());
    // Through XWayland the card gives the keyboard back by leaving the screen, and the window manager
    // then picks the window that gets it: out of the application's group, never its settings window.
    if (!m_pointerKnown) X11Keys::leaveGroup(c, window);
    xcb_flush(c);
}

void CardPanel::showEvent(QShowEvent* event) {
    // Before the window is mapped (the window manager forgets them when the card is hidden).
    setWindowManagerStates();
    // The card comes up without the keys: whoever has them now is who gets them back.
    m_keyboardBefore = 0;
    rememberKeyboardHolder();
    QWidget::showEvent(event);
    updateShape();
    // The pointer may already rest where the card comes up. Through XWayland the position an X
    // client reads is where the pointer last was over an X window: there the card is not held
    // until the pointer moves over it, also when it comes back in a new window, and a report of the
    // pointer at that place (as when another window of ours was under it) is no move.
    if (m_pointerKnown) {
        const bool over = m_view->over(m_view->mapFromGlobal(QCursor::pos()));
        if (over != m_model.hovering) m_model.change([over](CardModel& m) { m.hovering = over; });
    } else {
        m_view->forgetPointer(QPointF(QCursor::pos()));
    }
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
    // A click makes the card the window that receives keys (the window manager may have made it so
    // already); the window that had them is kept, to give them back when the card stops choosing.
    rememberKeyboardHolder();
    activateWindow();
    m_keys->setFocus(Qt::MouseFocusReason);
}

quint32 CardPanel::keyboardHolder() {
    xcb_connection_t* c = X11Keys::connection();
    if (!c) return 0;
    if (const std::optional<xcb_window_t> active = X11Keys::activeWindow(c)) return *active;
    xcb_get_input_focus_reply_t* focus = xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr);
    xcb_window_t window = focus ? focus->focus : XCB_NONE;
    free(focus);
    if (window == XCB_INPUT_FOCUS_POINTER_ROOT || window == X11Keys::rootWindow(c)) window = XCB_NONE;
    return window;
}

void CardPanel::rememberKeyboardHolder() {
    // Through XWayland no X request names the window that had the keys: nothing to remember.
    if (!m_pointerKnown) return;
    // No window at all is what a window manager names in the middle of handing the keys over on
    // the click (openbox does): not who had them.
    if (const quint32 holder = keyboardHolder(); holder && holder != quint32(winId())) m_keyboardBefore = holder;
}

void CardPanel::giveBackKeyboard() {
    const xcb_window_t before = m_keyboardBefore;
    xcb_connection_t* c = X11Keys::connection();
    // Only while the card has the keys (as its own focus events tell, also through XWayland, where
    // the active-window property goes stale): a person who went on to another window keeps it.
    if (!c || !isVisible() || !isActiveWindow()) return;
    // Through XWayland the active window an X client reads goes stale while a Wayland window is
    // active (it still names the X window that was active last): only on X11 is it who had the keys.
    const bool onX11 = m_pointerKnown;
    if (onX11 && before && viewable(c, before)) {
        // The X server moves the keyboard at once, ahead of every key it delivers after this request,
        // however long the window manager takes; the window manager is asked too, to make that
        // window its active one again.
        xcb_set_input_focus(c, XCB_INPUT_FOCUS_POINTER_ROOT, before, XCB_CURRENT_TIME);
        if (X11Keys::activeWindow(c))
            tellWindowManager(c, before, "_NET_ACTIVE_WINDOW", {2, XCB_CURRENT_TIME, uint32_t(winId()), 0, 0});
        xcb_flush(c);
        return;
    }
    // Through XWayland, where the keys may have come from a Wayland window that no X request can
    // name, or when that window is gone: the card's window leaves the screen, and the window manager
    // gives the keyboard to the window that had it before the click. At once, inside the key or the
    // click that got here: every key that still reaches the card's window is lost to the person.
    hide();
    // The card comes back once that handling is over: the toolkit's window that handles it must
    // outlive it.
    m_renewPending = true;
    QMetaObject::invokeMethod(this, &CardPanel::renewWindow, Qt::QueuedConnection);
}

void CardPanel::renewWindow() {
    if (!std::exchange(m_renewPending, false)) return;
    // A card shown again meanwhile (a newer shot came) is in the window the window manager let go
    // of: it leaves the screen again, to come back in a new one.
    if (isVisible()) hide();
    // The card comes back in a new window, not the same one mapped again: a window manager drops
    // the states of a window it lets go of, and may do so after a quick map has set them again (the
    // card would come back under the window in front, with a taskbar entry, announced as ready).
    // A new window is one it has never seen: it reads the states set before the map.
    destroy();
    // A card on its way out stays out.
    if (!m_model.visible) return;
    // Where the new window stays, whatever passing place the toolkit hears of while it is framed.
    m_returnTo = pos();
    show();
}

void CardPanel::stepAside() {
    if (!isVisible()) return;
    m_aside = true;
    m_returnTo = pos();
    hide();
    // A new window when it comes back: one the window manager has never made active, with the states
    // set before its map (a window mapped again may lose them).
    destroy();
}

void CardPanel::moveEvent(QMoveEvent* event) {
    QWidget::moveEvent(event);
    // The window made again may hear of a passing place of its own, from before the window manager
    // framed it (the toolkit asks where it is while it is being framed), while it stays where it was:
    // the toolkit is told the card's place again, once.
    if (!m_returnTo || !isVisible() || pos() == *m_returnTo) return;
    const QPoint place = *m_returnTo;
    m_returnTo.reset();
    QMetaObject::invokeMethod(this, [this, place] { move(place); }, Qt::QueuedConnection);
}

void CardPanel::stepBack() {
    if (!m_aside) return;
    m_aside = false;
    if (m_model.visible) show();
}
