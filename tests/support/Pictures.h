#pragma once

#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QSize>
#include <QSizeF>
#include <QString>

// Pictures in the formats that need readers of their own, made at test time with real writers:
// PDF with Qt's PDF writer, HEIC with libheif's HEVC encoder.
namespace Pictures {

// A one-page PDF of `points` (width and height in points), filled with `fill`, with `text` written
// large in black at its top left when given. True when written.
bool pdf(const QString& path, QSizeF points, QColor fill = Qt::white, const QString& text = {});

// A one-page PDF holding `image`, one point a pixel.
bool pdf(const QString& path, const QImage& image);

// A HEIC picture of width × height pixels filled with `fill`; its left half `left` when given.
// Empty bytes when the encoder is missing.
QByteArray heic(int width, int height, QColor fill, QColor left = QColor());
bool heic(const QString& path, int width, int height, QColor fill, QColor left = QColor());
// A HEIC picture of `image`.
QByteArray heic(const QImage& image);
bool heic(const QString& path, const QImage& image);

// A small picture (16×16 pixels written by Qt's writer, as "jpeg", progressive or not, or "png")
// whose header claims `claimed` pixels instead: a few hundred bytes that a decoder takes for a
// picture of that size.
QByteArray claiming(const char* format, QSize claimed, bool progressive = false);

} // namespace Pictures
