// The gallery's pictures of the report sheet (every phase) and of the About page, in both looks,
// sampled where the masthead, the paper and the default button lie.
#include "gallery/ReportGallery.h"
#include "deck/Deck.h"
#include "gallery/AboutGallery.h"

#include "TestEnv.h"

#include <QDir>
#include <QImage>
#include <QTemporaryDir>

namespace {

bool near(const QColor& a, const QColor& b, int tolerance = 3) {
    return qAbs(a.red() - b.red()) <= tolerance && qAbs(a.green() - b.green()) <= tolerance &&
           qAbs(a.blue() - b.blue()) <= tolerance;
}

struct Look {
    Deck::Look look;
    QString name;
};

const QList<Look> looks = {{Deck::Look::light, "light"}, {Deck::Look::dark, "dark"}};

} // namespace

TEST(ReportGalleryPictures, EveryPhaseInBothLooks) {
    QTemporaryDir folder;
    QString error;
    ASSERT_TRUE(ReportGallery::drawAll(folder.path(), &error)) << error.toStdString();
    for (const QString& state : ReportGallery::states()) {
        for (const Look& l : looks) {
            SCOPED_TRACE((state + "-" + l.name).toStdString());
            const QImage picture = QImage(folder.filePath(QString("report-%1-%2.png").arg(state, l.name)))
                                       .convertToFormat(QImage::Format_ARGB32);
            // The writing screen has the whole height; the others end under their buttons.
            ASSERT_EQ(picture.width(), 580);
            const int h = picture.height();
            if (state == "writing" || state == "sending") ASSERT_EQ(h, 520);
            else ASSERT_TRUE(h > 250 && h < 520) << h;
            EXPECT_TRUE(near(picture.pixelColor(300, 3), Deck::color(Deck::Token::board, l.look)));
            EXPECT_TRUE(near(picture.pixelColor(4, h - 220), Deck::color(Deck::Token::paper, l.look)));
            EXPECT_TRUE(near(picture.pixelColor(575, h - 5), Deck::color(Deck::Token::paper, l.look)));
            // The default button at the bottom right is filled with the accent, except while the
            // send button waits (dimmed) during sending.
            const bool accent = near(picture.pixelColor(546, h - 42), Deck::color(Deck::Token::accent, l.look));
            EXPECT_EQ(accent, state != "sending");
        }
    }
}

// The kit's own view: 520 × 400 on the paper, its default button filled with the accent.
TEST(ReportGalleryPictures, KitViewInBothLooks) {
    QTemporaryDir folder;
    QString error;
    ASSERT_TRUE(ReportGallery::drawAll(folder.path(), &error)) << error.toStdString();
    for (const QString& state : ReportGallery::kitStates()) {
        for (const Look& l : looks) {
            SCOPED_TRACE((state + "-" + l.name).toStdString());
            const QImage picture = QImage(folder.filePath(QString("report-%1-%2.png").arg(state, l.name)))
                                       .convertToFormat(QImage::Format_ARGB32);
            ASSERT_EQ(picture.size(), QSize(520, 400));
            EXPECT_TRUE(near(picture.pixelColor(3, 3), Deck::color(Deck::Token::paper, l.look)));
            EXPECT_TRUE(near(picture.pixelColor(516, 396), Deck::color(Deck::Token::paper, l.look)));
            EXPECT_TRUE(near(picture.pixelColor(492, 364), Deck::color(Deck::Token::accent, l.look)));
        }
    }
}

TEST(ReportGalleryPictures, AboutPageInBothLooks) {
    QTemporaryDir folder;
    QString error;
    ASSERT_TRUE(AboutGallery::drawAll(folder.path(), &error)) << error.toStdString();
    for (const Look& l : looks) {
        const QImage picture = QImage(folder.filePath(QString("about-page-%1.png").arg(l.name)))
                                   .convertToFormat(QImage::Format_ARGB32);
        ASSERT_EQ(picture.width(), 640) << l.name.toStdString();
        EXPECT_GT(picture.height(), 600);
        EXPECT_TRUE(near(picture.pixelColor(5, 5), Deck::color(Deck::Token::paper, l.look)));
        // The first card's fill just inside its border.
        EXPECT_TRUE(near(picture.pixelColor(320, 30), Deck::color(Deck::Token::card, l.look)));
    }
}
