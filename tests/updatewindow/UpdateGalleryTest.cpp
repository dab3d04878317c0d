// The gallery's pictures of the update window and the updates card: every stage and card state in
// both looks, drawn whole (the masthead's board at the top, the paper of the look at the bottom
// corners, nothing black), the window 560 points wide.
#include "gallery/UpdateGallery.h"

#include "deck/Deck.h"

#include "TestEnv.h"

#include <QDir>
#include <QImage>

#include <gtest/gtest.h>

namespace {

class UpdateGalleryTest : public TempFolders {};

TEST_F(UpdateGalleryTest, DrawsEveryStageAndCardInBothLooks) {
    const QString folder = scratch() + "/pictures";
    QString error;
    ASSERT_TRUE(UpdateGallery::drawAll(folder, &error)) << error.toStdString();
    for (const QString& look : {QString("light"), QString("dark")}) {
        const Deck::Look deckLook = look == "dark" ? Deck::Look::dark : Deck::Look::light;
        const QColor paper = Deck::color(Deck::Token::paper, deckLook);
        const QColor board = Deck::color(Deck::Token::board, deckLook);
        for (const QString& state : UpdateGallery::windowStates()) {
            const QString name = QString("update-%1-%2.png").arg(state, look);
            QImage picture(QDir(folder).filePath(name));
            ASSERT_FALSE(picture.isNull()) << name.toStdString();
            picture.setDevicePixelRatio(1);
            EXPECT_EQ(picture.width(), 560) << name.toStdString();
            EXPECT_GT(picture.height(), 150) << name.toStdString();
            EXPECT_EQ(picture.pixelColor(300, 2).rgb(), board.rgb()) << name.toStdString() << " masthead";
            EXPECT_EQ(picture.pixelColor(1, picture.height() - 2).rgb(), paper.rgb())
                << name.toStdString() << " bottom-left corner";
            EXPECT_EQ(picture.pixelColor(picture.width() - 2, picture.height() - 2).rgb(), paper.rgb())
                << name.toStdString() << " bottom-right corner";
        }
        for (const QString& state : UpdateGallery::cardStates()) {
            const QString name = QString("update-%1-%2.png").arg(state, look);
            const QImage picture(QDir(folder).filePath(name));
            ASSERT_FALSE(picture.isNull()) << name.toStdString();
            EXPECT_EQ(picture.pixelColor(1, 1).rgb(), paper.rgb()) << name.toStdString();
            EXPECT_EQ(picture.pixelColor(picture.width() - 2, picture.height() - 2).rgb(), paper.rgb())
                << name.toStdString();
        }
    }
}

} // namespace
