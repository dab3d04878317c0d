// Unpacking release archives: a good bundle comes out whole, and every archive with one entry that
// would reach outside its folder is refused before anything is written.
#include "updates/ArchiveUnpacker.h"

#include "records/CoreError.h"

#include "TestArchive.h"
#include "TestEnv.h"
#include "UpdateTestSupport.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>

namespace {

using TestArchive::Entry;
using TestArchive::file;
using TestArchive::folder;
using TestArchive::hardlink;
using TestArchive::special;
using TestArchive::symlink;

// Builds small archives entry by entry, unpacks them into a staging folder and then lists what is
// on the disk. Good bundles are compared by names, contents and modes. Refused ones must throw a
// CoreError with the expected wording and leave the folder empty, which shows that the whole
// archive is judged before the first write. The rule about room is also tested by itself with
// plain numbers, and then once through a real archive.
QStringList everything(const QString& root) {
    QStringList names;
    // Hidden and system entries are included so that dot files, devices and dangling links show up
    // too. Links are listed but not followed, so a link to its own folder causes no endless walk.
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        names << QDir(root).relativeFilePath(it.next());
    // The order in which a folder is walked is not defined, so the names are sorted before they
    // are compared.
    names.sort();
    return names;
}

class ArchiveUnpackerTest : public TempFolders {
protected:
    QString archive() const { return scratch() + "/update.tar.gz"; }
    // The target lies one level inside the staging folder, so an entry that climbs out by one step
    // lands where the tests can see it.
    QString into() const { return scratch() + "/staging/unpacked"; }
    void SetUp() override {
        // The base has to prepare the scratch folder before a path below it is created.
        TempFolders::SetUp();
        QDir().mkpath(into());
    }
};

TEST_F(ArchiveUnpackerTest, UnpacksABundleWhole) {
    ASSERT_TRUE(TestArchive::write(archive(), {folder("Vantrel/"), file("Vantrel/vantrel", "program", 04755),
                                               file("Vantrel/sub/notes.txt", "notes"),
                                               symlink("Vantrel/latest", "sub/notes.txt"),
                                               symlink("Vantrel/sub/up", "../vantrel"),
                                               hardlink("Vantrel/again", "Vantrel/sub/notes.txt")}));
    QList<double> progress;
    ArchiveUnpacker::unpack(archive(), into(), [&](double f) { progress << f; });

    // Vantrel/sub has no entry of its own and still appears, because the file inside it needs it.
    EXPECT_EQ(everything(into()),
              (QStringList{"Vantrel", "Vantrel/again", "Vantrel/latest", "Vantrel/sub",
                           "Vantrel/sub/notes.txt", "Vantrel/sub/up", "Vantrel/vantrel"}));
    EXPECT_EQ(TestFiles::read(into() + "/Vantrel/vantrel"), "program");
    EXPECT_EQ(TestFiles::read(into() + "/Vantrel/latest"), "notes");
    EXPECT_EQ(TestFiles::read(into() + "/Vantrel/again"), "notes");
    // The link climbs with "..", but from Vantrel/sub that leads only to Vantrel, so it is
    // allowed. Going up is refused only where it would leave the folder.
    EXPECT_EQ(QFileInfo(into() + "/Vantrel/sub/up").symLinkTarget(),
              QFileInfo(into() + "/Vantrel/vantrel").absoluteFilePath());
    // The archive states 04755; the permission bits stay and the set-user bit is dropped.
    EXPECT_EQ(TestFiles::mode(into() + "/Vantrel/vantrel"), 0755) << "no set-user bit from an archive";
    ASSERT_FALSE(progress.isEmpty());
    EXPECT_DOUBLE_EQ(progress.last(), 1.0);
    // Neighbouring reports may be equal but must not go back.
    for (qsizetype i = 1; i < progress.size(); ++i)
        EXPECT_LE(progress.at(i - 1), progress.at(i));
}

struct Hostile {
    const char* name;
    Entry bad;
    const char* says; // a piece of the sentence
};

class HostileArchives : public ArchiveUnpackerTest, public ::testing::WithParamInterface<Hostile> {};

TEST_P(HostileArchives, AreRefusedBeforeAnythingIsWritten) {
    const Hostile& h = GetParam();
    // Good entries first, the bad one last: nothing of the good ones may appear either.
    ASSERT_TRUE(TestArchive::write(archive(), {folder("Vantrel/"), file("Vantrel/vantrel", "program", 0755),
                                               symlink("Vantrel/here", "."), h.bad}));
    try {
        ArchiveUnpacker::unpack(archive(), into());
        ADD_FAILURE() << h.name << ": unpacked";
    } catch (const CoreError& e) {
        // This opening belongs to archives that were read and judged; a damaged one gets a
        // different sentence.
        EXPECT_TRUE(e.sentence().startsWith("The update was refused")) << e.sentence().toStdString();
        EXPECT_TRUE(e.sentence().contains(h.says)) << h.name << ": " << e.sentence().toStdString();
    }
    EXPECT_EQ(everything(into()), QStringList()) << h.name;
    // A path such as Vantrel/../../vantrel-escaped would land beside the unpacked folder, in
    // staging, so that folder is listed as well.
    EXPECT_EQ(everything(scratch() + "/staging"), QStringList{"unpacked"}) << h.name;
    EXPECT_FALSE(QFileInfo::exists("/tmp/vantrel-escaped")) << h.name;
}

// In "symlink through a link" the target here/.. looks like Vantrel when only the text is
// resolved. On the disk "here" is Vantrel itself, so ".." leads one folder higher than the text
// suggests; targets that pass through another link are therefore refused outright.
INSTANTIATE_TEST_SUITE_P(
    Entries, HostileArchives,
    ::testing::Values(Hostile{"absolute", file("/tmp/vantrel-escaped"), "absolute"},
                      Hostile{"dotdot", file("Vantrel/../../vantrel-escaped"), "\"..\""},
                      Hostile{"dotdot alone", file(".."), "\"..\""},
                      Hostile{"absolute symlink", symlink("Vantrel/passwd", "/etc/passwd"), "outside"},
                      Hostile{"climbing symlink", symlink("Vantrel/out", "../../vantrel-escaped"), "outside"},
                      Hostile{"symlink through a link", symlink("Vantrel/e", "here/.."),
                              "through another link"},
                      Hostile{"empty symlink", symlink("Vantrel/nothing", ""), "nowhere"},
                      Hostile{"hard link outside", hardlink("Vantrel/h", "/etc/passwd"), "absolute"},
                      Hostile{"hard link to no file", hardlink("Vantrel/h", "Vantrel/missing"), "hard link"},
                      Hostile{"character device", special("Vantrel/null", AE_IFCHR), "device"},
                      Hostile{"block device", special("Vantrel/disk", AE_IFBLK), "device"},
                      Hostile{"fifo", special("Vantrel/pipe", AE_IFIFO), "device"}),
    rowName<Hostile>);

TEST_F(ArchiveUnpackerTest, ALinkLaterInTheArchiveStillCountsForAnEarlierOne) {
    // "Vantrel/e" runs through "Vantrel/d", which only comes after it.
    ASSERT_TRUE(TestArchive::write(archive(), {symlink("Vantrel/e", "d/.."), symlink("Vantrel/d", ".")}));
    // Judging each entry only against those before it would let this pass, since "d/.." looks
    // harmless until "d" is known to be a link. The links of the whole archive have to be known
    // first.
    EXPECT_THROW(ArchiveUnpacker::unpack(archive(), into()), CoreError);
    EXPECT_EQ(everything(into()), QStringList());
}

// A hard link to a symbolic link is the link again in the hard link's own folder: "Vantrel/a/b/l"
// to "../../../escaped" stays inside, but the same target from the top leads three folders out,
// past the staging folder. The name is a plain file first, so the hard link names an earlier file; in every
// order of the entries the archive is refused before anything is written.
struct LinkedLink {
    const char* name;
    QList<Entry> entries;
};

class HardLinksToLinks : public ArchiveUnpackerTest, public ::testing::WithParamInterface<LinkedLink> {};

TEST_P(HardLinksToLinks, AreRefusedWhateverTheOrder) {
    const LinkedLink& c = GetParam();
    QList<Entry> entries{folder("Vantrel/"), file("Vantrel/vantrel", "program", 0755)};
    // The ordinary entries come first, so something would already be on the disk if the refusal
    // came only during writing.
    entries += c.entries;
    ASSERT_TRUE(TestArchive::write(archive(), entries));
    try {
        ArchiveUnpacker::unpack(archive(), into());
        ADD_FAILURE() << c.name << ": unpacked";
    } catch (const CoreError& e) {
        EXPECT_TRUE(e.sentence().startsWith("The update was refused")) << e.sentence().toStdString();
        EXPECT_TRUE(e.sentence().contains("hard link")) << c.name << ": " << e.sentence().toStdString();
    }
    EXPECT_EQ(everything(into()), QStringList()) << c.name;
    EXPECT_EQ(everything(scratch() + "/staging"), QStringList{"unpacked"}) << c.name;
}

// The last case has no symbolic link at all: its name is first a file and then a folder. The
// refusal thus depends on a hard link's target having entries of different kinds, not only on
// where a link leads.
INSTANTIATE_TEST_SUITE_P(
    Orders, HardLinksToLinks,
    ::testing::Values(
        LinkedLink{"file, link of the same name, hard link",
                   {file("Vantrel/a/b/l"), symlink("Vantrel/a/b/l", "../../../escaped"),
                    hardlink("out", "Vantrel/a/b/l")}},
        LinkedLink{"file, hard link, then the link of the same name",
                   {file("Vantrel/a/b/l"), hardlink("out", "Vantrel/a/b/l"),
                    symlink("Vantrel/a/b/l", "../../../escaped")}},
        LinkedLink{"link, file of the same name, hard link",
                   {symlink("Vantrel/a/b/l", "../../../escaped"), file("Vantrel/a/b/l"),
                    hardlink("out", "Vantrel/a/b/l")}},
        LinkedLink{"hard link to a name that is also a folder",
                   {file("Vantrel/d"), hardlink("Vantrel/h", "Vantrel/d"), folder("Vantrel/d/")}}),
    rowName<LinkedLink>);

TEST_F(ArchiveUnpackerTest, ADamagedArchiveIsNotUnpacked) {
    // These bytes are no gzip data, so reading fails before there is any entry to judge.
    ASSERT_TRUE(TestFiles::write(archive(), QByteArray(4096, 'x')));
    try {
        ArchiveUnpacker::unpack(archive(), into());
        ADD_FAILURE() << "unpacked";
    } catch (const CoreError& e) {
        EXPECT_TRUE(e.sentence().startsWith("The update could not be unpacked"))
            << e.sentence().toStdString();
    }
}

// The room an archive may take once unpacked: its entries' stated sizes (in whole blocks, one more
// block per entry) against the archive's own size and the free space.
struct Room {
    const char* name;
    // All three are bytes. A free space of -1 means it is not known, and then only the archive's
    // own size sets a limit.
    qint64 unpacked, archive, free;
    const char* says; // empty: it fits
};

class RoomRule : public ::testing::TestWithParam<Room> {};

TEST_P(RoomRule, Decides) {
    const Room& r = GetParam();
    // The rule works on three numbers alone, so sizes of a gigabyte and a full disk need no real
    // files.
    const QString refusal = ArchiveUnpacker::roomRefusal(r.unpacked, r.archive, r.free);
    if (*r.says == '\0')
        EXPECT_TRUE(refusal.isEmpty()) << r.name << ": " << refusal.toStdString();
    else
        EXPECT_EQ(refusal, QString::fromUtf8(r.says)) << r.name;
}

// Decimal megabytes, as in the sentences: 1'073'741'824 bytes are shown as 1073.7 MB.
constexpr qint64 MB = 1'000'000;
// A million megabytes, so that free space does not decide the rows that use it.
constexpr qint64 plenty = 1'000'000 * MB;

// An archive may grow to 16 times its size: 20 MB allows exactly 320 MB, and one byte more is
// refused though it still prints as 320.0. Up to 16 MiB is allowed however small the archive is,
// as the 1000-byte row shows. The disk needs a reserve too: 60 MB of content asks for 127.1 MB, so
// 100 MB free is not enough.
INSTANTIATE_TEST_SUITE_P(
    Rules, RoomRule,
    ::testing::Values(
        Room{"a release bundle", 60 * MB, 20 * MB, plenty, ""},
        Room{"at the limit", 16 * 20 * MB, 20 * MB, plenty, ""},
        Room{"past the limit", 16 * 20 * MB + 1, 20 * MB, plenty,
             "The update was refused: it would unpack to 320.0 MB, far more than its download of 20.0 MB."},
        Room{"a small archive may take a little room", 16 * 1024 * 1024, 1000, plenty, ""},
        Room{"a gigabyte out of a megabyte and a half", 1'073'741'824, 1'360'000, plenty,
             "The update was refused: it would unpack to 1073.7 MB, far more than its download of 1.4 MB."},
        Room{"a full disk", 60 * MB, 20 * MB, 100 * MB,
             "There is not enough free space to unpack the update: it needs 127.1 MB and the disk has "
             "100.0 MB free."},
        Room{"free space unknown", 60 * MB, 20 * MB, -1, ""}),
    rowName<Room>);

TEST_F(ArchiveUnpackerTest, AFloodOfEmptyEntriesCountsAsRoomToo) {
    // Empty files still cost a block each: 5000 times 4096 bytes is 20.48 MB, shown as 20.5. That
    // is above the 16 MiB a small archive may take, and the repetitive entries compress to far
    // less than the 1.28 MB that would allow it by ratio.
    QList<Entry> entries;
    for (int i = 0; i < 5000; ++i)
        entries << file("Vantrel/f" + QByteArray::number(i), "");
    ASSERT_TRUE(TestArchive::write(archive(), entries));
    try {
        ArchiveUnpacker::unpack(archive(), into());
        ADD_FAILURE() << "unpacked";
    } catch (const CoreError& e) {
        // Only the start is compared, because the rest of the sentence states the size of the
        // download, which depends on the compression.
        EXPECT_TRUE(e.sentence().startsWith("The update was refused: it would unpack to 20.5 MB"))
            << e.sentence().toStdString();
    }
    EXPECT_EQ(everything(into()), QStringList()) << "nothing is written";
}

} // namespace
