// The gallery's pictures of the settings window: every page and the help sheet in both looks, the
// rail in the board colour and the page on the paper of its look.
#include "TestEnv.h"

#include "deck/Deck.h"
#include "gallery/SettingsGallery.h"

#include <QImage>

namespace {

int distance(const QColor& a, const QColor& b) {
    return qAbs(a.red() - b.red()) + qAbs(a.green() - b.green()) + qAbs(a.blue() - b.blue());
}

class SettingsPictures : public TempFolders {};

TEST_F(SettingsPictures, EveryPageIsDrawnInBothLooks) {
    QString error;
    ASSERT_TRUE(SettingsGallery::drawAll(scratch() + "/pictures", &error)) << error.toStdString();
    for (const QString& state : SettingsGallery::states())
        for (const auto& [name, look] :
             {std::pair{QString("light"), Deck::Look::light}, std::pair{QString("dark"), Deck::Look::dark}}) {
            const QImage image =
                QImage(scratch() + QStringLiteral("/pictures/settings-%1-%2.png").arg(state, name))
                    .convertToFormat(QImage::Format_RGB32);
            ASSERT_FALSE(image.isNull()) << state.toStdString() << " " << name.toStdString();
            if (state == "help") {
                EXPECT_EQ(image.size(), QSize(520, 420));
                EXPECT_LT(distance(image.pixelColor(4, 400), Deck::color(Deck::Token::card, look)), 12);
                continue;
            }
            EXPECT_EQ(image.size(), QSize(840, 580));
            // The rail, below its rows; the page beside the title.
            EXPECT_LT(distance(image.pixelColor(100, 400), Deck::color(Deck::Token::board, look)), 12)
                << state.toStdString() << " " << name.toStdString();
            EXPECT_LT(distance(image.pixelColor(210, 10), Deck::color(Deck::Token::paper, look)), 12)
                << state.toStdString() << " " << name.toStdString();
        }
}

} // namespace
