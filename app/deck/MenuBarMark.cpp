#include "deck/MenuBarMark.h"

#include "deck/Deck.h"

#include <QFile>
#include <QPainter>
#include <QSvgRenderer>
#include <QWidget>

namespace MenuBarMark {

namespace {

const QString brandMark = QStringLiteral(":/deck/marks/BrandMark.svg");
const QString panelMark = QStringLiteral(":/deck/marks/MenuBarMark.svg");

} // namespace

bool hasArtwork() {
    Deck::initialize();
    return QFile::exists(brandMark);
}

QImage lockup(qreal size, bool onBoard, qreal devicePixelRatio) {
    const int pixels = qMax(1, qRound(size * devicePixelRatio));
    QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(devicePixelRatio);
    image.fill(Qt::transparent);
    if (!hasArtwork()) return image;
    QSvgRenderer renderer(brandMark);
    if (!renderer.isValid()) return image;
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF whole(0, 0, size, size);
    renderer.render(&painter, whole);
    if (onBoard) {
        painter.setCompositionMode(QPainter::CompositionMode_SourceAtop);
        painter.fillRect(whole, Qt::white);
    }
    return image;
}

QImage lockupOn(qreal size, const QWidget* surface) {
    const qreal ratio = surface ? surface->devicePixelRatioF() : 1.0;
    const QColor frame = Deck::color(Deck::Token::accentText, surface);
    const QColor drawn = Deck::color(Deck::Token::board, Deck::Look::light);
    if (frame == drawn) return lockup(size, false, ratio);
    const int pixels = qMax(1, qRound(size * ratio));
    QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::transparent);
    QFile file(brandMark);
    if (!file.open(QIODevice::ReadOnly)) return image;
    // The artwork's brackets are drawn in the board purple; the same drawing in the frame colour.
    QByteArray artwork = file.readAll();
    artwork.replace(drawn.name(QColor::HexRgb).toUpper().toLatin1(), frame.name(QColor::HexRgb).toUpper().toLatin1());
    QSvgRenderer renderer(artwork);
    if (!renderer.isValid()) return image;
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    renderer.render(&painter, QRectF(0, 0, size, size));
    return image;
}

QImage image(qreal size, bool paused, const QColor& ink, qreal devicePixelRatio) {
    const int pixels = qMax(1, qRound(size * devicePixelRatio));
    QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(devicePixelRatio);
    image.fill(Qt::transparent);
    Deck::initialize();
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF whole(0, 0, size, size);
    QSvgRenderer renderer(panelMark);
    if (renderer.isValid()) renderer.render(&painter, whole);
    const qreal unit = size / 18.0;
    if (paused) {
        painter.setCompositionMode(QPainter::CompositionMode_Clear);
        painter.fillRect(QRectF(size - 7 * unit, 0, 7 * unit, 7 * unit), Qt::transparent);
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
        for (const qreal left : {size - 6 * unit, size - 2.5 * unit})
            painter.fillRect(QRectF(left, 0.5 * unit, 2 * unit, 6 * unit), Qt::black);
    }
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(whole, ink);
    return image;
}

} // namespace MenuBarMark
