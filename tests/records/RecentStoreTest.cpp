/*
 * Exercises RecentStore on real folders: shots enter "Recent" through keep or keepCopy, and leave
 * it through sweep, remove or deleteAll. A test judges a call by up to three traces: the value
 * returned, what lies on disk afterwards, and the events recorded. An empty event list counts as
 * much as a full one, because a choice not to keep a file must stay apart from a failure to keep
 * it. The time of a sweep is passed in, so ages are exact to the second. The last test needs no
 * folders and holds the size texts against GLib's.
 */
#include "TestEnv.h"

#include "records/Paths.h"
#include "records/RecentStore.h"
#include "records/Shot.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <limits>

#include <glib.h>

#include <sys/stat.h>

namespace {

// Adds to the temporary folders a way to place a shot in the inbox and a full listing of "Recent".
// The listing is the check for leftovers: a test that expects one name also proves that no
// half-made copy stayed beside it.
class RecentStoreTest : public TempFolders {
protected:
    QString recent() const { return Paths::recent(); }
    // Returns the path even when the write failed. EXPECT is needed here because ASSERT can only
    // be used in a function that returns void.
    QString inboxFile(const QString& name, const QByteArray& bytes) {
        const QString path = inbox() + "/" + name;
        EXPECT_TRUE(TestFiles::write(path, bytes));
        return path;
    }
    // Hidden and system entries are included so that a staging folder with a dotted name would
    // show. The order is by character code, so "Shot-1.png" comes before "Shot.png" ('-' is lower
    // than '.') and ".d" before "a"; expected lists must be written in that order. A missing
    // folder gives an empty list.
    QStringList kept() const {
        return QDir(recent()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                        QDir::Name);
    }
};

// A failed ASSERT leaves this helper but not the test that called it; the test goes on, already
// marked as failed.
void setModified(const QString& path, const QDateTime& when) {
    ASSERT_TRUE(TestFiles::setModified(path, when));
}

} // namespace

TEST_F(RecentStoreTest, KeepingTheSameNameNumbersItAndNeverOverwrites) {
    // Numbering starts at 1, goes before the extension, and takes the first free number.
    const QStringList expected{"Shot.png", "Shot-1.png", "Shot-2.png"};
    for (int i = 0; i < 3; ++i) {
        // The contents "0", "1" and "2" tell the rounds apart, so the loop below can show that a
        // later shot did not replace an earlier one. The inbox name is free again each round
        // because keep takes the file away.
        const auto name = RecentStore::keep(inboxFile("Shot.png", QByteArray::number(i)), 7);
        ASSERT_TRUE(name);
        EXPECT_EQ(*name, expected[i]);
    }
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(TestFiles::read(recent() + "/" + expected[i]), QByteArray::number(i));
    EXPECT_FALSE(QFileInfo::exists(inbox() + "/Shot.png"));
}

TEST_F(RecentStoreTest, PlannedURLCreatesNothingAndSkipsTakenNames) {
    const QString file = inbox() + "/Shot 2026.png";
    EXPECT_EQ(RecentStore::plannedURL(file), recent() + "/Shot 2026.png");
    // Planning is a pure question: it makes neither the folder nor the file, and the file asked
    // about need not exist yet.
    EXPECT_FALSE(QFileInfo::exists(recent()));
    EXPECT_FALSE(QFileInfo::exists(file));

    QDir().mkpath(recent() + "/Shot 2026.png"); // a folder takes a name as well as a file does
    ASSERT_TRUE(TestFiles::write(recent() + "/Shot 2026-1.png", "x"));
    EXPECT_EQ(RecentStore::plannedURL(file), recent() + "/Shot 2026-2.png");
    // Just the last part of the path matters, so a file from outside the inbox is planned into
    // "Recent" as well, and a name without an extension stays without one.
    EXPECT_EQ(RecentStore::plannedURL("/elsewhere/clip"), recent() + "/clip");
}

