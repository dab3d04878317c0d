/*
 * Shows a content widget in a frameless popup placed beside an anchor, and closes it on a press
 * outside. The constructor does it all: it sizes, places and shows the panel, which deletes itself
 * once closed. With a compositor the window carries a transparent margin for a painted shadow;
 * without one it shrinks to the content. A press on the anchor is kept briefly in a file-wide
 * pointer, which closedByPressOn() reads.
 */
#include "deck/SquarePopup.h"

#include "deck/Deck.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QTimer>

#include <xcb/xcb.h>

namespace {

// Shared by all popups and kept only until the event loop runs the zero timer set in
// mousePressEvent().
QPointer<const QWidget> g_pressedAnchor;

// Translucent windows need a compositor on X11; elsewhere (the offscreen platform) they work.
bool compositing() {
    if (QGuiApplication::platformName() != QLatin1String("xcb")) return true;
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11 || !x11->connection()) return false;
    xcb_connection_t* c = x11->connection();
    const QByteArray name = "_NET_WM_CM_S" + QByteArray::number(0);
    auto* atomReply =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, uint16_t(name.size()), name.constData()), nullptr);
    if (!atomReply) return false;
    const xcb_atom_t atom = atomReply->atom;
    free(atomReply);
    if (atom == XCB_ATOM_NONE) return false;
    auto* owner = xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, atom), nullptr);
    const bool running = owner && owner->owner != XCB_NONE;
    free(owner);
    return running;
}

} // namespace

QPoint SquarePopup::place(const QRect& anchor, const QRect& visible, const QSize& size) {
    int x = qMax(anchor.left(), visible.left());
    x = qMin(x, visible.left() + visible.width() - size.width());
    // Top plus height, as QRect::bottom() is one less. For a panel 200 high and a visible bottom
    // of 1000, an anchor ending at 700 puts it below at 704; one spanning 880 to 904 would need
    // 1104, so it goes above at 880 - 4 - 200 = 676.
    const int anchorBottom = anchor.top() + anchor.height();
    const int visibleBottom = visible.top() + visible.height();
    const int y =
        anchorBottom + size.height() <= visibleBottom ? anchorBottom + 4 : anchor.top() - 4 - size.height();
    return QPoint(x, y);
}

bool SquarePopup::closedByPressOn(const QWidget* anchor) {
    // The null check matters: with no press remembered, a null anchor would compare equal.
    return anchor && g_pressedAnchor == anchor;
}

SquarePopup::SquarePopup(QWidget* anchor, QWidget* content, const QSize& size)
    : QWidget(anchor, Qt::Popup | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint), m_anchor(anchor),
      m_content(content), m_margin(compositing() ? margin : 0) {
    setAttribute(Qt::WA_DeleteOnClose);
    if (m_margin) setAttribute(Qt::WA_TranslucentBackground);
    content->setParent(this);
    // Without a transparent margin the panel is the content alone, at the same place on screen.
    const QSize outer = m_margin ? size : size - QSize(2 * margin, 2 * margin);
    content->setGeometry(m_margin, m_margin, outer.width() - 2 * m_margin, outer.height() - 2 * m_margin);
    resize(outer);
    const QRect anchorRect(anchor->mapToGlobal(QPoint(0, 0)), anchor->size());
    QScreen* screen = anchor->screen();
    const QRect visible = screen ? screen->availableGeometry() : anchorRect;
    const QPoint at = place(anchorRect, visible, size);
    // The offset is 0 with the margin and the full margin without it, so the content lands on the
    // same point either way.
    move(at + QPoint(margin - m_margin, margin - m_margin));
    show();
    activateWindow();
}

void SquarePopup::paintEvent(QPaintEvent*) {
    if (!m_margin) return;
    // The shadow: black at 18 %, 1 point down, softened over 3 points.
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const QRectF list = QRectF(m_content->geometry()).translated(0, 1);
    for (int i = 3; i >= 1; --i) {
        // Each layer has alpha int(15.3) = 15. They reach 1.5, 1 and 0.5 points out, so they
        // overlap near the panel and thin to one layer at the rim.
        painter.setBrush(QColor(0, 0, 0, int(0.18 * 255 / 3)));
        painter.drawRoundedRect(list.adjusted(-i * 0.5, -i * 0.5, i * 0.5, i * 0.5), 6 + i * 0.5,
                                6 + i * 0.5);
    }
}

void SquarePopup::mousePressEvent(QMouseEvent* event) {
    // An open popup also receives presses outside itself, with positions beyond rect().
    if (rect().contains(event->position().toPoint())) {
        QWidget::mousePressEvent(event);
        return;
    }
    // A press outside closes the panel. One on the anchor itself is remembered, so that the press
    // passed on to the anchor does not open the panel again.
    if (m_anchor) {
        const QPoint inAnchor = m_anchor->mapFromGlobal(event->globalPosition().toPoint());
        if (m_anchor->rect().contains(inAnchor)) {
            // Set before close(), whose hide event emits closed(), so that handlers of the signal
            // can already ask closedByPressOn().
            g_pressedAnchor = m_anchor.data();
            QTimer::singleShot(0, qApp, [] { g_pressedAnchor = nullptr; });
        }
    }
    close();
}

void SquarePopup::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    Q_EMIT closed();
}
