// The gallery's pictures of the status menu: every state in both looks, drawn in the look's colours.
#include "gallery/MenuGallery.h"

#include "TestEnv.h"

#include "deck/Deck.h"

#include <QImage>

namespace {

class MenuPictures : public TempFolders {
protected:
    QImage picture(const QString& state, const QString& look) const {
        return QImage(scratch() + QStringLiteral("/pictures/menu-%1-%2.png").arg(state, look))
            .convertToFormat(QImage::Format_RGB32);
    }
    // How many pixels lie within a small distance of `colour`.
    static int count(const QImage& image, const QColor& colour) {
        int n = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QColor c = image.pixelColor(x, y);
                if (qAbs(c.red() - colour.red()) + qAbs(c.green() - colour.green()) +
                        qAbs(c.blue() - colour.blue()) <
                    24)
                    ++n;
            }
        return n;
    }
};

TEST_F(MenuPictures, EveryStateIsDrawnInBothLooksWithTheirColours) {
    QString error;
    ASSERT_TRUE(MenuGallery::drawAll(scratch() + "/pictures", &error)) << error.toStdString();
    for (const QString& state : MenuGallery::states())
        for (const auto& [name, look] :
             {std::pair{QString("light"), Deck::Look::light}, std::pair{QString("dark"), Deck::Look::dark}}) {
            const QImage image = picture(state, name);
            ASSERT_FALSE(image.isNull()) << state.toStdString() << " " << name.toStdString();
            EXPECT_GE(image.width(), 300);
            // The menu's panel, beside the rows' text.
            const QColor panel = image.pixelColor(image.width() - 4, image.height() - 12);
            const QColor card = Deck::color(Deck::Token::card, look);
            EXPECT_LT(qAbs(panel.red() - card.red()) + qAbs(panel.green() - card.green()) +
                          qAbs(panel.blue() - card.blue()),
                      12)
                << state.toStdString() << " " << name.toStdString();
        }
    // Problem rows in the warning tint; the update row's disc in the accent colour.
    EXPECT_GT(count(picture("problems", "light"), Deck::color(Deck::Token::warnMenu, Deck::Look::light)), 40);
    EXPECT_GT(count(picture("paused", "dark"), Deck::color(Deck::Token::warnMenu, Deck::Look::dark)), 40);
    EXPECT_EQ(count(picture("update", "light"), Deck::color(Deck::Token::warnMenu, Deck::Look::light)), 0);
    EXPECT_GT(count(picture("update", "light"), Deck::color(Deck::Token::accent, Deck::Look::light)), 20);
    EXPECT_GT(count(picture("update", "dark"), Deck::color(Deck::Token::accent, Deck::Look::dark)), 20);
}

} // namespace
