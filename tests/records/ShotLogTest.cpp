/*
 * Runs the Shot Log on real files: appending, reading, rewriting lines, sweeping out old entries
 * and setting a log past its bound aside. A test typically writes exact bytes, runs one operation
 * and then compares the bytes, the file's inode or the recorded events, because lines that do not
 * decode must survive and a change that touches nothing must not write. The fixture makes one log
 * object per test on first use. Reads and sweeps are given the same fixed moment, so ages do not
 * depend on the clock.
 */
#include "PeakMemory.h"
#include "ShotEntryPrint.h"
#include "SparseFile.h"
#include "TestEnv.h"

#include "records/FlightRecorder.h"
#include "records/ShotLog.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonObject>

#include <csignal>
#include <limits>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>

namespace {

// A fixed local moment; the day cut-offs count calendar days in local time.
const QDateTime now(QDate(2026, 3, 10), QTime(10, 0), Qt::LocalTime);

// capturedAt lies three seconds before routedAt, so the two give different answers at a cut-off:
// an entry routed exactly on it was captured before it.
ShotEntry entry(const QString& id, const QDateTime& routedAt) {
    ShotEntry e;
    e.id = id;
    e.capturedAt = routedAt.addSecs(-3);
    e.routedAt = routedAt;
    e.pixelWidth = 1440;
    e.pixelHeight = 900;
    e.bytes = 250'000;
    e.deliveries = {Delivery(DestinationKind::clipboard, true)};
    return e;
}

// Expected contents come from the encoder itself, so these tests check which lines stand where;
// the spelling of a line is pinned in ShotEntryTest.cpp. The entry must be encodable, as the
// result is used without a check.
QByteArray line(const ShotEntry& e) {
    return *e.toJson() + '\n';
}

QStringList ids(const QList<ShotEntry>& entries) {
    QStringList out;
    for (const ShotEntry& e : entries)
        out << e.id;
    return out;
}

// The tests compare st_ino: a file replaced by a new one gets another inode, while a file left
// alone keeps its own. If the call fails the result stays zeroed.
struct stat statOf(const QString& path) {
    struct stat st {};
    ::stat(QFile::encodeName(path).constData(), &st);
    return st;
}

// Lines a full reader skips: torn, not UTF-8, from another version, an unknown kind.
const QByteArray torn = R"({"id":"torn","capturedAt":"2026-03-10T09:00:00Z","routedAt":"2026-0)";
// The bytes FF and FE occur nowhere in valid UTF-8, though the line has the shape of an object.
const QByteArray notUtf8 = "{\"id\":\"\xff\xfe\",\"note\":\"caf\xe9\"}";
// Sound JSON with a kind the decoder does not know. Its times are from 2020, so a sweep that
// judged it by age would drop it; the sweep tests expect it to stay.
const QByteArray unknownKind =
    R"({"id":"K","capturedAt":"2020-01-01T00:00:00Z","routedAt":"2020-01-01T00:00:00Z","pixelWidth":1,)"
    R"("pixelHeight":1,"bytes":1,"deliveries":[{"kind":"fax","ok":true}],"dismissed":false})";

class ShotLogTest : public TempFolders {
protected:
    QString path() const { return support() + "/shots.jsonl"; }
    QByteArray contents() const { return TestFiles::read(path()); }
    // Made on first use, so a test can put a file in place before the log object exists. The same
    // object then serves the whole test. The creation has no lock, so the first call has to come
    // before any threads start.
    ShotLog& log() {
        if (!m_log) m_log = std::make_unique<ShotLog>(path());
        return *m_log;
    }
    // A failed ASSERT leaves only this helper; the test is marked as failed but goes on.
    void writeLog(const QByteArray& bytes) { ASSERT_TRUE(TestFiles::write(path(), bytes)); }

private:
    std::unique_ptr<ShotLog> m_log;
};

// Limits the size of any file this process writes, so that writing a larger one fails, even
// for root. The event log stays below the limit.
class FileSizeLimit {
public:
    // The limit holds for the whole process while the object lives, so it belongs in a narrow
    // scope.
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &m_old);
        // Writing past the limit raises SIGXFSZ, which ends the process by default. It is ignored
        // before the limit is set, so that the write fails with an error instead.
        m_oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = m_old;
        // Only the soft limit is lowered. The hard one stays, so the destructor can raise the soft
        // limit again without special rights.
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    // The limit goes back first and the handler second, so that no write meets the low limit with
    // the default action in place.
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &m_old);
        std::signal(SIGXFSZ, m_oldHandler);
    }

