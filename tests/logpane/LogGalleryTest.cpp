// The gallery's pictures of the Shot Log page: every state in both looks, drawn in the look's
// colours, with the parts each state must show.
#include "gallery/LogGallery.h"

#include "TestEnv.h"

#include "deck/Deck.h"

#include <QImage>

namespace {

class LogPictures : public TempFolders {
protected:
    QImage picture(const QString& state, const QString& look) const {
        return QImage(scratch() + QStringLiteral("/pictures/log-%1-%2.png").arg(state, look))
            .convertToFormat(QImage::Format_RGB32);
    }
    static bool near(const QColor& a, const QColor& b) {
        return qAbs(a.red() - b.red()) + qAbs(a.green() - b.green()) + qAbs(a.blue() - b.blue()) < 24;
    }
    // How many pixels lie near `colour`.
    static int count(const QImage& image, const QColor& colour) {
        int n = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                n += near(image.pixelColor(x, y), colour);
        return n;
    }
};

TEST_F(LogPictures, EveryStateIsDrawnInBothLooksWithWhatItMustShow) {
    QString error;
    ASSERT_TRUE(LogGallery::drawAll(scratch() + "/pictures", &error)) << error.toStdString();
    for (const QString& state : LogGallery::states())
        for (const auto& [name, look] :
             {std::pair{QString("light"), Deck::Look::light}, std::pair{QString("dark"), Deck::Look::dark}}) {
            SCOPED_TRACE(state.toStdString() + " " + name.toStdString());
            const QImage image = picture(state, name);
            ASSERT_FALSE(image.isNull());
            const auto colour = [look = look](Deck::Token token) { return Deck::color(token, look); };
            // The paper around everything, in the look's own colour (no black corners).
            EXPECT_TRUE(near(image.pixelColor(2, 2), colour(Deck::Token::paper)));
            EXPECT_TRUE(
                near(image.pixelColor(image.width() - 3, image.height() - 3), colour(Deck::Token::paper)));
            if (state == "locked") {
                EXPECT_GT(count(image, colour(Deck::Token::accent)), 1000); // the Unlock button
                EXPECT_GT(count(image, colour(Deck::Token::warn)), 20);     // the failure sentence
            } else if (state == "unlock") {
                EXPECT_GT(count(image, colour(Deck::Token::accent)), 1000);
                EXPECT_GT(count(image, colour(Deck::Token::well)), 3000); // the password field
                EXPECT_GT(count(image, colour(Deck::Token::warn)), 20);   // the wrong-password notice
            } else if (state == "list") {
                EXPECT_GT(count(image, colour(Deck::Token::card)), 40000);
                EXPECT_GT(count(image, colour(Deck::Token::warn)), 20); // the failed Dropbox and Link tags
                // The kept shots' pictures, made from the files (the orange desk of the newest).
                EXPECT_GT(count(image, QColor(210, 120, 60)), 500);
            } else if (state == "empty") {
                EXPECT_GT(count(image, colour(Deck::Token::card)), 40000);
                EXPECT_EQ(count(image, colour(Deck::Token::warn)), 0);
            }
        }
}

} // namespace
