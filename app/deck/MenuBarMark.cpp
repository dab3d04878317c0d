#include "deck/MenuBarMark.h"

#include "deck/Deck.h"

#include <QFile>
#include <QPainter>
#include <QSvgRenderer>

namespace MenuBarMark {

namespace {

const QString brandMark = QStringLiteral(":/deck/marks/BrandMark.svg");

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

} // namespace MenuBarMark
