// Unpacking release archives: a good bundle comes out whole, and every archive with one entry that
// would reach outside its folder is refused before anything is written.
#include "updates/ArchiveUnpacker.h"

#include "records/CoreError.h"

#include "TestEnv.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>

#include <archive.h>
#include <archive_entry.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace {

struct Entry {
    QByteArray name;
    mode_t type = AE_IFREG;
    QByteArray data;
    QByteArray link; // a symbolic link's target
    QByteArray hard; // a hard link's target
    int perm = 0644;
};

Entry file(const char* name, const char* data = "bytes", int perm = 0644) {
    return Entry{name, AE_IFREG, data, {}, {}, perm};
}
Entry folder(const char* name) {
    return Entry{name, AE_IFDIR, {}, {}, {}, 0755};
}
Entry symlink(const char* name, const char* target) {
    return Entry{name, AE_IFLNK, {}, target, {}, 0777};
}
Entry hardlink(const char* name, const char* target) {
    return Entry{name, AE_IFREG, {}, {}, target, 0644};
}
Entry special(const char* name, mode_t type) {
    return Entry{name, type, {}, {}, {}, 0644};
}

// Writes a gzip-compressed tar archive of `entries`, in order.
bool writeArchive(const QString& path, const QList<Entry>& entries) {
    struct archive* a = archive_write_new();
    archive_write_set_format_pax_restricted(a);
    archive_write_add_filter_gzip(a);
    if (archive_write_open_filename(a, QFile::encodeName(path).constData()) != ARCHIVE_OK) return false;
    for (const Entry& e : entries) {
        struct archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, e.name.constData());
        archive_entry_set_filetype(entry, e.type);
        archive_entry_set_perm(entry, e.perm);
        if (!e.link.isEmpty()) archive_entry_set_symlink(entry, e.link.constData());
        if (!e.hard.isEmpty()) archive_entry_set_hardlink(entry, e.hard.constData());
        if (e.type == AE_IFCHR || e.type == AE_IFBLK) archive_entry_set_rdev(entry, makedev(1, 3));
        archive_entry_set_size(entry, e.type == AE_IFREG && e.hard.isEmpty() ? e.data.size() : 0);
        archive_write_header(a, entry);
        if (e.type == AE_IFREG && e.hard.isEmpty() && !e.data.isEmpty())
            archive_write_data(a, e.data.constData(), size_t(e.data.size()));
        archive_entry_free(entry);
    }
    const bool ok = archive_write_close(a) == ARCHIVE_OK;
    archive_write_free(a);
    return ok;
}

QStringList everything(const QString& root) {
    QStringList names;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        names << QDir(root).relativeFilePath(it.next());
    names.sort();
    return names;
}

class ArchiveUnpackerTest : public TempFolders {
protected:
    QString archive() const { return scratch() + "/update.tar.gz"; }
    QString into() const { return scratch() + "/staging/unpacked"; }
    void SetUp() override {
        TempFolders::SetUp();
        QDir().mkpath(into());
    }
};

TEST_F(ArchiveUnpackerTest, UnpacksABundleWhole) {
    ASSERT_TRUE(writeArchive(archive(), {folder("Vantrel/"), file("Vantrel/vantrel", "program", 04755),
                                         file("Vantrel/sub/notes.txt", "notes"),
                                         symlink("Vantrel/latest", "sub/notes.txt"),
                                         symlink("Vantrel/sub/up", "../vantrel"),
                                         hardlink("Vantrel/again", "Vantrel/sub/notes.txt")}));
    QList<double> progress;
    ArchiveUnpacker::unpack(archive(), into(), [&](double f) { progress << f; });

    EXPECT_EQ(everything(into()),
              (QStringList{"Vantrel", "Vantrel/again", "Vantrel/latest", "Vantrel/sub",
                           "Vantrel/sub/notes.txt", "Vantrel/sub/up", "Vantrel/vantrel"}));
    EXPECT_EQ(TestFiles::read(into() + "/Vantrel/vantrel"), "program");
    EXPECT_EQ(TestFiles::read(into() + "/Vantrel/latest"), "notes");
    EXPECT_EQ(TestFiles::read(into() + "/Vantrel/again"), "notes");
    EXPECT_EQ(QFileInfo(into() + "/Vantrel/sub/up").symLinkTarget(),
              QFileInfo(into() + "/Vantrel/vantrel").absoluteFilePath());
    EXPECT_EQ(TestFiles::mode(into() + "/Vantrel/vantrel"), 0755) << "no set-user bit from an archive";
    ASSERT_FALSE(progress.isEmpty());
    EXPECT_DOUBLE_EQ(progress.last(), 1.0);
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
    ASSERT_TRUE(writeArchive(archive(), {folder("Vantrel/"), file("Vantrel/vantrel", "program", 0755),
                                         symlink("Vantrel/here", "."), h.bad}));
    try {
        ArchiveUnpacker::unpack(archive(), into());
        ADD_FAILURE() << h.name << ": unpacked";
    } catch (const CoreError& e) {
        EXPECT_TRUE(e.sentence().startsWith("The update was refused")) << e.sentence().toStdString();
        EXPECT_TRUE(e.sentence().contains(h.says)) << h.name << ": " << e.sentence().toStdString();
    }
    EXPECT_EQ(everything(into()), QStringList()) << h.name;
    EXPECT_EQ(everything(scratch() + "/staging"), QStringList{"unpacked"}) << h.name;
    EXPECT_FALSE(QFileInfo::exists("/tmp/vantrel-escaped")) << h.name;
}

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
    [](const ::testing::TestParamInfo<Hostile>& info) {
        std::string name;
        for (char ch : std::string(info.param.name))
            name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
        return name;
    });

TEST_F(ArchiveUnpackerTest, ALinkLaterInTheArchiveStillCountsForAnEarlierOne) {
    // "Vantrel/e" runs through "Vantrel/d", which only comes after it.
    ASSERT_TRUE(writeArchive(archive(), {symlink("Vantrel/e", "d/.."), symlink("Vantrel/d", ".")}));
    EXPECT_THROW(ArchiveUnpacker::unpack(archive(), into()), CoreError);
    EXPECT_EQ(everything(into()), QStringList());
}

TEST_F(ArchiveUnpackerTest, ADamagedArchiveIsNotUnpacked) {
    ASSERT_TRUE(TestFiles::write(archive(), QByteArray(4096, 'x')));
    try {
        ArchiveUnpacker::unpack(archive(), into());
        ADD_FAILURE() << "unpacked";
    } catch (const CoreError& e) {
        EXPECT_TRUE(e.sentence().startsWith("The update could not be unpacked"))
            << e.sentence().toStdString();
    }
}

} // namespace
