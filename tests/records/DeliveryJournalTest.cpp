// The delivery journal: what was delivered of shots not logged yet, read back at the next start.
#include "TestEnv.h"
#include "PeakMemory.h"
#include "PlantedThings.h"
#include "SparseFile.h"

#include "records/DeliveryJournal.h"
#include "records/FlightRecorder.h"
#include "records/Paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QTimeZone>

#include <fcntl.h>
#include <functional>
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

namespace {

ShotEntry line(const QString& id, int minute) {
    ShotEntry e;
    e.id = id;
    e.capturedAt = QDateTime(QDate(2026, 3, 1), QTime(9, minute), QTimeZone::utc());
    e.routedAt = e.capturedAt.addSecs(5);
    e.pixelWidth = 40;
    e.pixelHeight = 30;
    e.bytes = 1234;
    e.recentName = id + ".png";
    e.deliveries = {folder};
    return e;
}

} // namespace

// A line that waited is found again whatever became of its shot's file, in the order the lines began
// to wait; a file set aside only while it is the very file, until it is adopted.
TEST_F(DeliveryJournalTest, WaitingLinesAndFilesSetAsideStayUntilWrittenOrAdopted) {
    const QString a = shot("a.png"), c = shot(".vantrel-shot-C-c.png"), d = shot(".vantrel-shot-D-d.png"),
                  e = shot(".vantrel-shot-E-e.png");
    {
        DeliveryJournal running;
        running.begin("A", a);
        running.begin("B", shot("b.png"));
        running.lineWaits("B", line("B", 1));
        running.lineWaits("A", line("A", 2));
        running.lineWaits("A", line("A", 3)); // the same line once more, changed since
        running.begin("G", shot("g.png"));
        running.lineWaits("G", line("G", 4));
        running.settled("G"); // written
        running.setAside("C", c);
        running.setAside("D", d);
        running.setAside("E", e);
        running.adopted("E");
    }
    ASSERT_TRUE(QFile::remove(a));
    ASSERT_TRUE(QFile::remove(d));
    ASSERT_TRUE(TestFiles::write(d, "another file under the name")); // not the file set aside

    DeliveryJournal next;
    const DeliveryJournal::Taken taken = next.take();
    EXPECT_TRUE(taken.pending.isEmpty()) << taken.pending.keys().join(", ").toStdString();
    using Line = std::pair<QString, ShotEntry>;
    EXPECT_EQ(taken.lines, (QList<Line>{{"B", line("B", 1)}, {"A", line("A", 3)}}));
    EXPECT_EQ(taken.setAside, (QHash<QString, QString>{{c, "C"}}));

    // Kept until the lines are written and the file is adopted; then nothing is left.
    EXPECT_EQ(DeliveryJournal().take().lines.size(), 2);
    next.settled("A");
    next.settled("B");
    ASSERT_TRUE(QFile::exists(journalPath()));
    const DeliveryJournal::Taken again = DeliveryJournal().take();
    EXPECT_TRUE(again.lines.isEmpty());
    EXPECT_EQ(again.setAside, (QHash<QString, QString>{{c, "C"}}));
    next.adopted("C");
    EXPECT_FALSE(QFile::exists(journalPath()));
    const DeliveryJournal::Taken last = DeliveryJournal().take();
    EXPECT_TRUE(last.lines.isEmpty());
    EXPECT_TRUE(last.setAside.isEmpty());
}

namespace {

enum class Name { journal, room };
enum class When { atStart, whileRunning };

struct Planted {
    Thing thing;
    Name name;
    When when;
};

std::string nameOf(const testing::TestParamInfo<Planted>& info) {
    return std::string(thingName(info.param.thing)) + (info.param.name == Name::journal ? "AsJournal" : "AsRoom") +
           (info.param.when == When::atStart ? "AtStart" : "WhileRunning");
}

class JournalBesideOtherThings : public DeliveryJournalTest, public testing::WithParamInterface<Planted> {
protected:
    QString target() const { return journalPath() + (GetParam().name == Name::room ? ".reserve" : ""); }
    void plant() {
        ::unlink(QFile::encodeName(target()).constData()); // ours: the journal's own file or room
        m_thing.plant(GetParam().thing, target(), scratch());
    }
    void untouched() const { m_thing.expectUntouched(); }
    // Runs `work`, which must not wait on the thing.
    void withoutWaiting(const std::function<void()>& work) {
        EXPECT_TRUE(endsWithoutWaiting(work, m_thing.fifos()))
            << "the journal waited on " << target().toStdString();
    }

private:
    PlantedThing m_thing;
};

} // namespace