private:
    rlimit m_old{};
    void (*m_oldHandler)(int) = nullptr;
};

} // namespace

// --- Appending ---

TEST_F(ShotLogTest, FirstAppendCreatesAPrivateFileWithoutLeadingLineFeed) {
    // There is no file yet, and append must not take that for a torn last line that needs ending.
    log().append(entry("A", now));
    EXPECT_EQ(contents(), line(entry("A", now)));
    EXPECT_EQ(TestFiles::mode(path()), 0600);
}

TEST_F(ShotLogTest, FirstAppendOfARunNarrowsAWidenedFile) {
    writeLog(line(entry("A", now)));
    ::chmod(QFile::encodeName(path()).constData(), 0644);
    // The file was widened before this log object first appended, and that first append sets the
    // mode back without touching the line already there.
    log().append(entry("B", now));
    EXPECT_EQ(TestFiles::mode(path()), 0600);
    EXPECT_EQ(contents(), line(entry("A", now)) + line(entry("B", now)));
}

TEST_F(ShotLogTest, TornLastLineGetsItsLineFeedAndStaysSkipped) {
    writeLog(line(entry("A", now)) + torn);
    EXPECT_FALSE(ShotLog::endsWithNewline(path()));
    // The torn line has no line feed, so append writes one first. Without it B would run on from
    // the torn text and be lost with it.
    log().append(entry("B", now.addSecs(1)));
    EXPECT_EQ(contents(), line(entry("A", now)) + torn + "\n" + line(entry("B", now.addSecs(1))));
    EXPECT_EQ(ids(log().entries(1, now)), QStringList({"B", "A"}));
}

TEST_F(ShotLogTest, EndsWithNewlineOfMissingEmptyAndWholeFiles) {
    // True means that an append has nothing to mend. Missing and empty files count as such, which
    // keeps a stray line feed out of a new log.
    EXPECT_TRUE(ShotLog::endsWithNewline(path()));
    writeLog("");
    EXPECT_TRUE(ShotLog::endsWithNewline(path()));
    writeLog("x\n");
    EXPECT_TRUE(ShotLog::endsWithNewline(path()));
}

TEST_F(ShotLogTest, AppendThatCannotOpenTheFileIsRecorded) {
    ASSERT_TRUE(QDir().mkpath(path())); // a folder where the file should be
    log().append(entry("A", now));
    const auto failed = events("shotlog-append-failed");
    ASSERT_EQ(failed.size(), 1);
    EXPECT_EQ(failed[0].value("why").toString(), "open");
    // Opening a folder for writing fails with EISDIR, for root too. The event carries the number
    // as text.
    EXPECT_EQ(failed[0].value("errno").toString(), QString::number(EISDIR));
}

TEST_F(ShotLogTest, AppendGoesOnWhenTheFoldersCannotBeMade) {
    const QString elsewhere = scratch() + "/shots.jsonl";
    // With a plain file where the support folder belongs, no folder can be made there. The log
    // itself lies elsewhere, so the append must still go through.
    ASSERT_TRUE(TestFiles::write(support(), "a file, not a folder"));
    ShotLog other(elsewhere);
    other.append(entry("A", now));
    EXPECT_EQ(TestFiles::read(elsewhere), line(entry("A", now)));
}

TEST_F(ShotLogTest, EntryThatCannotBeEncodedIsRecordedAndNotWritten) {
    ShotEntry e = entry("A", now);
    // NaN has no spelling in JSON, so toJson() gives nothing. The entry is given up before any
    // byte is written, and the event names it by its id.
    e.duration = std::nan("");
    log().append(e);
    EXPECT_EQ(contents(), QByteArray());
    const auto failed = events("shotlog-append-failed");
    ASSERT_EQ(failed.size(), 1);
    EXPECT_EQ(failed[0].value("why").toString(), "encode");
    EXPECT_EQ(failed[0].value("id").toString(), "A");
}

