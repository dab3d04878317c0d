/*
 * Draws a picture in a rounded well and turns mouse input on it into either a click that flips the
 * model's pinned flag or a drag that carries the shot's file. The model holds the shot, its image
 * and the pinned flag; refresh() brings the texts and the painting into line with it. A left press
 * is remembered, then ends as a drag once the pointer has moved far enough or as a click on
 * release, never both. Painting goes through fitted(), which keeps one scaled copy of the image
 * between repaints.
 */
#include "card/CardThumbnail.h"

#include "card/CardModel.h"
#include "deck/Deck.h"
#include "deck/Symbols.h"

#include <QApplication>
#include <QDrag>
#include <QFileInfo>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QUrl>

namespace {

constexpr qreal wellRadius = 8;
constexpr qreal pictureRadius = 6;
// Taken off each side of the well, so of the widget's height of 150 the picture can use 142.
constexpr qreal inset = 4;
constexpr int badgeSymbol = 14;
constexpr qreal badgePadding = 9;

} // namespace

CardThumbnail::CardThumbnail(CardModel& model, QWidget* parent) : QWidget(parent), m_model(model) {
    Deck::initialize();
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(height);
    refresh();
}

QString CardThumbnail::help(bool pinned) {
    return pinned ? QStringLiteral("Click to let the card close on its own")
                  : QStringLiteral("Click to keep the card open. Drag to drop the picture somewhere.");
}

QMimeData* CardThumbnail::dragData(const CardModel& model) {
    // Looks at the disk on each call, so a file removed since the shot gives null, and startDrag()
    // then starts nothing. The path is made absolute because a relative one would give a relative
    // URL, which other programs could not resolve.
    if (!model.shot || model.shot->url.isEmpty() || !QFileInfo(model.shot->url).isFile()) return nullptr;
    auto* data = new QMimeData;
    data->setUrls({QUrl::fromLocalFile(QFileInfo(model.shot->url).absoluteFilePath())});
    return data;
}

void CardThumbnail::refresh() {
    setAccessibleName(m_model.shot && m_model.shot->isMovie ? QStringLiteral("Recording")
                                                            : QStringLiteral("Picture"));
    setAccessibleDescription(help(m_model.pinned));
    setToolTip(help(m_model.pinned));
    const bool movie = m_model.shot && m_model.shot->isMovie;
    // Without a picture the fitted copy of the last one is not kept either.
    if (m_model.image.isNull()) m_fitted = QPixmap();
    // Only the image and the play badge depend on the model in paintEvent(), so a change of the
    // pinned flag updates the texts above and ends here without a repaint.
    if (m_model.image.cacheKey() == m_shownKey && movie == m_shownMovie) return;
    m_shownKey = m_model.image.cacheKey();
    m_shownMovie = movie;
    update();
}

QString CardThumbnail::accessibleValue() const {
    return m_model.pinned ? QStringLiteral("Pinned") : QString();
}

void CardThumbnail::flipPinned() {
    m_model.change([](CardModel& m) { m.pinned = !m.pinned; });
}

void CardThumbnail::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    m_pressed = true;
    m_pressAt = event->position().toPoint();
    event->accept();
}

void CardThumbnail::mouseMoveEvent(QMouseEvent* event) {
    // The flag is cleared when a drag starts, so later moves of the same press cannot start a
    // second one.
    if (!m_pressed || !(event->buttons() & Qt::LeftButton)) return;
    // The horizontal and vertical distances are added: with a start distance of 10, a move by (6,
    // 3) is still a click and one by (6, 4) starts the drag.
    if ((event->position().toPoint() - m_pressAt).manhattanLength() < QApplication::startDragDistance())
        return;
    // Cleared before the drag, because exec() returns only when the drag is over; a release
    // arriving afterwards then does not flip the pin as well.
    m_pressed = false;
    startDrag();
}