// A FIFO, a folder or a link to either or to a device under the journal's name or its room's, put
// there before a start or while the application runs: nothing waits on it, nothing moves or removes
// it, the event log says so, and the notes go on under another name, where the next start finds
// them, so that no shot is sent twice.
TEST_P(JournalBesideOtherThings, NothingWaitsAndNothingIsLost) {
    const QString a = shot("a.png"), b = shot("b.png");
    if (GetParam().when == When::atStart) plant();
    withoutWaiting([&] {
        DeliveryJournal running;
        running.take();
        running.begin("A", a, false, {K::photos, K::folder});
        running.note("A", a, photos);
        if (GetParam().when == When::whileRunning) plant();
        running.note("A", a, folder);
        running.begin("B", b);
        // The process ends here.
    });
    untouched();
    FlightRecorder::shared().flush();
    const QList<QJsonObject> moved = events("journal-moved");
    ASSERT_EQ(moved.size(), 1);
    EXPECT_EQ(moved[0]["refused"].toString(), QFileInfo(target()).fileName());
    EXPECT_EQ(moved[0]["to"].toString(), "deliveries-1.jsonl");
    // Each note once under the new name: carried over, not written again.
    QList<QByteArray> lines = TestFiles::read(support() + "/deliveries-1.jsonl").split('\n');
    lines.removeAll(QByteArray());
    EXPECT_EQ(lines.size(), 4);
    EXPECT_EQ(QSet<QByteArray>(lines.begin(), lines.end()).size(), lines.size());

    withoutWaiting([&] {
        DeliveryJournal next;
        const QHash<QString, DeliveryJournal::Pending> pending = next.takePending();
        ASSERT_EQ(pending.size(), 2) << pending.keys().join(", ").toStdString();
        EXPECT_EQ(pending.value(a).deliveries, (QList<Delivery>{photos, folder}));
        EXPECT_EQ(pending.value(b).id, "B");
        next.settled("A");
        next.settled("B");
    });
    untouched();
    // Nothing but the thing and the room of the name the journal went on with.
    QStringList left = QDir(support()).entryList({"deliveries*"}, QDir::AllEntries | QDir::System | QDir::Hidden |
                                                                      QDir::NoDotAndDotDot);
    left.removeOne(QFileInfo(target()).fileName());
    left.removeOne("deliveries-1.jsonl.reserve");
    EXPECT_EQ(left, QStringList{});
}

INSTANTIATE_TEST_SUITE_P(
    Things, JournalBesideOtherThings,
    testing::Values(Planted{Thing::fifo, Name::room, When::atStart}, Planted{Thing::fifo, Name::room, When::whileRunning},
                    Planted{Thing::fifo, Name::journal, When::atStart},
                    Planted{Thing::fifo, Name::journal, When::whileRunning},
                    Planted{Thing::folder, Name::room, When::atStart},
                    Planted{Thing::folder, Name::room, When::whileRunning},
                    Planted{Thing::folder, Name::journal, When::atStart},
                    Planted{Thing::folder, Name::journal, When::whileRunning},
                    Planted{Thing::linkToFifo, Name::room, When::whileRunning},
                    Planted{Thing::linkToFifo, Name::journal, When::atStart},
                    Planted{Thing::linkToDevice, Name::room, When::atStart},
                    Planted{Thing::linkToDevice, Name::journal, When::whileRunning}),
    nameOf);