TEST_F(RecentStoreTest, KeepStampsTheKeptFileWithNow) {
    const QString file = inboxFile("Shot.png", "picture");
    // Thirty days is past the limit of 7. If the old time were carried over, the next sweep, which
    // goes by the modification time, would delete the shot that was just kept.
    setModified(file, QDateTime::currentDateTimeUtc().addDays(-30));
    const auto name = RecentStore::keep(file, 7);
    ASSERT_TRUE(name);
    EXPECT_EQ(*name, "Shot.png");
    EXPECT_FALSE(QFileInfo::exists(file));
    const QDateTime modified = QFileInfo(recent() + "/Shot.png").lastModified();
    // The ten minutes of slack absorb a slow machine, yet stay far below the 30 days that an
    // unstamped file would show.
    EXPECT_LT(qAbs(modified.secsTo(QDateTime::currentDateTimeUtc())), 600);
    EXPECT_TRUE(events("recent-keep-failed").isEmpty());
}

TEST_F(RecentStoreTest, KeepWithNoDaysRemovesTheInboxFile) {
    const QString file = inboxFile("Shot.png", "picture");
    // With no days to keep it, the shot is deleted from the inbox, not left there. The empty
    // result here means "not kept" and is no failure, hence no event.
    EXPECT_FALSE(RecentStore::keep(file, 0));
    EXPECT_FALSE(QFileInfo::exists(file));
    EXPECT_TRUE(kept().isEmpty());
    EXPECT_TRUE(events("inbox-remove-failed").isEmpty());

    // A negative number of days takes the same path as 0, so the failure is recorded as a removal
    // that did not work, not as a failed keep.
    EXPECT_FALSE(RecentStore::keep(inbox() + "/missing.png", -1));
    const auto failures = events("inbox-remove-failed");
    ASSERT_EQ(failures.size(), 1);
    EXPECT_TRUE(failures[0]["error"].toString().contains("missing.png"));
}

TEST_F(RecentStoreTest, AFailedKeepRecordsAndLeavesNothingBehind) {
    EXPECT_FALSE(RecentStore::keep(inbox() + "/gone.png", 7));
    EXPECT_EQ(events("recent-keep-failed").size(), 1);
    EXPECT_TRUE(kept().isEmpty());
}

TEST_F(RecentStoreTest, KeepAcrossFileSystemsLeavesOnlyTheCompleteFile) {
    // /dev/shm is a different file system from the test folders: the move becomes a copy.
    QTemporaryDir other("/dev/shm/vantrel-recent-XXXXXX");
    if (!other.isValid()) GTEST_SKIP() << "no /dev/shm";
    // The odd 17 bytes past 3 MiB make 3145745 in total, so a copy that worked in whole blocks and
    // lost the last, shorter one would be noticed.
    const QByteArray bytes(3 * 1024 * 1024 + 17, 'q');
    const QString file = other.path() + "/Clip.mov";
    ASSERT_TRUE(TestFiles::write(file, bytes));
    const auto name = RecentStore::keep(file, 3);
    ASSERT_TRUE(name);
    EXPECT_EQ(TestFiles::read(recent() + "/" + *name), bytes);
    EXPECT_FALSE(QFileInfo::exists(file));
    // The listing shows hidden entries too, so this also proves that whatever the copy was staged
    // in is gone.
    EXPECT_EQ(kept(), QStringList{"Clip.mov"});
}

