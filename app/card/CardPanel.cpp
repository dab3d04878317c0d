#include "card/CardPanel.h"

#include "card/CardModel.h"
#include "card/CardView.h"
#include "card/KeyCatcher.h"
#include "platform/X11Keys.h"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>

#include <xcb/xcb.h>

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

void CardPanel::showEvent(QShowEvent* event) {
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
