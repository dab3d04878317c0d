// A shot's file that changes after it arrived: written again in place, or another file put under
// its name. The shot on the card becomes the file as it is now (one card, one line), and a kept copy
// always holds the bytes of its own entry.
#include "ModelHarness.h"

#include <QDir>
#include <QFile>

#include <cstdio>

namespace {

using K = DestinationKind;

class ChangedFiles : public ModelHarness {
protected:
    void SetUp() override {
        ModelHarness::SetUp();
        AppSettings s;
        s.keepMode = KeepMode::keep;
        store->save(s);
    }
    // Another picture put under `path` by a rename, as a screenshot tool saves it.
    QByteArray replace(const QString& path, int width) {
        QImage image(width, width / 2, QImage::Format_RGB32);
        image.fill(Qt::blue);
        const QString temp = scratch() + "/next.png";
        EXPECT_TRUE(image.save(temp, "PNG"));
        const QByteArray bytes = TestFiles::read(temp);
        EXPECT_EQ(std::rename(QFile::encodeName(temp).constData(), QFile::encodeName(path).constData()), 0);
        return bytes;
    }
    QList<ShotEntry> logged() { return log->entries(1, time.now()); }
};

} // namespace

TEST_F(ChangedFiles, TheSameNameAgainWhileTheCardShowsItIsThatShotAsItIsNow) {
    AppModel& m = make();
    const QString path = picture("Shot.png");
    m.shotArrived(path, std::nullopt);
    const QString first = card->currentShot()->id;

    const QByteArray second = replace(path, 80);
    m.shotArrived(path, std::nullopt); // the watcher hands the changed file on again
    EXPECT_EQ(card->currentShot()->id, first);
    EXPECT_EQ(events("card-shown").size(), 1);

    card->choices().on = {K::clipboard, K::photos};
    card->send();
    ASSERT_TRUE(until([&] { return m.busy() == 0 && m.lastEntry().has_value(); }));
    const QList<ShotEntry> entries = logged();
    ASSERT_EQ(entries.size(), 1);
    EXPECT_EQ(entries[0].id, first);
    EXPECT_EQ(entries[0].pixelWidth, 80);
    EXPECT_EQ(entries[0].bytes, second.size());
    ASSERT_TRUE(entries[0].recentName);
    EXPECT_EQ(TestFiles::read(Paths::recent() + "/" + *entries[0].recentName), second);
    // The clipboard got the picture as it is now as well.
    EXPECT_EQ(clip.copies.size(), 2);
    EXPECT_FALSE(entries[0].markedUp);
}

// Changed while the shot is being delivered: that shot keeps no copy of a file that is no longer
// its own; the file is the next shot, kept with its own entry.
TEST_F(ChangedFiles, AFileChangedDuringTheDeliveryIsKeptOnlyWithItsOwnEntry) {
    AppModel& m = make();
    router.holding = true;
    const QString path = picture("Shot.png");
    const QByteArray before = TestFiles::read(path);
    m.shotArrived(path, std::nullopt);
    const QString first = card->currentShot()->id;
    card->choices().on = {K::photos};
    card->send();
    ASSERT_TRUE(until([&] { return router.pending.size() == 1; }));

    const QByteArray after = replace(path, 90);
    m.shotArrived(path, std::nullopt);
    ASSERT_TRUE(card->currentShot());
    const QString second = card->currentShot()->id;
    EXPECT_NE(second, first);

    router.complete(0); // the first shot's destinations answered
    ASSERT_TRUE(until([&] { return m.lastEntry() && m.lastEntry()->id == first; }));
    card->choices().on = {K::photos};
    card->send();
    ASSERT_TRUE(until([&] { return router.pending.size() == 1; }));
    router.complete(0);
    ASSERT_TRUE(until([&] { return m.busy() == 0 && m.lastEntry() && m.lastEntry()->id == second; }));

    QHash<QString, ShotEntry> byId;
    for (const ShotEntry& e : logged())
        byId.insert(e.id, e);
    ASSERT_EQ(byId.size(), 2);
    EXPECT_FALSE(byId[first].recentName) << "the first shot's file is no longer its own";
    ASSERT_TRUE(byId[second].recentName);
    EXPECT_EQ(TestFiles::read(Paths::recent() + "/" + *byId[second].recentName), after);
    EXPECT_EQ(byId[second].bytes, after.size());
    EXPECT_NE(before, after);
    EXPECT_EQ(events("shot-file-not-kept").size(), 1);
}
