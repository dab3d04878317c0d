// The delivery journal: what was delivered of shots not logged yet, read back at the next start.
#include "TestEnv.h"

#include "records/DeliveryJournal.h"
#include "records/Paths.h"

#include <QDir>
#include <QFile>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using K = DestinationKind;

class DeliveryJournalTest : public TempFolders {
protected:
    void SetUp() override {
        TempFolders::SetUp();
        ASSERT_TRUE(QDir().mkpath(support()));
        ASSERT_TRUE(QDir().mkpath(inbox()));
    }
    QString journalPath() const { return support() + "/deliveries.jsonl"; }
    QString shot(const QString& name) {
        const QString path = inbox() + "/" + name;
        EXPECT_TRUE(TestFiles::write(path, "picture"));
        return path;
    }
};

const Delivery photos(K::photos, true, QStringLiteral("ok"));
const Delivery folder(K::folder, true, QStringLiteral("ok"));
const Delivery linkFailed(K::link, false, std::nullopt, QStringLiteral("The bucket answered 403."), QStringLiteral("s3"));

} // namespace

TEST_F(DeliveryJournalTest, TheJournalIsInTheSupportFolderAndPrivate) {
    EXPECT_EQ(DeliveryJournal().path(), journalPath());
    const mode_t before = ::umask(0);
    DeliveryJournal journal;
    journal.note("A", shot("a.png"), photos);
    ::umask(before);
    EXPECT_EQ(TestFiles::mode(journalPath()), 0600);
}

// Another start finds what was delivered of every shot that was never settled and whose file is the
// same file in the same place; everything else is forgotten.
TEST_F(DeliveryJournalTest, TheNextStartFindsTheUnsettledShotsWhoseFilesAreStillThere) {
    const QString a = shot("a.png"), b = shot("b.png"), c = shot("c.png"), d = shot("d.png"), e = shot("e.png"),
                  h = shot("h.png");
    {
        DeliveryJournal running;
        running.note("A", a, photos);
        running.note("A", a, folder);
        running.note("B", b, photos);
        running.note("C", c, photos, true);
        running.note("D", d, linkFailed);
        running.note("E", e, photos);
        running.begin("H", h); // on its way, no destination answered yet
        running.begin("B", b);
        running.settled("B"); // logged
        // The process ends here: A, C, D and E were never logged.
    }
    ASSERT_TRUE(QFile::remove(d)); // gone from the inbox
    // Another picture of the same name came: a new file, another inode (the old one is held by a
    // second name, or the new file could be given its number).
    ASSERT_EQ(::link(QFile::encodeName(e).constData(), QFile::encodeName(support() + "/e-held").constData()), 0);
    ASSERT_TRUE(QFile::remove(e));
    ASSERT_TRUE(TestFiles::write(e, "other"));
    {
        QFile torn(journalPath());
        ASSERT_TRUE(torn.open(QIODevice::Append));
        torn.write("{\"id\":\"F\",\"file\":\""); // a line cut short by the end of the process
    }

    DeliveryJournal next;
    const QHash<QString, DeliveryJournal::Pending> pending = next.takePending();
    ASSERT_EQ(pending.size(), 3) << pending.keys().join(", ").toStdString();
    EXPECT_EQ(pending.value(h).id, "H");
    EXPECT_TRUE(pending.value(h).deliveries.isEmpty());
    EXPECT_EQ(pending.value(a).id, "A");
    EXPECT_FALSE(pending.value(a).isPrivate);
    EXPECT_EQ(pending.value(a).deliveries, (QList<Delivery>{photos, folder}));
    EXPECT_EQ(pending.value(c).id, "C");
    EXPECT_TRUE(pending.value(c).isPrivate);
    EXPECT_EQ(pending.value(c).deliveries, QList<Delivery>{photos});

    // The file holds only what is still needed; once both are settled it is gone.
    EXPECT_EQ(DeliveryJournal().takePending().size(), 3);
    next.settled("A");
    next.settled("H");
    EXPECT_TRUE(QFile::exists(journalPath()));
    next.note("G", shot("g.png"), folder); // a shot of this run, in flight
    next.settled("C");
    EXPECT_TRUE(QFile::exists(journalPath()));
    next.settled("G");
    EXPECT_FALSE(QFile::exists(journalPath()));
    EXPECT_TRUE(DeliveryJournal().takePending().isEmpty());
}

// Shots that were all logged leave nothing behind: the journal holds only the shots in flight.
TEST_F(DeliveryJournalTest, SettlingEveryShotRemovesTheFile) {
    DeliveryJournal journal;
    journal.settled("never noted");
    EXPECT_FALSE(QFile::exists(journalPath()));
    journal.note("A", shot("a.png"), photos);
    journal.note("B", shot("b.png"), linkFailed);
    journal.settled("A");
    EXPECT_TRUE(QFile::exists(journalPath()));
    journal.settled("B");
    EXPECT_FALSE(QFile::exists(journalPath()));
}
