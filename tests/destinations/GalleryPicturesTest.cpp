// The Destinations page's gallery pictures: every state in both looks, drawn on the display the
// tests run on, with the page's paper in the look's own brightness.
#include "TestEnv.h"

#include "gallery/DestinationsGallery.h"

#include <QDir>
#include <QImage>
#include <QTemporaryDir>

namespace {

TEST(DestinationsGalleryPictures, DrawsEveryStateInLightAndDark) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QByteArray home = qgetenv("HOME");
    QString error;
    ASSERT_TRUE(DestinationsGallery::drawAll(folder.path(), &error)) << error.toStdString();
    EXPECT_EQ(qgetenv("HOME"), home);
    ASSERT_EQ(DestinationsGallery::states(), QStringList({"start", "setup", "problem"}));
    for (const QString& state : DestinationsGallery::states()) {
        for (const QString look : {"light", "dark"}) {
            const QImage picture(
                QDir(folder.path()).filePath(QStringLiteral("destinations-%1-%2.png").arg(state, look)));
            ASSERT_FALSE(picture.isNull()) << state.toStdString() << " " << look.toStdString();
            EXPECT_EQ(picture.width(), 640);
            EXPECT_GT(picture.height(), 1500);
            const int brightness = qGray(picture.pixel(4, 4));
            if (look == "light")
                EXPECT_GT(brightness, 200) << state.toStdString();
            else
                EXPECT_LT(brightness, 60) << state.toStdString();
        }
    }
}

} // namespace
