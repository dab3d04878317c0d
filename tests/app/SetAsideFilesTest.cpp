// Shot files set aside in the inbox under a hidden name that names their shot, because they could
// not be kept: a later start keeps exactly those, and no file that merely takes such a name changes a
// line of the Shot Log or becomes a line of its own.
#include "ModelHarness.h"

#include <QDir>
#include <QFile>

namespace {

using K = DestinationKind;

class SetAsideFiles : public ModelHarness {
protected:
    AppServices refusingKeep() {
        AppServices s = services();
        s.kept.keep = [this](const QString& file, qint64 days) -> std::optional<QString> {
            if (refuseKeep) return std::nullopt; // as a disk that takes no copy
            return RecentStore::keep(file, days);
        };
        return s;
    }
    // Routes a new shot to the clipboard with Keep on and waits until it is logged.
    ShotEntry route(AppModel& m, const QString& name) {
        m.shotArrived(picture(name), std::nullopt);
        EXPECT_TRUE(card->currentShot());
        const QString id = card->currentShot() ? card->currentShot()->id : QString();
        card->choices().on = {K::clipboard};
        card->choices().keep = true;
        card->send();
        EXPECT_TRUE(until([&] { return m.busy() == 0 && m.lastEntry() && m.lastEntry()->id == id; }));
        return m.lastEntry().value_or(ShotEntry());
    }
    QString hidden(const QString& id, const QString& name) const {
        return inbox() + "/.vantrel-shot-" + id + "-" + name;
    }
    QList<QByteArray> lines() const {
        QList<QByteArray> out = TestFiles::read(Paths::shotLog()).split('\n');
        out.removeAll(QByteArray());
        return out;
    }

    bool refuseKeep = false;
};

} // namespace

TEST_F(SetAsideFiles, OnlyAFileSetAsideIsKeptAndOnlyForItsOwnShot) {
    AppModel& m = *(model = std::make_unique<AppModel>(refusingKeep()));
    m.start();
    const ShotEntry kept = route(m, "one.png");
    ASSERT_EQ(kept.recentName, QStringLiteral("one.png"));
    refuseKeep = true;
    const ShotEntry stays = route(m, "two.png");
    const ShotEntry replaced = route(m, "three.png");
    EXPECT_FALSE(stays.recentName);
    EXPECT_FALSE(replaced.recentName);
    const QString two = hidden(stays.id, "two.png");
    const QString three = hidden(replaced.id, "three.png");
    ASSERT_TRUE(QFile::exists(two));
    ASSERT_TRUE(QFile::exists(three));
    m.quitting();
    model.reset();
    const QList<QByteArray> before = lines();
    ASSERT_EQ(before.size(), 3);

    // Files that anyone may put there under such names, and a file put in place of one set aside.
    const QStringList others{
        hidden(kept.id, "evil.png"),           // the id of a shot logged and kept
        hidden(kept.id.toUpper(), "evil.png"), // the same id in other letter case
        hidden(stays.id.toUpper(), "two.png"), // the id of the set-aside shot in other letter case
        hidden(stays.id, "other.png"),         // that id with another name
    };
    for (const QString& other : others)
        picture(QFileInfo(other).fileName());
    ASSERT_TRUE(QFile::remove(three));
    QImage another(50, 20, QImage::Format_RGB32);
    another.fill(Qt::blue);
    ASSERT_TRUE(another.save(three, "PNG"));
    QMap<QString, QByteArray> planted;
    for (const QString& other : others + QStringList{three})
        planted.insert(other, TestFiles::read(other));

    refuseKeep = false;
    AppModel& next = *(model = std::make_unique<AppModel>(refusingKeep()));
    next.start();
    ASSERT_TRUE(until([&] { return !next.sweeping(); }));

    // The set-aside file is kept and its own line names it; every other line stays as it was.
    const QList<QByteArray> after = lines();
    ASSERT_EQ(after.size(), 3);
    EXPECT_EQ(after[0], before[0]);
    const std::optional<ShotEntry> adopted = ShotEntry::fromJson(after[1]);
    ASSERT_TRUE(adopted);
    EXPECT_EQ(adopted->id, stays.id);
    EXPECT_EQ(adopted->recentName, QStringLiteral("two.png"));
    EXPECT_EQ(after[2], before[2]);
    EXPECT_FALSE(QFile::exists(two));
    EXPECT_EQ(recentFiles(), (QStringList{"one.png", "two.png"}));
    // The others are left as they are, where they are.
    for (auto it = planted.cbegin(); it != planted.cend(); ++it)
        EXPECT_EQ(TestFiles::read(it.key()), it.value()) << it.key().toStdString();
    EXPECT_EQ(next.backlogShots(), 0);
}