TEST_F(ShotLogTest, AppendsFromManyThreadsEachMakeOneWholeLine) {
    // Taken before the threads start, because log() creates the object on its first call without a
    // lock.
    ShotLog& shotLog = log();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&shotLog, t] {
            for (int i = 0; i < 50; ++i)
                shotLog.append(entry(QString("%1-%2").arg(t).arg(i), now));
        });
    for (std::thread& t : threads)
        t.join();
    // Four threads of 50 appends make 200 lines. Both counts are needed: mixed lines could still
    // hold 200 line feeds, but they would not all decode.
    EXPECT_EQ(contents().count('\n'), 200);
    EXPECT_EQ(log().entries(1, now).size(), 200);
}

// --- Reading ---

TEST_F(ShotLogTest, EntriesWithinCalendarDaysNewestFirstTiesInFileOrder) {
    // "edge" lies exactly on the cut-off for one day and is kept; "before" is one second older and
    // is not. The cut-off here keeps the time of day, unlike the window of ShotLogIndex, which
    // opens at midnight.
    const QDateTime yesterday = now.addDays(-1);
    for (const ShotEntry& e :
         {entry("edge", yesterday), entry("before", yesterday.addSecs(-1)), entry("tie1", now.addSecs(-60)),
          entry("late", now.addSecs(-10)), entry("tie2", now.addSecs(-60))})
        log().append(e);
    EXPECT_EQ(ids(log().entries(1, now)), QStringList({"late", "tie1", "tie2", "edge"}));
    // Zero days put the cut-off at the given moment itself, and all five entries were routed
    // before it.
    EXPECT_EQ(ids(log().entries(0, now)), QStringList());
    EXPECT_EQ(ids(log().recentEntries(1, now)), QStringList({"late", "tie1", "tie2", "edge"}));
    EXPECT_EQ(ids(log().recentEntries(0, now)), QStringList());
    // newest() goes by place in the file, not by time: "tie2" was appended last, although "late"
    // was routed 50 seconds after it.
    EXPECT_EQ(log().newest(1, now)->id, "tie2");
}

TEST_F(ShotLogTest, ReadersSkipWhatDoesNotDecodeAndKeepEverythingElse) {
    writeLog(line(entry("A", now)) + notUtf8 + "\n\n" + unknownKind + "\n" + torn + "\n" +
             line(entry("B", now)) + "garbage");
    // A and B have the same time, so they stay in file order, while newest() gives B after passing
    // over the rubbish behind it.
    EXPECT_EQ(ids(log().entries(30, now)), QStringList({"A", "B"}));
    EXPECT_EQ(log().newest(30, now)->id, "B");
}

// The newest entries of a log of a gibibyte, read from its end: the read stops at the first entry
// routed before the cut-off, takes little memory and leaves the file where it is.
TEST_F(ShotLogTest, RecentEntriesReadFromTheEndUpToTheCutOff) {
    const qint64 gib = qint64(1) << 30;
    // The leading line feed ends whatever fills the file before it, so "old" starts a line of its
    // own. "late" is one minute past the seven days and is where a read from the end must stop. A
    // and B stand before the 2000 others although B is the newest of all, so the result has to be
    // sorted after reading.
    QByteArray last = "\n" + line(entry("old", now.addDays(-9))) + line(entry("late", now.addDays(-7).addSecs(-60))) +
                      line(entry("A", now.addDays(-6))) + torn +
                      "\n" + line(entry("B", now.addSecs(-60)));
    for (int i = 0; i < 2000; ++i)
        last += line(entry(QString::number(i), now.addDays(-5).addSecs(i)));
    ASSERT_TRUE(QDir().mkpath(support()));
    ASSERT_TRUE(SparseFile::make(path(), gib, last));

    // The peak is reset first, so that the growth measured below belongs to this read and not to
    // building the file.
    PeakMemory::reset();
    const long before = PeakMemory::peakKiB();
    const QList<ShotEntry> found = log().recentEntries(7, now);
    const long grown = PeakMemory::peakKiB() - before;
    EXPECT_LT(grown, 32 * 1024) << "peak memory grew by " << grown << " KiB";
    // The 2000 numbered entries and A and B; the torn line between those two neither counts nor
    // stops the read. By time B comes first, then 1999, and A, six days old, comes last.
    ASSERT_EQ(found.size(), 2002);
    EXPECT_EQ(found.first().id, "B");
    EXPECT_EQ(found.at(1).id, "1999");
    EXPECT_EQ(found.last().id, "A");
    // recentEntries() leaves a log of this size where it is and records nothing, while the readers
    // tested at the end of this document set it aside.
    EXPECT_EQ(SparseFile::size(path()), gib + last.size());
    EXPECT_TRUE(events("support-file-set-aside").isEmpty());
}