// Every name the journal may take holds a FIFO: nothing waits on them, the event log says the notes
// stay in memory, and the journal goes on answering as it does.
TEST_F(DeliveryJournalTest, WithEveryNameTakenTheNotesStayInMemory) {
    DeliveryJournal journal;
    QStringList fifos;
    for (int slot = 0; slot < DeliveryJournal::names; ++slot) {
        fifos << journal.fileOf(slot);
        ASSERT_EQ(::mkfifo(QFile::encodeName(fifos.last()).constData(), 0600), 0);
    }
    const QString a = shot("a.png");
    EXPECT_TRUE(endsWithoutWaiting(
        [&] {
            EXPECT_TRUE(journal.take().pending.isEmpty());
            journal.begin("A", a);
            journal.note("A", a, photos);
            journal.lineWaits("A", line("A", 1));
            journal.settled("A");
        },
        fifos));
    FlightRecorder::shared().flush();
    const QList<QJsonObject> said = events("journal-in-memory");
    ASSERT_EQ(said.size(), 1);
    EXPECT_EQ(said[0]["refused"].toString(), "deliveries.jsonl");
    EXPECT_EQ(said[0]["type"].toString(), "a FIFO");
    for (const QString& fifo : fifos) {
        struct stat st {};
        EXPECT_TRUE(::lstat(QFile::encodeName(fifo).constData(), &st) == 0 && S_ISFIFO(st.st_mode)) << fifo.toStdString();
    }
}

namespace {

struct PastTheBound {
    const char* name;
    int slot;            // the name that holds a journal past its bound
    int kept;            // the name that holds a journal of the right size
    QStringList earlier; // names already taken beside the journal
    QString asideName;   // what the large one is set aside as
};

class JournalPastItsBound : public DeliveryJournalTest, public testing::WithParamInterface<PastTheBound> {};

std::string nameOfBound(const testing::TestParamInfo<PastTheBound>& info) {
    return info.param.name;
}

} // namespace

// A name of the journal that holds a gibibyte is never read at start: the file is set aside whole
// under a free name beside it, the event log says so, memory stays small, and what the other names
// hold is taken as ever.
TEST_P(JournalPastItsBound, IsSetAsideUnreadAndTheStartGoesOn) {
    const PastTheBound& c = GetParam();
    DeliveryJournal journal;
    const QString a = shot("a.png"), b = shot("b.png");
    {
        DeliveryJournal running(journal.fileOf(c.kept));
        running.note("B", b, photos);
    }
    for (const QString& name : c.earlier)
        ASSERT_TRUE(TestFiles::write(support() + "/" + name, "someone's"));
    // A sound note at its end: were the file read, shot A would count as delivered.
    const qint64 gib = qint64(1) << 30;
    QByteArray note = "\n{\"delivery\":" + photos.toJson() + ",\"file\":\"" + a.toUtf8() + "\",\"id\":\"A\"}\n";
    ASSERT_TRUE(SparseFile::make(journal.fileOf(c.slot), gib, note));

    PeakMemory::reset();
    const long before = PeakMemory::peakKiB();
    const DeliveryJournal::Taken taken = journal.take();
    const long grown = PeakMemory::peakKiB() - before;
    EXPECT_LT(grown, 64 * 1024) << "peak memory grew by " << grown << " KiB";

    EXPECT_EQ(taken.pending.keys(), QStringList{QDir::cleanPath(b)});
    EXPECT_LT(SparseFile::size(journal.fileOf(c.slot)), DeliveryJournal::maxBytes);
    EXPECT_EQ(SparseFile::size(support() + "/" + c.asideName), gib + note.size());
    for (const QString& name : c.earlier)
        EXPECT_EQ(TestFiles::read(support() + "/" + name), "someone's");
    const QList<QJsonObject> said = events("support-file-set-aside");
    ASSERT_EQ(said.size(), 1);
    EXPECT_EQ(said[0]["file"].toString(), QFileInfo(journal.fileOf(c.slot)).fileName());
    EXPECT_EQ(said[0]["to"].toString(), c.asideName);
    EXPECT_EQ(said[0]["bytes"].toString(), QString::number(gib + note.size()));
    EXPECT_EQ(said[0]["bound"].toString(), QString::number(DeliveryJournal::maxBytes));

    // The next start finds the journal it wrote, and leaves the set-aside file alone.
    EXPECT_EQ(DeliveryJournal().take().pending.keys(), QStringList{QDir::cleanPath(b)});
    EXPECT_EQ(SparseFile::size(support() + "/" + c.asideName), gib + note.size());
}

INSTANTIATE_TEST_SUITE_P(
    Names, JournalPastItsBound,
    testing::Values(PastTheBound{"TheJournal", 0, 1, {}, "deliveries-too-large.jsonl"},
                    PastTheBound{"AFallBackWithItsNameTaken", 2, 0, {"deliveries-2-too-large.jsonl"},
                                 "deliveries-2-too-large-1.jsonl"}),
    nameOfBound);