TEST_F(RecentStoreTest, KeepCopyLeavesTheSourceAndNoStagingFolder) {
    const QString file = scratch() + "/Shot.png";
    ASSERT_TRUE(TestFiles::write(file, "picture bytes"));
    ::chmod(QFile::encodeName(file).constData(), 0640);
    // The same source is kept twice on purpose: it is still there after the first call, and the
    // second copy must be numbered, not written over the first.
    const auto first = RecentStore::keepCopy(file, 7);
    const auto second = RecentStore::keepCopy(file, 7);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(*first, "Shot.png");
    EXPECT_EQ(*second, "Shot-1.png");
    EXPECT_EQ(TestFiles::read(file), "picture bytes");
    EXPECT_EQ(TestFiles::read(recent() + "/Shot-1.png"), "picture bytes");
    // The kept copy is the user's alone; the source keeps its own mode.
    EXPECT_EQ(TestFiles::mode(recent() + "/Shot.png"), 0600);
    EXPECT_EQ(TestFiles::mode(file), 0640);
    EXPECT_EQ(kept(), (QStringList{"Shot-1.png", "Shot.png"}));
}

// Whatever mode a shot had in the inbox, its kept file is the user's alone.
TEST_F(RecentStoreTest, KeptFilesAreTheUsersAlone) {
    // The range runs from open to everyone down to read-only for the owner; 0400 has to gain the
    // write bit to end at 0600. The names use octal digits, as in "Mode 644.png", so they differ
    // and none gets a number added.
    for (const int mode : {0644, 0666, 0600, 0400}) {
        const QString name = QStringLiteral("Mode %1.png").arg(mode, 0, 8);
        const QString file = inboxFile(name, "picture bytes");
        ASSERT_EQ(::chmod(QFile::encodeName(file).constData(), mode_t(mode)), 0);
        const auto keptName = RecentStore::keep(file, 7);
        ASSERT_TRUE(keptName) << name.toStdString();
        EXPECT_EQ(TestFiles::mode(recent() + "/" + *keptName), 0600) << name.toStdString();
    }
    EXPECT_EQ(TestFiles::mode(recent()), 0700);
}

// A file hard-linked into the inbox is the person's file under another name as well: keeping it
// copies it and removes only the inbox's name; the file elsewhere keeps its mode, its bytes and its
// own inode, and the kept copy is a file of its own. The sweep of the support folder leaves the
// mode of a file with another name alone too.
TEST_F(RecentStoreTest, AFileWithAnotherNameIsCopiedNeverMovedOrReModed) {
    // Shared by both helpers below: each call overwrites it and returns its field by value, so two
    // results can be compared in one expression.
    struct stat st {};
    // lstat looks at the name itself and does not follow a symbolic link, so a link standing where
    // a kept copy belongs could not pass for the original's inode.
    const auto inodeOf = [&](const QString& path) {
        EXPECT_EQ(::lstat(QFile::encodeName(path).constData(), &st), 0) << path.toStdString();
        return st.st_ino;
    };
    const auto linkCount = [&](const QString& path) {
        EXPECT_EQ(::lstat(QFile::encodeName(path).constData(), &st), 0) << path.toStdString();
        return st.st_nlink;
    };
    const QString original = scratch() + "/Holiday.png";
    ASSERT_TRUE(TestFiles::write(original, "the person's picture"));
    ASSERT_EQ(::chmod(QFile::encodeName(original).constData(), 0644), 0);
    // link() does not create folders, so the inbox must exist first.
    ASSERT_TRUE(QDir().mkpath(inbox()));
    const QString linked = inbox() + "/Holiday.png";
    // From here the file has two names and a link count of 2. Mode and bytes belong to the inode,
    // so changing them through the inbox's name would change the person's file as well.
    ASSERT_EQ(::link(QFile::encodeName(original).constData(), QFile::encodeName(linked).constData()), 0);

    const auto name = RecentStore::keep(linked, 7);
    ASSERT_TRUE(name);
    const QString keptPath = recent() + "/" + *name;
    EXPECT_FALSE(QFileInfo::exists(linked)) << "the inbox's name goes";
    EXPECT_EQ(TestFiles::read(original), "the person's picture");
    EXPECT_EQ(TestFiles::mode(original), 0644);
    // Back from 2 to 1: the inbox's name was removed, and "Recent" did not become a second name
    // for the same file.
    EXPECT_EQ(linkCount(original), 1u);
    EXPECT_NE(inodeOf(keptPath), inodeOf(original));
    EXPECT_EQ(linkCount(keptPath), 1u);
    EXPECT_EQ(TestFiles::read(keptPath), "the person's picture");
    EXPECT_EQ(TestFiles::mode(keptPath), 0600);
    EXPECT_EQ(kept(), QStringList{"Holiday.png"});

    // A name in "Recent" of a file that has another one elsewhere keeps its mode at the sweep too.
    const QString other = recent() + "/Other.png";
    ASSERT_EQ(::link(QFile::encodeName(original).constData(), QFile::encodeName(other).constData()), 0);
    // "Recent" now holds a real second name of the original. Setting 0600 through that name would
    // show at once as a changed mode on the original, which is what the next line looks for.
    Paths::makePrivate(support());
    EXPECT_EQ(TestFiles::mode(original), 0644);
}

