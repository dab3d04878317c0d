/*
 * Makes small test pictures at run time: one-page PDFs, HEIC images, and PNG or JPEG files whose
 * headers state a false size. PDFs are painted straight to their path, while HEIC is encoded in
 * memory first, and the path versions then write those bytes out. The HEIC versions all end in the
 * one that takes an image, which owns every libheif object and gives empty bytes when a step
 * fails. False sizes come from writing a real 16×16 picture and overwriting only its header
 * fields, so the pixel data stays tiny.
 */
#include "Pictures.h"

#include "TestEnv.h"

#include <QBuffer>
#include <QFont>
#include <QImageWriter>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>

#include <libheif/heif.h>

#include <cstdint>
#include <cstring>

namespace Pictures {

bool pdf(const QString& path, QSizeF points, QColor fill, const QString& text) {
    QPdfWriter writer(path);
    // At 72 dots an inch one painter unit is one point, so the sizes given in points serve
    // directly as drawing coordinates.
    writer.setResolution(72);
    writer.setPageSize(QPageSize(points, QPageSize::Point, QString(), QPageSize::ExactMatch));
    writer.setPageMargins(QMarginsF(0, 0, 0, 0));
    QPainter painter;
    if (!painter.begin(&writer)) return false;
    painter.fillRect(QRectF(QPointF(0, 0), points), fill);
    if (!text.isEmpty()) {
        QFont font(QStringLiteral("DejaVu Sans"));
        // The text scales with the page: one 300 points high gets letters of 50.
        font.setPixelSize(int(points.height() / 6));
        painter.setFont(font);
        painter.setPen(Qt::black);
        painter.drawText(QRectF(QPointF(points.width() / 20, 0), points), Qt::AlignLeft | Qt::AlignTop, text);
    }
    return painter.end();
}

bool pdf(const QString& path, const QImage& image) {
    QPdfWriter writer(path);
    writer.setResolution(72);
    // Pixel counts are used as points, so a 320 × 200 image fills a page of 320 × 200 points
    // exactly.
    writer.setPageSize(QPageSize(QSizeF(image.size()), QPageSize::Point, QString(), QPageSize::ExactMatch));
    writer.setPageMargins(QMarginsF(0, 0, 0, 0));
    QPainter painter;
    if (!painter.begin(&writer)) return false;
    painter.drawImage(QPointF(0, 0), image);
    return painter.end();
}

namespace {

// libheif calls this with encoded bytes; `userdata` is the byte array handed to
// heif_context_write. Appending keeps earlier bytes if the output comes in several pieces.
heif_error collect(heif_context*, const void* data, size_t size, void* userdata) {
    static_cast<QByteArray*>(userdata)->append(static_cast<const char*>(data), qsizetype(size));
    return {heif_error_Ok, heif_suberror_Unspecified, ""};
}

} // namespace

QByteArray heic(int width, int height, QColor fill, QColor left) {
    QImage image(width, height, QImage::Format_RGB888);
    image.fill(fill);
    // The default colour is invalid and leaves a single fill. With an odd width the left part is
    // the smaller: 5 pixels give 2 and 3.
    if (left.isValid()) {
        QPainter painter(&image);
        painter.fillRect(0, 0, width / 2, height, left);
    }
    return heic(image);
}

QByteArray heic(const QImage& picture) {
    // Three bytes a pixel without alpha, the layout of the interleaved 8-bit plane filled below.
    const QImage rgb = picture.convertToFormat(QImage::Format_RGB888);
    const int width = rgb.width(), height = rgb.height();
    QByteArray out;
    heif_context* context = heif_context_alloc();
    heif_encoder* encoder = nullptr;
    heif_image* image = nullptr;
    // The chain stops at the first failure, leaving `out` empty and later pointers null, which the
    // releases at the end check for.
    if (heif_context_get_encoder_for_format(context, heif_compression_HEVC, &encoder).code == heif_error_Ok &&
        heif_image_create(width, height, heif_colorspace_RGB, heif_chroma_interleaved_RGB, &image).code ==
            heif_error_Ok &&
        heif_image_add_plane(image, heif_channel_interleaved, width, height, 8).code == heif_error_Ok) {
        int stride = 0;
        uint8_t* plane = heif_image_get_plane(image, heif_channel_interleaved, &stride);
        // Rows are copied singly because the two strides can differ: QImage pads 5 pixels, 15
        // bytes, to 16, while libheif chooses its own.
        for (int y = 0; y < height; ++y)
            std::memcpy(plane + y * stride, rgb.constScanLine(y), size_t(width) * 3);
        heif_encoder_set_lossy_quality(encoder, 95);
        heif_image_handle* handle = nullptr;
        if (heif_context_encode_image(context, image, encoder, nullptr, &handle).code == heif_error_Ok) {
            heif_image_handle_release(handle);
            heif_writer writer{1, &collect};
            // Bytes collected before a failure are dropped, since callers take empty as the only
            // sign of one.
            if (heif_context_write(context, &writer, &out).code != heif_error_Ok) out.clear();
        }
    }
    if (image) heif_image_release(image);
    if (encoder) heif_encoder_release(encoder);
    heif_context_free(context);
    return out;
}

bool heic(const QString& path, int width, int height, QColor fill, QColor left) {
    const QByteArray bytes = heic(width, height, fill, left);
    return !bytes.isEmpty() && TestFiles::write(path, bytes);
}

bool heic(const QString& path, const QImage& image) {
    const QByteArray bytes = heic(image);
    return !bytes.isEmpty() && TestFiles::write(path, bytes);
}

namespace {

// Writes the low `count` bytes of `value`, highest first, over bytes that must already exist:
// 0x1234 with a count of 2 becomes 0x12, 0x34.
void putBigEndian(QByteArray& bytes, qsizetype at, quint32 value, int count) {
    for (int i = 0; i < count; ++i)
        bytes[at + i] = char(value >> (8 * (count - 1 - i)));
}

// PNG's chunk check (ISO 3309 CRC-32).
quint32 crc32(const char* data, qsizetype size) {
    quint32 crc = 0xffffffffu;
    for (qsizetype i = 0; i < size; ++i) {
        crc ^= quint8(data[i]);
        // The mask is all ones when the lowest bit is set and zero otherwise, so the polynomial is
        // applied only for a set bit.
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

} // namespace

QByteArray claiming(const char* format, QSize claimed, bool progressive) {
    QImage image(16, 16, QImage::Format_RGB32);
    image.fill(Qt::red);
    QByteArray bytes;
    {
        // The buffer and writer end with this block, before the bytes are patched.
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        QImageWriter writer(&buffer, format);
        writer.setProgressiveScanWrite(progressive);
        if (!writer.write(image)) return {};
    }
    // The comparison is case-sensitive; any other spelling goes on to the JPEG search.
    if (QByteArray(format) == "png") {
        // IHDR comes first: length, type, width and height, ..., and its check over type and data.
        putBigEndian(bytes, 16, quint32(claimed.width()), 4);
        putBigEndian(bytes, 20, quint32(claimed.height()), 4);
        // The check must follow both size changes, as it covers them: 4 type bytes and 13 data
        // bytes from offset 12, ending just before 29.
        putBigEndian(bytes, 29, crc32(bytes.constData() + 12, 17), 4);
        return bytes;
    }
    // The JPEG's markers from its start to the frame's: height and width follow its length and
    // its precision.
    for (qsizetype at = 2; at + 9 < bytes.size();) {
        const quint8 marker = quint8(bytes[at + 1]);
        if (marker == 0xc0 || marker == 0xc2) {
            // These fields hold two bytes each, so a JPEG can claim at most 65535 pixels a side.
            putBigEndian(bytes, at + 5, quint32(claimed.height()), 2);
            putBigEndian(bytes, at + 7, quint32(claimed.width()), 2);
            return bytes;
        }
        // A segment's length counts its own two bytes but not the marker's: from offset 2, a
        // length of 16 leads to 20.
        at += 2 + ((quint8(bytes[at + 2]) << 8) | quint8(bytes[at + 3]));
    }
    return {};
}

} // namespace Pictures
