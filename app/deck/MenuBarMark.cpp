/*
 * Renders the SVG marks into square transparent images of size times device pixel ratio pixels, at
 * least one. Recolouring is done in three ways: lockup() whitens finished pixels, lockupOn() edits
 * the SVG text before rendering it, and image() puts the ink over all it has drawn as its last
 * step. Artwork that can't be read or parsed leaves the picture transparent, apart from the pause
 * sign.
 */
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
        // SourceAtop keeps the alpha already in the image, so white lands only where the mark is,
        // as strongly as the mark covers each pixel.
        painter.setCompositionMode(QPainter::CompositionMode_SourceAtop);
        painter.fillRect(whole, Qt::white);
    }
    return image;
}

QImage lockupOn(qreal size, const QWidget* surface) {
    const qreal ratio = surface ? surface->devicePixelRatioF() : 1.0;
    const QColor frame = Deck::color(Deck::Token::accentText, surface);
    const QColor drawn = Deck::color(Deck::Token::board, Deck::Look::light);
    // With equal colours there is nothing to swap.
    if (frame == drawn) return lockup(size, false, ratio);
    const int pixels = qMax(1, qRound(size * ratio));
    QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::transparent);
    QFile file(brandMark);
    if (!file.open(QIODevice::ReadOnly)) return image;
    // The artwork's brackets are drawn in the board purple; the same drawing in the frame colour.
    QByteArray artwork = file.readAll();
    // A swap in the file's text: it finds the colour only where it is written as upper-case
    // #RRGGBB.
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
    if (paused) {
        // The pause sign on whole pixels, so that at panel sizes (16 to 22 pixels) its two bars stay
        // solid and apart: bars at least 2 pixels wide and 5 tall, at least 1 pixel between them, and
        // a clear pixel around the sign that keeps it off the mark.
        painter.save();
        painter.resetTransform();
        painter.setRenderHint(QPainter::Antialiasing, false);
        // Worked through for size 22 at ratio 1: the unit is 1.22, the bars 2 wide and 7 tall, gap
        // 2, inset 1, room 1. The bars start at 19 and 15, and the cleared corner is 8 wide from
        // 14 and 9 tall.
        const qreal unit = pixels / 18.0;
        const int bar = qMax(2, qRound(2 * unit));
        const int gap = qMax(1, qRound(1.5 * unit));
        const int tall = qMax(5, qRound(6 * unit));
        const int inset = qRound(0.5 * unit);
        const int room = qMax(1, qRound(unit));
        const int second = pixels - inset - bar;
        const int first = second - gap - bar;
        // Clear wipes whatever it touches, so SourceOver has to be back before the bars are
        // filled.
        painter.setCompositionMode(QPainter::CompositionMode_Clear);
        painter.fillRect(QRect(first - room, 0, pixels - first + room, inset + tall + room), Qt::transparent);
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
        for (const int left : {first, second})
            painter.fillRect(QRect(left, inset, bar, tall), Qt::black);
        painter.restore();
    }
    // SourceIn lays the ink through the alpha drawn so far, so the black of the bars never shows.
    // It has to come last.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(whole, ink);
    return image;
}

} // namespace MenuBarMark
