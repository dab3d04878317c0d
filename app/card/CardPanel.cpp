#include "card/CardPanel.h"

#include "card/CardModel.h"
#include "card/CardView.h"
#include "card/KeyCatcher.h"
#include "deck/Deck.h"
#include "platform/X11Keys.h"

#include <QBitmap>
#include <QCursor>
#include <QGuiApplication>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QTimer>

#include <xcb/xcb.h>

namespace {

// The card's corner radius, for the shape used when the view draws nothing opaque.
constexpr qreal cornerRadius = 14;

} // namespace

CardPanel::CardPanel(CardModel& model, bool composited, QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint), m_model(model),
      m_composited(composited) {
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_TranslucentBackground, composited);
    setAttribute(Qt::WA_NoSystemBackground, composited);
    setWindowTitle(QStringLiteral("Shot card"));
    setAccessibleName(QStringLiteral("Shot card"));
    setFixedSize(size);
    m_view = new CardView(model, this);
    m_view->setGeometry(rect());
    // The view places its own key catcher behind the card; the panel brings one only when it
    // does not, so the keys always have a taker.
    m_keys = m_view->findChild<KeyCatcher*>();
    if (!m_keys) {
        m_keys = new KeyCatcher(this);
        m_keys->setGeometry(0, 0, 1, 1);
        m_keys->onReturn = [&model] {
            if (model.onSend) model.onSend();
        };
        m_keys->onEscape = [&model] {
            if (model.onClose) model.onClose();
        };
        m_keys->onDigit = [&model](int number) { model.digit(number); };
        m_keys->lower();
    }
    setFocusProxy(m_keys);
    m_view->installEventFilter(this);
    for (QWidget* child : m_view->findChildren<QWidget*>())
        child->installEventFilter(this);
    connect(&model, &CardModel::changed, this, [this] {
        if (m_composited || m_shapePosted) return;
        m_shapePosted = true;
        QTimer::singleShot(0, this, [this] {
            m_shapePosted = false;
            updateShape();
        });
    });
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
    // The card is what the view paints opaquely; its soft shadow stays outside the shape.
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    m_view->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    QImage bits(size, QImage::Format_Mono);
    bits.setColor(0, QColor(Qt::color0).rgb());
    bits.setColor(1, QColor(Qt::color1).rgb());
    bits.fill(0);
    bool any = false;
    for (int y = 0; y < image.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(line[x]) >= 128) {
                bits.setPixel(x, y, 1);
                any = true;
            }
    }
    if (any) {
        setMask(QBitmap::fromImage(bits));
        return;
    }
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), cornerRadius, cornerRadius);
    setMask(QRegion(path.toFillPolygon().toPolygon()));
}

void CardPanel::enterEvent(QEnterEvent* event) {
    QWidget::enterEvent(event);
    setHovering(true);
}

void CardPanel::leaveEvent(QEvent* event) {
    QWidget::leaveEvent(event);
    setHovering(false);
}

void CardPanel::setHovering(bool hovering) {
    if (m_model.hovering == hovering) return;
    m_model.change([hovering](CardModel& model) { model.hovering = hovering; });
}

void CardPanel::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!m_composited) updateShape();
    // The pointer may already rest where the card comes up.
    setHovering(rect().contains(mapFromGlobal(QCursor::pos())));
}

void CardPanel::paintEvent(QPaintEvent*) {
    if (m_composited) return;
    // Behind the card's own drawing, so its anti-aliased edge meets the card's colour, not black.
    QPainter painter(this);
    painter.fillRect(rect(), Deck::color(Deck::Token::card, this));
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
