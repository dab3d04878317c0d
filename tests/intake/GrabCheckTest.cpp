// The rule that keeps a picture the screen was never read into from becoming a shot.
#include "intake/GrabCheck.h"

#include "TestEnv.h"

#include <QPainter>

namespace {

// Defaults to 64x48, which blackWithDot relies on for its coordinates.
QImage filled(QImage::Format format, QColor colour, QSize size = QSize(64, 48)) {
    QImage image(size, format);
    // A QImage made from a size and format starts with uninitialised pixels, so without this fill
    // the zero and black cases would test random memory.
    image.fill(colour);
    return image;
}

// Black but for one pixel.
QImage blackWithDot(QImage::Format format, QColor dot) {
    QImage image = filled(format, Qt::black);
    // This is the last pixel of the 64x48 picture (x 0 to 63, y 0 to 47), so a check that stops
    // early or looks only at the first rows would wrongly call the picture black.
    image.setPixelColor(63, 47, dot);
    return image;
}

// Each row pairs a picture with its source. A null picture and an all-zero one with alpha fail
// whatever source is listed, while opaque black fails only from XWayland, since an X server or the
// portal may really show a black screen.
TEST(GrabCheck, BlackIsAFailureOnlyWhereTheScreenCannotBeBlack) {
    using Source = GrabCheck::Source;
    const QString unread = "the screen could not be read";
    const QString empty = "the screen could not be read: the picture came back empty";
    const QString xwaylandBlack =
        "the screen could not be read through XWayland: the picture came back all black";
    const struct {
        const char* what;
        QImage picture;
        Source source;
        // nullopt means the picture is accepted; otherwise the message must match exactly.
        std::optional<QString> failure;
    } cases[] = {
        {"no picture", QImage(), Source::x11, unread},
        {"no picture from the portal", QImage(), Source::portal, unread},
        {"all zero with alpha, X", filled(QImage::Format_ARGB32, Qt::transparent), Source::x11, empty},
        {"all zero with alpha, portal", filled(QImage::Format_ARGB32_Premultiplied, Qt::transparent),
         Source::portal, empty},
        {"all zero with alpha, XWayland", filled(QImage::Format_ARGB32, Qt::transparent), Source::xwayland,
         empty},
        {"black from XWayland", filled(QImage::Format_RGB32, Qt::black), Source::xwayland, xwaylandBlack},
        {"opaque black with alpha from XWayland", filled(QImage::Format_ARGB32, Qt::black), Source::xwayland,
         xwaylandBlack},
        {"black in 8 bits from XWayland", filled(QImage::Format_Grayscale8, Qt::black), Source::xwayland,
         xwaylandBlack},
        {"black from an X server that draws the screen", filled(QImage::Format_RGB32, Qt::black), Source::x11,
         std::nullopt},
        {"black from the portal", filled(QImage::Format_RGB32, Qt::black), Source::portal, std::nullopt},
        {"one dark pixel from XWayland", blackWithDot(QImage::Format_RGB32, QColor(0, 0, 1)), Source::xwayland,
         std::nullopt},
        {"one white pixel with alpha from XWayland", blackWithDot(QImage::Format_ARGB32, Qt::white),
         Source::xwayland, std::nullopt},
        {"one visible pixel in a transparent picture", [] {
             QImage image = filled(QImage::Format_ARGB32, Qt::transparent);
             // The colour stays zero everywhere and only this alpha byte is set, so the picture is
             // not empty. The source is the portal, where black alone is no failure.
             image.setPixelColor(0, 0, QColor(0, 0, 0, 255));
             return image;
         }(), Source::portal, std::nullopt},
        {"a screen with something on it", [] {
             QImage image = filled(QImage::Format_RGB32, QColor(30, 60, 90), QSize(1920, 1080));
             // The temporary painter is destroyed at the end of this statement, so painting has
             // ended before the image is returned.
             QPainter(&image).fillRect(100, 100, 200, 100, Qt::white);
             return image;
         }(), Source::xwayland, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(GrabCheck::failure(c.picture, c.source), c.failure) << c.what;
}

TEST(GrabCheck, AllBlackLooksAtColourNotAlpha) {
    EXPECT_TRUE(GrabCheck::allBlack(filled(QImage::Format_RGB32, Qt::black)));
    // Transparent pixels have zero colour too, so allBlack alone cannot tell an empty picture from
    // a black one.
    EXPECT_TRUE(GrabCheck::allBlack(filled(QImage::Format_ARGB32, Qt::transparent)));
    EXPECT_TRUE(GrabCheck::allBlack(filled(QImage::Format_RGB16, Qt::black)));
    EXPECT_FALSE(GrabCheck::allBlack(blackWithDot(QImage::Format_RGB32, QColor(1, 0, 0))));
    EXPECT_FALSE(GrabCheck::allBlack(filled(QImage::Format_RGB32, Qt::white)));
    // A null image has no pixels and does not count as black.
    EXPECT_FALSE(GrabCheck::allBlack(QImage()));
}

} // namespace
