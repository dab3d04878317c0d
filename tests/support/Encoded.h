#pragma once

// A picture as the bytes of an image file, made in memory.
#include <QBuffer>
#include <QByteArray>
#include <QImage>

// The image encoded in this format ("PNG", "JPEG", ...).
inline QByteArray encoded(const QImage& image, const char* format = "PNG") {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}
