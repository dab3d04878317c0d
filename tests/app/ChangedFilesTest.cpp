// A shot's file that changes after it arrived: another file put under its name is a shot of its own
// (its own card and line), a save from Mark Up is the shot on the card as it is now, and a kept copy
// always holds the bytes of its own entry.
#include "ModelHarness.h"

#include "model/RouterDeliverer.h"
#include "records/ShotFile.h"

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

// The card with its picture open in Mark Up's editor.
class MarkingUpCard : public ShotCard {
public:
    explicit MarkingUpCard(ShotCard& card) : m_card(card) {}
    void present(const Shot& shot, const QSet<DestinationKind>& on, qint64 seconds, HUDCorner corner,
                 Completion completion) override {
        m_card.present(shot, on, seconds, corner, std::move(completion));
    }
    bool showOutcome(const QList<Delivery>& deliveries, const QString& shotID) override {
        return m_card.showOutcome(deliveries, shotID);
    }
    std::optional<Shot> currentShot() const override { return m_card.currentShot(); }
    bool markingUp() const override { return true; }
    void send() override { m_card.send(); }
    void hide() override { m_card.hide(); }

private:
    ShotCard& m_card;
};

} // namespace

// Another picture under the name of the shot on the card (the same name dropped again): a shot of
// its own with its own card and line. The shot on the card goes at once; its file is not the picture
// that arrived any more, so the folder gets only the second picture and the first shot's line says
// why it was not sent there. Real deliveries.
TEST_F(ChangedFiles, AnotherPictureUnderTheNameOnTheCardIsAShotOfItsOwn) {
    AppSettings s;
    s.keepMode = KeepMode::keep;
    s.destinations[K::folder].folderPath = scratch() + "/delivered";
    store->save(s);
    AppServices services = this->services();
    services.router = &RouterDeliverer::shared();
    model = std::make_unique<AppModel>(std::move(services));
    AppModel& m = *model;

    const QString path = picture("Shot.png");
    m.shotArrived(path, std::nullopt);
    const QString first = card->currentShot()->id;
    card->choices().on = {K::folder};

    const QByteArray second = replace(path, 80);
    m.shotArrived(path, std::nullopt); // the watcher hands the file on again
    ASSERT_TRUE(card->currentShot());
    const QString next = card->currentShot()->id;
    EXPECT_NE(next, first);
    EXPECT_EQ(events("card-shown").size(), 2);
    EXPECT_EQ(events("shot-file-replaced").size(), 1);
    ASSERT_TRUE(until([&] { return m.lastEntry() && m.lastEntry()->id == first && m.busy() == 0; }));

    card->choices().on = {K::folder};
    card->send();
    ASSERT_TRUE(until([&] { return m.busy() == 0 && m.lastEntry() && m.lastEntry()->id == next; }));
    QHash<QString, ShotEntry> byId;
    for (const ShotEntry& e : logged())
        byId.insert(e.id, e);
    ASSERT_EQ(byId.size(), 2);
    EXPECT_EQ(byId[first].deliveries, QList<Delivery>{Delivery(K::folder, false, std::nullopt,
                                                               ShotFile::replacedSentence(), "posix 116")});
    EXPECT_FALSE(byId[first].recentName);
    ASSERT_EQ(byId[next].deliveries.size(), 1);
    EXPECT_TRUE(byId[next].deliveries[0].ok);
    EXPECT_EQ(byId[next].pixelWidth, 80);
    ASSERT_TRUE(byId[next].recentName);
    EXPECT_EQ(TestFiles::read(Paths::recent() + "/" + *byId[next].recentName), second);
    const QStringList delivered = QDir(scratch() + "/delivered").entryList(QDir::Files);
    ASSERT_EQ(delivered, QStringList{"Shot.png"});
    EXPECT_EQ(TestFiles::read(scratch() + "/delivered/Shot.png"), second);
}

// A save from Mark Up on the card is the shot on the card as it is now: one card, one line.
TEST_F(ChangedFiles, ASaveFromMarkUpIsTheShotOnTheCardAsItIsNow) {
    MarkingUpCard marking(*card);
    AppServices services = this->services();
    services.card = &marking;
    model = std::make_unique<AppModel>(std::move(services));
    AppModel& m = *model;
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