TEST_F(ShotLogTest, MissingOrEmptyLogReadsAsEmpty) {
    // For a reader a missing log is simply empty. A rewrite reports it instead, as
    // UnreadableLogIsReportedByRewrites shows.
    EXPECT_TRUE(log().entries(30, now).isEmpty());
    EXPECT_EQ(log().newest(30, now), std::nullopt);
    writeLog("");
    EXPECT_TRUE(log().entries(30, now).isEmpty());
    EXPECT_EQ(log().newest(30, now), std::nullopt);
}

TEST_F(ShotLogTest, NewestIsTheLastDecodableLineWithinTheWindow) {
    // More than one read block of entries, then a long line of rubbish without a line feed.
    QByteArray bytes;
    for (int i = 0; i < 2000; ++i)
        bytes += line(entry(QString::number(i), now.addDays(-3).addSecs(i)));
    bytes += QByteArray(200'000, 'x');
    writeLog(bytes);
    // The entries are about three days old, so a window of four days finds the last one behind the
    // rubbish and a window of two finds nothing.
    EXPECT_EQ(log().newest(4, now)->id, "1999");
    EXPECT_EQ(log().newest(2, now), std::nullopt);

    // The first line of the file is found too.
    writeLog(line(entry("first", now)) + QByteArray(150'000, 'y') + "\n" + QByteArray(70'000, 'z'));
    // The entry starts at the first byte with no line feed before it, and the search from the end
    // has to pass 220,000 bytes of rubbish to reach it.
    EXPECT_EQ(log().newest(1, now)->id, "first");
}

// Lines written by other writers: blanks, other member orders, offsets, escapes, repeated keys.
// Whatever shortcut the log takes, these must read as a full decoder reads them.
TEST_F(ShotLogTest, UnusualSpellingsReadAndChangeLikeAnyLine) {
    // 11:00 at +02:00 is 09:00 UTC. The braces inside the detail text are no structure, so
    // counting braces without minding strings would misread this line.
    const QByteArray spaced =
        R"({ "routedAt" : "2026-03-10T11:00:00+02:00", "id" : "spaced", "capturedAt":"2026-03-10T08:00:00Z",)"
        R"( "pixelWidth":1, "pixelHeight":1, "bytes":1, "deliveries":[{"kind":"link","ok":true,"detail":"}{"}],)"
        R"( "dismissed":false })";
    // Decoded, the keys are "id" and "routedAt", but a plain search for either finds nothing.
    const QByteArray escaped =
        R"({"i\u0064":"escaped","capturedAt":"2026-03-10T08:00:00Z","routed\u0041t":"2026-03-10T09:00:00Z",)"
        R"("pixelWidth":1,"pixelHeight":1,"bytes":1,"deliveries":[],"dismissed":false})";
    // The later of two equal keys counts. Taking the first would give a time in 2020 and lose the
    // line as old.
    const QByteArray twice =
        R"({"id":"twice","routedAt":"2020-01-01T00:00:00Z","capturedAt":"2026-03-10T08:00:00Z",)"
        R"("routedAt":"2026-03-10T09:30:00Z","pixelWidth":1,"pixelHeight":1,"bytes":1,"deliveries":[],)"
        R"("dismissed":false})";
    // The inner object has an id and a time of its own; only those at the top level belong to the
    // entry.
    const QByteArray nested =
        QByteArray(*entry("nested", now.addSecs(-100)).toJson())
            .replace("\"dismissed\"", R"("later":{"id":"A","routedAt":"2000-01-01T00:00:00Z"},"dismissed")");
    writeLog(spaced + "\n" + escaped + "\n" + twice + "\n" + nested + "\n");

    QStringList expected;
    // The full decoder says what to expect, so the test follows it and holds no second list of
    // rules.
    for (const QByteArray& l : {spaced, escaped, twice, nested})
        if (const auto e = ShotEntry::fromJson(l); e && e->routedAt >= ShotLog::cutoff(1, now))
            expected << e->id;
    ASSERT_EQ(expected.size(), 4) << "every line decodes in full and is recent";
    const QStringList found = ids(log().entries(1, now));
    EXPECT_EQ(QSet<QString>(found.begin(), found.end()), QSet<QString>(expected.begin(), expected.end()));

    for (const QString& id : expected) {
        // Each line must be found under its decoded id, however it is spelled in the file.
        const ShotLog::Mutation m = log().mutate(id, [](ShotEntry& e) { e.textCopied = true; });
        ASSERT_TRUE(m.entry) << id.toStdString();
        EXPECT_TRUE(m.saved);
    }
    for (const ShotEntry& e : log().entries(1, now))
        EXPECT_EQ(e.textCopied, true) << e.id.toStdString();

    // Nothing here is older than a day: a sweep keeps every line.
    const QByteArray before = contents();
    log().sweep(1, now);
    EXPECT_EQ(contents(), before);
    // A sweep that drops nothing makes no backup either.
    EXPECT_FALSE(QFile::exists(path() + ".bak"));
}

// --- Rewriting ---

TEST_F(ShotLogTest, MutateRewritesTheLineInPlaceAndKeepsOtherLinesByteForByte) {
    const QByteArray a = line(entry("A", now)), b = line(entry("B", now)), c = line(entry("C", now));
    writeLog(a + notUtf8 + "\n" + b + "\n\n" + torn + "\n" + c);
    // Only B is decoded, changed and written anew; its neighbours, readable or not, must come
    // through as the same bytes.
    const ShotLog::Mutation m = log().mutate("B", [](ShotEntry& e) {
        e.deliveries.append(Delivery(DestinationKind::link, false, std::nullopt, QString("No network.")));
    });
    ASSERT_TRUE(m.entry);
    EXPECT_TRUE(m.saved);
    EXPECT_EQ(m.entry->deliveries.size(), 2);
    // The blank line goes; everything else stays where it was.
    EXPECT_EQ(contents(), a + notUtf8 + "\n" + line(*m.entry) + torn + "\n" + c);
    EXPECT_EQ(TestFiles::mode(path()), 0600);
    // All three entries share one time and so keep file order, which puts B at index 1.
    EXPECT_EQ(log().entries(1, now)[1].deliveries.size(), 2);
}

TEST_F(ShotLogTest, ChangeThatMatchesNothingDoesNotWrite) {
    // A rewrite would drop these blank lines, so finding them afterwards shows, like the inode,
    // that nothing was written.
    writeLog(line(entry("A", now)) + "\n\n");
    const struct stat before = statOf(path());
    const ShotLog::Mutation m = log().mutate("Z", [](ShotEntry& e) { e.markedUp = true; });
    EXPECT_EQ(m.entry, std::nullopt);
    // An id that is not found is no failure: there was nothing to save, so saved stays true and
    // the empty entry tells the caller.
    EXPECT_TRUE(m.saved);
    EXPECT_TRUE(log().update(entry("Z", now)));
    EXPECT_TRUE(log().update(QList<ShotEntry>{}));
    const struct stat after = statOf(path());
    EXPECT_EQ(before.st_ino, after.st_ino);
    EXPECT_EQ(contents(), line(entry("A", now)) + "\n\n");
    EXPECT_TRUE(events("shotlog-write-failed").isEmpty());
}

TEST_F(ShotLogTest, UpdateReplacesEveryLineOfEachIdLaterListEntryWins) {
    writeLog(line(entry("A", now)) + line(entry("B", now)) + line(entry("A", now)));
    ShotEntry a1 = entry("A", now), a2 = entry("A", now), b = entry("B", now);
    a1.markedUp = true;
    a2.textCopied = true;
    b.dismissed = true;
    // The file holds A twice and so does the list. Both lines take a2 as a whole; nothing of a1,
    // such as markedUp, is merged in.
    EXPECT_TRUE(log().update(QList<ShotEntry>{a1, b, a2}));
    EXPECT_EQ(contents(), line(a2) + line(b) + line(a2));
}

TEST_F(ShotLogTest, FailedSaveIsReportedAndLeavesTheFileAsItWas) {
    QByteArray bytes;
    // A hundred lines come to well over 8192 bytes, so writing the log anew under the limit below
    // must fail.
    for (int i = 0; i < 100; ++i)
        bytes += line(entry(QString::number(i), now));
    writeLog(bytes);
    ShotLog::Mutation m;
    bool updated = true;
    {
        // The limit starts after the log has been written and ends before the checks.
        const FileSizeLimit limit(8192);
        m = log().mutate("7", [](ShotEntry& e) { e.textCopied = true; });
        updated = log().update(entry("8", now));
        FlightRecorder::shared().flush();
    }
    // An entry given back does not mean that it was stored; callers have to look at saved as well.
    ASSERT_TRUE(m.entry) << "the changed entry is still given";
    EXPECT_EQ(m.entry->textCopied, true);
    EXPECT_FALSE(m.saved);
    EXPECT_FALSE(updated);
    EXPECT_EQ(contents(), bytes);
    // A failed save must not leave its temporary file behind, hidden ones included.
    EXPECT_EQ(QDir(support()).entryList(QDir::Hidden | QDir::Files).filter(".tmp"), QStringList());
    const auto failed = events("shotlog-write-failed");
    ASSERT_EQ(failed.size(), 2);
    EXPECT_EQ(failed[0].value("op").toString(), "mutate");
    EXPECT_EQ(failed[1].value("op").toString(), "update");
}

TEST_F(ShotLogTest, UnreadableLogIsReportedByRewrites) {
    // There is no file here. Unlike an id that is not found, this counts as a failed save, so a
    // caller can tell the two apart.
    const ShotLog::Mutation m = log().mutate("A", [](ShotEntry&) {});
    EXPECT_EQ(m.entry, std::nullopt);
    EXPECT_FALSE(m.saved);
    const auto failed = events("shotlog-write-failed");
    ASSERT_EQ(failed.size(), 1);
    EXPECT_EQ(failed[0].value("op").toString(), "mutate");
    EXPECT_EQ(failed[0].value("why").toString(), "unreadable");
}

// --- Sweeping ---

class ShotLogSweepTest : public ShotLogTest {
protected:
    // `old` entries from ten days ago followed by `recent` ones from today.
    QByteArray logOf(int old, int recent) {
        // The same arguments give the same bytes, so logOf(0, 6) is exactly what must remain of
        // logOf(5, 6). Each recent entry is one second older than the one before it, so the last
        // line is not the newest by time.
        QByteArray bytes;
        for (int i = 0; i < old; ++i)
            bytes += line(entry("old" + QString::number(i), now.addDays(-10)));
        for (int i = 0; i < recent; ++i)
            bytes += line(entry("new" + QString::number(i), now.addSecs(-i)));
        return bytes;
    }
};

TEST_F(ShotLogSweepTest, RefusesToDropMostOfALargeLog) {
    // Of 11 lines only 5 would stay, less than half, so the sweep leaves the log alone, makes no
    // backup and records the figures. With 10 entries SmallLogMayBeEmptied sees even a full
    // clearing go through.
    writeLog(logOf(6, 5));
    log().sweep(7, now);
    EXPECT_EQ(contents(), logOf(6, 5));
    EXPECT_FALSE(QFile::exists(path() + ".bak"));
    const auto refused = events("shotlog-sweep-refused");
    ASSERT_EQ(refused.size(), 1);
    EXPECT_EQ(refused[0].value("lines").toString(), "11");
    EXPECT_EQ(refused[0].value("wouldKeep").toString(), "5");
    EXPECT_EQ(refused[0].value("keepDays").toString(), "7");
}

TEST_F(ShotLogSweepTest, DropsOldEntriesAfterBackingUpTheWholeFile) {
    // One recent entry more and one old entry fewer than in the refused case: 6 of 11 stay, and
    // the sweep goes ahead.
    writeLog(logOf(5, 6));
    log().sweep(7, now);
    EXPECT_EQ(TestFiles::read(path() + ".bak"), logOf(5, 6));
    EXPECT_EQ(contents(), logOf(0, 6));
    EXPECT_EQ(TestFiles::mode(path()), 0600);
    EXPECT_EQ(TestFiles::mode(path() + ".bak"), 0600);
}

TEST_F(ShotLogSweepTest, SmallLogMayBeEmptied) {
    // The blank line does not count towards the size: ten entries and a blank are still a small
    // log.
    writeLog(logOf(10, 0) + "\n");
    log().sweep(7, now);
    EXPECT_EQ(contents(), QByteArray());
    EXPECT_EQ(TestFiles::read(path() + ".bak"), logOf(10, 0) + "\n") << "the backup keeps blank lines";
}

TEST_F(ShotLogSweepTest, NothingOldWritesNothing) {
    // A blank line alone is no reason to rewrite, although a rewrite for another cause would
    // remove it.
    writeLog(logOf(0, 3) + "\n");
    const struct stat before = statOf(path());
    log().sweep(7, now);
    EXPECT_EQ(statOf(path()).st_ino, before.st_ino);
    EXPECT_FALSE(QFile::exists(path() + ".bak"));
}

TEST_F(ShotLogSweepTest, UndecodableLinesSurviveAndCountAsKept) {
    // 8 old, 2 recent and 3 that do not decode: 5 of 13 kept, refused.
    const QByteArray odd = notUtf8 + "\n" + unknownKind + "\n" + torn + "\n";
    writeLog(logOf(8, 2) + odd);
    log().sweep(7, now);
    EXPECT_EQ(contents(), logOf(8, 2) + odd);
    ASSERT_EQ(events("shotlog-sweep-refused").size(), 1);
    EXPECT_EQ(events("shotlog-sweep-refused")[0].value("wouldKeep").toString(), "5");

    // 4 old, 2 recent and the 3: 5 of 9 kept, and the odd lines stay byte for byte.
    writeLog(odd + logOf(4, 2));
    log().sweep(7, now);
    EXPECT_EQ(contents(), odd + logOf(0, 2));
}

TEST_F(ShotLogSweepTest, NeverDropsLinesWithoutABackup) {
    writeLog(logOf(5, 6));
    // A folder (not empty) in the backup's place: it cannot be replaced, even by root.
    ASSERT_TRUE(QDir().mkpath(path() + ".bak/keep"));
    // Six of 11 lines would stay, so the sweep is not refused and gets as far as the backup. That
    // comes before the log is touched, so its failure leaves every line in place.
    log().sweep(7, now);
    EXPECT_EQ(contents(), logOf(5, 6));
    const auto failed = events("shotlog-write-failed");
    ASSERT_EQ(failed.size(), 1);
    EXPECT_EQ(failed[0].value("op").toString(), "sweep");
    EXPECT_EQ(failed[0].value("why").toString(), "backup");
    EXPECT_EQ(QDir(support()).entryList(QDir::Hidden | QDir::Files).filter(".tmp"), QStringList());
}

TEST_F(ShotLogSweepTest, DaysBeyond32BitsKeepEveryEntry) {
    // As a 32-bit number 4294967295 is -1 and 2147483648 is negative: every entry would be old.
    const qint64 most = std::numeric_limits<qint64>::max();
    // The first two values go wrong when cut to 32 bits; the others lie beyond what the calendar
    // arithmetic accepts.
    for (const qint64 days : {qint64(4294967295), qint64(2147483648), qint64(100'000'001), most}) {
        SCOPED_TRACE(days);
        // A log this small has no protection against being mostly cleared, so a wrong cut-off
        // would show as lost lines.
        writeLog(logOf(4, 2));
        log().sweep(days, now);
        EXPECT_EQ(contents(), logOf(4, 2));
        EXPECT_EQ(log().entries(days, now).size(), 6);
        // "new1" is the last line of the file, though "new0" is a second newer.
        EXPECT_EQ(log().newest(days, now)->id, "new1");
        // An invalid time stands for having no cut-off, so callers must test for it before they
        // compare.
        EXPECT_FALSE(ShotLog::cutoff(days, now).isValid());
    }
    EXPECT_FALSE(QFile::exists(path() + ".bak"));
    // Negative days beyond the calendar put the cut-off in the future, without overflowing.
    EXPECT_GT(ShotLog::cutoff(std::numeric_limits<qint64>::min(), now), now);
    // The days come off in local time before the change to UTC. Where clocks change in between,
    // three days are not 72 hours.
    EXPECT_EQ(ShotLog::cutoff(3, now), now.addDays(-3).toUTC());
}

TEST_F(ShotLogTest, UpdateEachChangesTheEntriesItIsGivenAndWritesOnce) {
    writeLog(line(entry("A", now)) + torn + "\n" + line(entry("B", now)) + line(entry("C", now)));
    // An empty result leaves the entry as it is; a returned one replaces its line. The changed
    // entries come back in file order.
    const QList<ShotEntry> changed = log().updateEach([](const ShotEntry& e) -> std::optional<ShotEntry> {
        if (e.id == "A") return std::nullopt;
        ShotEntry next = e;
        next.textCopied = true;
        return next;
    });
    EXPECT_EQ(ids(changed), QStringList({"B", "C"}));
    const QList<ShotEntry> after = log().entries(30, now);
    ASSERT_EQ(after.size(), 3);
    for (const ShotEntry& e : after)
        EXPECT_EQ(e.textCopied.has_value(), e.id != "A") << e.id.toStdString();
    EXPECT_TRUE(contents().contains(torn + "\n")) << "an undecodable line stays byte for byte";

    const struct stat before = statOf(path());
    // The callback sees every entry that decodes and declines each, which must not count as a
    // change.
    EXPECT_TRUE(log().updateEach([](const ShotEntry&) { return std::optional<ShotEntry>(); }).isEmpty());
    EXPECT_EQ(statOf(path()).st_ino, before.st_ino) << "nothing changed, nothing written";
}

// --- A log past its bound ---

namespace {

// The name becomes the suffix of the test's name.
struct LogReader {
    const char* name;
    // Reads the log as one of its users does; says whether the read found the entry at the end.
    std::function<bool(ShotLog&)> read;
};

// Each of these must find nothing in the oversized log, though Z at its end is one minute old and
// would be found if the log were read. A sweep gives nothing back, so it reports false and is
// judged by the file checks alone.
const LogReader logReaders[] = {
    {"Newest", [](ShotLog& log) { return bool(log.newest(7, now)); }},
    {"Entries", [](ShotLog& log) { return !log.entries(7, now).isEmpty(); }},
    {"Snapshot", [](ShotLog& log) { return !log.snapshot().isEmpty(); }},
    {"Sweep", [](ShotLog& log) { log.sweep(7, now); return false; }},
    {"Mutate", [](ShotLog& log) { return bool(log.mutate("Z", [](ShotEntry& e) { e.dismissed = true; }).entry); }},
};

// The test runs once for each reader with a new fixture, so each of them is the first to meet the
// large file.
class ShotLogPastItsBound : public ShotLogTest, public testing::WithParamInterface<LogReader> {};

// GoogleTest calls this for each parameter; without it the tests would be numbered.
std::string readerName(const testing::TestParamInfo<LogReader>& info) {
    return info.param.name;
}

} // namespace

// A Shot Log of a gibibyte is never taken in: the first reader sets it aside whole under a free name
// beside it, says so in the event log, and finds an empty log; memory stays small. The log then
// starts again.
TEST_P(ShotLogPastItsBound, IsSetAsideWholeAndTheLogStartsAgain) {
    const qint64 gib = qint64(1) << 30;
    const QByteArray last = "\n" + line(entry("Z", now.addSecs(-60)));
    // The first free name is already taken, so the log has to move to the one ending in -1 and
    // leave the earlier file as it was.
    ASSERT_TRUE(TestFiles::write(support() + "/shots-too-large.jsonl", "an earlier one"));
    ASSERT_TRUE(SparseFile::make(path(), gib, last));

    PeakMemory::reset();
    const long before = PeakMemory::peakKiB();
    EXPECT_FALSE(GetParam().read(log()));
    const long grown = PeakMemory::peakKiB() - before;
    // The bound is 128 MiB against a file of 1024 MiB, so taking in the whole log would break it.
    EXPECT_LT(grown, 128 * 1024) << "peak memory grew by " << grown << " KiB";

    EXPECT_FALSE(QFileInfo::exists(path()));
    EXPECT_EQ(TestFiles::read(support() + "/shots-too-large.jsonl"), "an earlier one");
    EXPECT_EQ(SparseFile::size(support() + "/shots-too-large-1.jsonl"), gib + last.size());
    const QList<QJsonObject> said = events("support-file-set-aside");
    ASSERT_EQ(said.size(), 1);
    EXPECT_EQ(said[0]["file"].toString(), "shots.jsonl");
    EXPECT_EQ(said[0]["to"].toString(), "shots-too-large-1.jsonl");
    EXPECT_EQ(said[0]["bound"].toString(), QString::number(ShotLog::maxBytes));

    EXPECT_TRUE(log().append(entry("N", now)));
    // Z went away with the old file; the new log holds nothing but the entry just appended.
    EXPECT_EQ(ids(log().entries(7, now)), QStringList{"N"});
}

INSTANTIATE_TEST_SUITE_P(Readers, ShotLogPastItsBound, testing::ValuesIn(logReaders), readerName);