void CardThumbnail::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !m_pressed) return QWidget::mouseReleaseEvent(event);
    m_pressed = false;
    // Letting go outside the widget drops the click, so the user can still back out after
    // pressing.
    if (rect().contains(event->position().toPoint())) flipPinned();
}

void CardThumbnail::startDrag() {
    QMimeData* data = dragData(m_model);
    if (!data) return;
    auto* drag = new QDrag(this);
    // The drag takes ownership of the data, and Qt disposes of the drag object itself once it is
    // done.
    drag->setMimeData(data);
    if (!m_model.image.isNull()) {
        // Scaled in device pixels to stay sharp: at a ratio of 2 a 1920x1080 image becomes 240x135
        // pixels, shown as 120x67.5, with the hot spot at (60, 33).
        const QPixmap picture =
            QPixmap::fromImage(m_model.image)
                .scaled(QSize(120, 120) * devicePixelRatioF(), Qt::KeepAspectRatio, Qt::SmoothTransformation);
        QPixmap shown = picture;
        shown.setDevicePixelRatio(devicePixelRatioF());
        drag->setPixmap(shown);
        drag->setHotSpot(QPoint(int(shown.deviceIndependentSize().width() / 2),
                                int(shown.deviceIndependentSize().height() / 2)));
    }
    drag->exec(Qt::CopyAction);
}

QPixmap CardThumbnail::fitted(const QSizeF& space) {
    const QImage& image = m_model.image;
    const qreal ratio = devicePixelRatioF();
    const QSize pixels = (space * ratio).toSize();
    // The size is compared in device pixels, so moving to a screen with another ratio also makes a
    // new copy. The null check covers the copy that refresh() dropped.
    if (m_fittedKey != image.cacheKey() || m_fittedSpace != pixels || m_fitted.isNull()) {
        m_fitted = QPixmap::fromImage(image.scaled(pixels, Qt::KeepAspectRatio, Qt::SmoothTransformation));
        m_fitted.setDevicePixelRatio(ratio);
        m_fittedKey = image.cacheKey();
        m_fittedSpace = pixels;
    }
    return m_fitted;
}

void CardThumbnail::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF whole = rect();
    Deck::fillRounded(painter, whole, wellRadius, Deck::color(Deck::Token::well, this));
    if (!m_model.image.isNull()) {
        const QRectF space = whole.adjusted(inset, inset, -inset, -inset);
        const QPixmap picture = fitted(space.size());
        const QSizeF shown = picture.deviceIndependentSize();
        // Centres the picture along the side it does not fill: in a well 300 wide, a 2:1 image is
        // shown as 284x142 at (8, 4).
        const QRectF target(space.center().x() - shown.width() / 2, space.center().y() - shown.height() / 2,
                            shown.width(), shown.height());
        // The clip rounds the picture's corners and must be undone before the badge and the border
        // are drawn, or they would be cut to the picture too.
        painter.save();
        painter.setClipPath(Deck::rounded(target, pictureRadius));
        painter.drawPixmap(target.topLeft(), picture);
        painter.restore();
    }
    if (m_model.shot && m_model.shot->isMovie) {
        // 14 for the symbol and 9 on either side make a circle 32 across.
        const qreal diameter = badgeSymbol + 2 * badgePadding;
        const QRectF badge(whole.center().x() - diameter / 2, whole.center().y() - diameter / 2, diameter,
                           diameter);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(0, 0, 0, qRound(0.55 * 255)));
        painter.drawEllipse(badge);
        // The play symbol's weight sits left of its box; nudged right so it looks centred.
        painter.drawPixmap(
            QPointF(badge.center().x() - badgeSymbol / 2.0 + 1, badge.center().y() - badgeSymbol / 2.0),
            Symbols::pixmap(QStringLiteral("play.fill"), badgeSymbol, Qt::white, devicePixelRatioF()));
    }
    Deck::strokeInside(painter, whole, wellRadius, Deck::color(Deck::Token::hairline, this));
}
