/*
 * Scans a grabbed picture pixel by pixel, stopping at the first that breaks the test, and words a
 * failed read as a sentence.
 */
#include "intake/GrabCheck.h"

namespace GrabCheck {

namespace {

// Calls `pixel` for every pixel until it returns false; true when it never did.
template <typename Test>
bool everyPixel(const QImage& picture, Test pixel) {
    // Other formats are converted first, since the loop reads each scan line as 32-bit QRgb
    // values.
    const QImage argb = picture.format() == QImage::Format_ARGB32 ? picture
                                                                  : picture.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < argb.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
        for (int x = 0; x < argb.width(); ++x)
            if (!pixel(line[x])) return false;
    }
    return true;
}

} // namespace

bool allBlack(const QImage& picture) {
    // With no pixel to fail the test, everyPixel would call a null picture black.
    if (picture.isNull()) return false;
    return everyPixel(picture, [](QRgb p) { return (p & 0x00ffffffu) == 0; });
}

std::optional<QString> failure(const QImage& picture, Source source) {
    if (picture.isNull() || picture.width() <= 0 || picture.height() <= 0)
        return QStringLiteral("the screen could not be read");
    // Without an alpha channel, black converts to 0xff000000, never 0, so the scan is skipped.
    if (picture.hasAlphaChannel() && everyPixel(picture, [](QRgb p) { return p == 0; }))
        return QStringLiteral("the screen could not be read: the picture came back empty");
    if (source == Source::xwayland && allBlack(picture))
        return QStringLiteral(
            "the screen could not be read through XWayland: the picture came back all black");
    return std::nullopt;
}

} // namespace GrabCheck