TEST_F(RecentStoreTest, AFailedCopyRecordsAndLeavesNoStagingFolder) {
    // A folder named like a picture: the copy must refuse it as it refuses a missing file, and
    // both refusals are recorded.
    QDir().mkpath(scratch() + "/folder.png");
    EXPECT_FALSE(RecentStore::keepCopy(scratch() + "/missing.png", 7));
    EXPECT_FALSE(RecentStore::keepCopy(scratch() + "/folder.png", 7));
    EXPECT_EQ(events("recent-copy-failed").size(), 2);
    EXPECT_TRUE(kept().isEmpty());

    // With 0 days no copy is attempted, so the same unusable source adds no third event.
    EXPECT_FALSE(RecentStore::keepCopy(scratch() + "/folder.png", 0));
    EXPECT_EQ(events("recent-copy-failed").size(), 2);
}

TEST_F(RecentStoreTest, SweepByAgeAndCount) {
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // The age limit applies first, then the count keeps the newest; a count of 0 sets no limit.
    // With {7, 3}, a and b are too old (b by a minute), and of e, .d, f and c the three newest
    // stay, so c goes. The large numbers are chosen for what they would become in 32 bits:
    // 2147483648 and 4294967295 days would turn negative and sweep everything, and a count of
    // 4294967297 would turn into 1 and leave e alone.
    struct Case {
        qint64 days, count;
        QStringList left;
    };
    const qint64 most = std::numeric_limits<qint64>::max();
    // Ages: a 8 days, b 7 days and a minute, c 6 days, .d (hidden) 2 hours, e 1 hour, f folder 3 days.
    const QList<Case> cases{
        {7, 0, {".d", "c", "e", "f"}},
        {7, 3, {".d", "e", "f"}},
        {7, 1, {"e"}},
        {30, 2, {".d", "e"}},
        {0, 0, {}},
        {-5, 0, {}},
        // Days and counts beyond 32 bits are taken whole, never wrapped.
        {2147483648, 0, {".d", "a", "b", "c", "e", "f"}},
        {4294967295, 0, {".d", "a", "b", "c", "e", "f"}},
        {most, 0, {".d", "a", "b", "c", "e", "f"}},
        {7, 4294967297, {".d", "c", "e", "f"}},
        {most, most, {".d", "a", "b", "c", "e", "f"}},
        {std::numeric_limits<qint64>::min(), 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(QString("days %1 count %2").arg(c.days).arg(c.count).toStdString());
        // Starts each case from nothing, since the previous sweep has already removed some of the
        // files; the writes below create the folder again.
        QDir(recent()).removeRecursively();
        const QList<QPair<QString, qint64>> files{
            {"a", 8 * 86400}, {"b", 7 * 86400 + 60}, {"c", 6 * 86400}, {".d", 7200}, {"e", 3600}};
        for (const auto& [name, age] : files) {
            ASSERT_TRUE(TestFiles::write(recent() + "/" + name, "x"));
            setModified(recent() + "/" + name, now.addSecs(-age));
        }
        ASSERT_TRUE(TestFiles::write(recent() + "/f/inside", "y"));
        // Must come after the file inside is written, because adding an entry gives a folder a new
        // modification time. A folder is swept by its own time, not by that of its contents.
        setModified(recent() + "/f", now.addSecs(-3 * 86400));
        RecentStore::sweep(c.days, c.count, now);
        EXPECT_EQ(kept(), c.left);
    }
    EXPECT_TRUE(events("recent-sweep-failed").isEmpty());
}

TEST_F(RecentStoreTest, KeepingForDaysBeyond32BitsKeepsTheFile) {
    // Cut to 32 bits, these would become a negative number, 0 and -1, and keep would delete the
    // shot as it does for no days at all.
    for (const qint64 days : {qint64(2147483648), qint64(4294967296), std::numeric_limits<qint64>::max()}) {
        const auto name = RecentStore::keep(inboxFile("Shot.png", "x"), days);
        ASSERT_TRUE(name) << days;
        EXPECT_TRUE(QFileInfo::exists(recent() + "/" + *name));
        const auto copy = RecentStore::keepCopy(inboxFile("Copy.png", "y"), days);
        ASSERT_TRUE(copy) << days;
        EXPECT_TRUE(QFileInfo::exists(inbox() + "/Copy.png"));
    }
    // Three rounds with one moved and one copied file each; repeated names are numbered, so all
    // six remain.
    EXPECT_EQ(kept().size(), 6);
    EXPECT_TRUE(events("inbox-remove-failed").isEmpty());
}

TEST_F(RecentStoreTest, AnOnlyCopyIsNeverSweptByCountAndByAgeOnlyAfterItsDays) {
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // The removed names are listed newest first. With {7, 1}, new fills the count; mid and old go,
    // while only and oldOnly stay beyond the count because they are within 7 days. With {0, 0},
    // only is 2 hours old and has its one day, but oldOnly at 30 hours has outlived it.
    struct Case {
        qint64 days, count;
        QStringList left;
        QStringList removed;
    };
    // Ages: new 1 hour, only 2 hours (the only copy of an undelivered shot), mid 3 hours,
    // oldOnly 30 hours (an only copy too), old 40 hours.
    const QList<Case> cases{
        {7, 1, {"new", "oldOnly", "only"}, {"mid", "old"}},
        {7, 0, {"mid", "new", "old", "oldOnly", "only"}, {}},
        // Days of 0 or less sweep every ordinary copy; an only copy still lives one day.
        {0, 0, {"only"}, {"new", "mid", "oldOnly", "old"}},
        {-3, 2, {"only"}, {"new", "mid", "oldOnly", "old"}},
        {1, 0, {"mid", "new", "only"}, {"oldOnly", "old"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(QString("days %1 count %2").arg(c.days).arg(c.count).toStdString());
        QDir(recent()).removeRecursively();
        const QList<QPair<QString, qint64>> files{
            {"new", 3600}, {"only", 7200}, {"mid", 3 * 3600}, {"oldOnly", 30 * 3600}, {"old", 40 * 3600}};
        for (const auto& [name, age] : files) {
            ASSERT_TRUE(TestFiles::write(recent() + "/" + name, "x"));
            setModified(recent() + "/" + name, now.addSecs(-age));
        }
        QStringList asked;
        // The callback answers whether a name is the only copy. It can spare a file the count
        // would drop, but does not save one that is past its days.
        const QStringList removed = RecentStore::sweep(c.days, c.count, now, [&asked](const QString& name) {
            asked << name;
            return name == "only" || name == "oldOnly";
        });
        EXPECT_EQ(kept(), c.left);
        EXPECT_EQ(removed, c.removed);
        // Asked only about what it would otherwise delete: never about a copy it keeps anyway.
        for (const QString& name : asked)
            EXPECT_TRUE(c.removed.contains(name) || name == "only" || name == "oldOnly")
                << name.toStdString();
    }
}

TEST_F(RecentStoreTest, SweepOfAMissingFolderDoesNothing) {
    // This form takes the folder itself; the next one works on "Recent", which has not been
    // created here either. A folder that is not there is nothing to sweep, not an error.
    RecentStore::sweep(scratch() + "/none", 1, 1, QDateTime::currentDateTimeUtc());
    RecentStore::sweep(7, 0, QDateTime::currentDateTimeUtc());
    EXPECT_TRUE(events().isEmpty());
}

TEST_F(RecentStoreTest, RemoveOneKeptFile) {
    ASSERT_TRUE(TestFiles::write(recent() + "/Shot.png", "x"));
    EXPECT_TRUE(RecentStore::remove("Shot.png"));
    EXPECT_FALSE(QFileInfo::exists(recent() + "/Shot.png"));
    // The goal is that the name is gone, so a name that was never there counts as success and
    // records nothing.
    EXPECT_TRUE(RecentStore::remove("never-kept.png"));
    EXPECT_TRUE(events().isEmpty());
}

TEST_F(RecentStoreTest, RemoveRefusesNamesThatLeaveTheFolder) {
    ASSERT_TRUE(TestFiles::write(Paths::settings(), "{}"));
    ASSERT_TRUE(TestFiles::write(recent() + "/x", "x"));
    // Besides the ways up and out of the folder, "." would mean "Recent" itself, with x inside.
    // The length 3 keeps the zero byte in the last name: a C path call would stop there and act on
    // "a" instead.
    for (const QString& name : {QString("../settings.json"), QString(".."), QString("."), QString(""),
                                QString("/etc/hostname"), QString::fromUtf8(QByteArray("a\0b", 3))}) {
        SCOPED_TRACE(name.toStdString());
        EXPECT_FALSE(RecentStore::remove(name));
    }
    EXPECT_TRUE(QFileInfo::exists(Paths::settings()));
    EXPECT_TRUE(QFileInfo::exists(recent() + "/x"));
    EXPECT_EQ(events("recent-delete-failed").size(), 6);
}

TEST_F(RecentStoreTest, DeleteAllAndBytesUsed) {
    EXPECT_EQ(RecentStore::bytesUsed(), 0);
    EXPECT_EQ(RecentStore::deleteAll(), 0);
    ASSERT_TRUE(TestFiles::write(recent() + "/a.png", QByteArray(1000, 'a')));
    ASSERT_TRUE(TestFiles::write(recent() + "/.hidden.mov", QByteArray(24, 'b')));
    ASSERT_TRUE(TestFiles::write(recent() + "/folder/inside.png", QByteArray(500, 'c')));
    // 1000 + 24: hidden files count, but the 500 bytes inside the folder do not.
    EXPECT_EQ(RecentStore::bytesUsed(), 1024);
    // Counts the entries directly in "Recent": two files and one folder, which goes with its
    // contents.
    EXPECT_EQ(RecentStore::deleteAll(), 3);
    EXPECT_TRUE(kept().isEmpty());
    EXPECT_EQ(RecentStore::bytesUsed(), 0);
}

// A link in the place of "Recent" leading to a folder elsewhere, open to others: nothing is kept
// through it, and nothing there is counted, swept or deleted; it stays as it was, mode and all.
TEST_F(RecentStoreTest, ALinkInThePlaceOfRecentIsNeverFollowed) {
    const QString outside = scratch() + "/outside";
    ASSERT_TRUE(QDir().mkpath(outside));
    ASSERT_TRUE(QDir().mkpath(support()));
    ASSERT_EQ(::chmod(QFile::encodeName(outside).constData(), 0755), 0);
    ASSERT_TRUE(TestFiles::write(outside + "/Theirs.png", QByteArray(300, 't')));
    // At 40 days old, this file would fall to the one-day sweep below if the link were followed.
    setModified(outside + "/Theirs.png", QDateTime::currentDateTimeUtc().addDays(-40));
    ASSERT_EQ(::symlink(QFile::encodeName(outside).constData(), QFile::encodeName(recent()).constData()), 0);
    const QString shot = inboxFile("Shot.png", "png");
    const QString twin = inboxFile("Twin.png", "twin");
    // The second name sends twin down the copying path of keep, so both ways into "Recent" are
    // tried against the link.
    ASSERT_EQ(::link(QFile::encodeName(twin).constData(), QFile::encodeName(scratch() + "/twin").constData()), 0);
    const QDateTime now = QDateTime::currentDateTimeUtc();

    EXPECT_EQ(RecentStore::keep(shot, 7), std::nullopt);
    EXPECT_EQ(RecentStore::keep(twin, 7), std::nullopt); // a file with another name is copied
    EXPECT_EQ(RecentStore::keepCopy(shot, 7), std::nullopt);
    EXPECT_EQ(RecentStore::bytesUsed(), 0);
    EXPECT_TRUE(RecentStore::sweep(1, 0, now).isEmpty());
    EXPECT_EQ(RecentStore::deleteAll(), 0);
    EXPECT_FALSE(RecentStore::remove("Theirs.png"));

    EXPECT_EQ(TestFiles::read(shot), "png");
    EXPECT_EQ(TestFiles::read(twin), "twin");
    EXPECT_EQ(QDir(outside).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
              QStringList{"Theirs.png"});
    EXPECT_EQ(TestFiles::mode(outside), 0755);
    EXPECT_TRUE(QFileInfo(recent()).isSymLink());
    // Keeping shot fails as a move. Keeping twin and the keepCopy call both fail as copies, hence
    // two of those, and the refused removal gives the last one.
    EXPECT_EQ(events("recent-keep-failed").size(), 1);
    EXPECT_EQ(events("recent-copy-failed").size(), 2);
    EXPECT_EQ(events("recent-delete-failed").size(), 1);
    for (const QJsonObject& e : events()) {
        if (!e["event"].toString().startsWith("recent-")) continue;
        // The error names the path of "Recent", not the folder the link leads to.
        EXPECT_TRUE(e["error"].toString().startsWith(recent())) << e["error"].toString().toStdString();
    }
}

// "Recent holds" reads as the file manager writes sizes: the same text as GLib's g_format_size, but
// for kilobytes, which are "KB" as on the card, the menu and every other page.
TEST(RecentStoreSize, IsWrittenAsTheFileManagerWritesIt) {
    EXPECT_EQ(RecentStore::sizeText(90'000), "90.0\u00A0KB");
    // The number is split off at the no-break space here and at a plain space in the card's text,
    // so the units are compared and the different spaces are not.
    EXPECT_EQ(RecentStore::sizeText(90'000).section(QChar(0x00A0), 1), Shot::byteCount(90'000).section(' ', 1));
    EXPECT_EQ(RecentStore::sizeText(22'600'000), "22.6\u00A0MB");
    EXPECT_EQ(RecentStore::sizeText(-5), "0 bytes");
    // Picked around the places where the text changes: one byte against several, the step to the
    // next unit at 1000, and the rounding to one decimal, as between 1049 and 1050.
    for (const qint64 bytes : {qint64(0), qint64(1), qint64(2), qint64(999), qint64(1000), qint64(1049), qint64(1050),
                               qint64(99'949), qint64(999'949), qint64(999'950), qint64(1'000'000),
                               qint64(22'649'999), qint64(1'234'567'890), qint64(999'999'999'999),
                               qint64(5'000'000'000'000), qint64(7'100'000'000'000'000),
                               std::numeric_limits<qint64>::max()}) {
        SCOPED_TRACE(bytes);
        gchar* file = g_format_size(guint64(bytes));
        // EXPECT lets the loop go on after a mismatch, so the string that GLib allocated is still
        // freed below.
        EXPECT_EQ(RecentStore::sizeText(bytes), QString::fromUtf8(file).replace("kB", "KB"));
        g_free(file);
    }
}
