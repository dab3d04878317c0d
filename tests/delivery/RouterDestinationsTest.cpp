// One destination's work on real folders, the photo library in a folder, and the Link destination's
// checks before any upload.
#include "DeliveryPrint.h"
#include "FixedNetwork.h"
#include "Latch.h"
#include "MemoryPasteboard.h"
#include "MemorySecretStore.h"
#include "Pictures.h"
#include "ScriptedPhotoLibrary.h"
#include "TestEnv.h"

#include "delivery/Router.h"
#include "delivery/RouterCopy.h"
#include "delivery/S3Uploader.h"
#include "records/Keychain.h"
#include "records/Paths.h"
#include "records/Race.h"
#include "records/ShotFile.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QUuid>

#include <cerrno>
#include <ctime>
#include <functional>
#include <linux/capability.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace {

using Kind = DestinationKind;
const QString hint = QStringLiteral("Settings → Destinations.");

class RouterDestinations : public TempFolders {
protected:
    void SetUp() override {
        TempFolders::SetUp();
        Paths::ensure();
        QImage image(8, 8, QImage::Format_RGB32);
        image.fill(Qt::green);
        ASSERT_TRUE(image.save(inbox() + "/a.png"));
        shot = *Shot::read(inbox() + "/a.png");
    }
    void TearDown() override {
        for (const QString& mount : mounts)
            ::umount2(QFile::encodeName(mount).constData(), MNT_DETACH);
        TempFolders::TearDown();
    }

    AppSettings withFolder(Kind kind, std::optional<QString> path) const {
        AppSettings settings;
        settings.destinations[kind].folderPath = std::move(path);
        return settings;
    }

    // A small tmpfs of our own at `path`; false when this machine does not allow mounting.
    bool mountTmpfs(const QString& path, const char* options) {
        QDir().mkpath(path);
        if (::mount("tmpfs", QFile::encodeName(path).constData(), "tmpfs", 0, options) != 0) return false;
        mounts << path;
        return true;
    }

    Shot shot;
    QStringList mounts;
};

struct ProblemCase {
    const char* name;
    Kind kind;
    const char* path;    // "$inbox", "$recent", "$scratch", "$home" are replaced
    const char* problem; // "" for none; "<Label>", "<path>" and "<file>" (the scratch file) are replaced
};

class FolderProblems : public RouterDestinations, public ::testing::WithParamInterface<ProblemCase> {};

TEST_P(FolderProblems, AreFoundInOrder) {
    const ProblemCase& c = GetParam();
    ASSERT_TRUE(TestFiles::write(scratch() + "/file.txt", "x"));
    ASSERT_TRUE(QFile::link(inbox(), scratch() + "/inbox-link"));
    ASSERT_TRUE(QDir().mkpath(inbox() + "/Sub"));
    const auto expand = [&](QString text) {
        return text.replace("$inbox", inbox())
            .replace("$recent", Paths::recent())
            .replace("$scratch", scratch())
            .replace("$home", QDir::homePath());
    };
    const QString path = expand(c.path);
    QString shownPath = expand(c.path);
    shownPath.replace(QDir::homePath(), "~");
    QString shownFile = expand("$scratch/file.txt");
    shownFile.replace(QDir::homePath(), "~");
    // The Folder destination's folder is "The folder", never "Folder's folder".
    const QString expected = QString::fromUtf8(c.problem)
                                 .replace("<Label>'s folder", c.kind == Kind::folder ? QStringLiteral("The folder")
                                                                                     : label(c.kind) + "'s folder")
                                 .replace("<path>", shownPath)
                                 .replace("<file>", shownFile);
    EXPECT_EQ(Router::folderProblem(path, c.kind).value_or(""), expected) << c.name;
}

const char* inside =
    "<Label>'s folder is inside Vantrel's own folders. Choose another in Settings → Destinations.";

INSTANTIATE_TEST_SUITE_P(
    Router, FolderProblems,
    ::testing::Values(
        ProblemCase{"the inbox", Kind::folder, "$inbox", inside},
        ProblemCase{"the inbox with a slash", Kind::dropbox, "$inbox/", inside},
        ProblemCase{"inside the inbox", Kind::icloud, "$inbox/Sub", inside},
        ProblemCase{"dot segments into the inbox", Kind::folder, "$scratch/../inbox/./Sub", inside},
        ProblemCase{"a link into the inbox", Kind::folder, "$scratch/inbox-link", inside},
        ProblemCase{"a missing folder behind a link into the inbox", Kind::folder, "$scratch/inbox-link/New",
                    inside},
        ProblemCase{"the kept copies", Kind::folder, "$recent", inside},
        ProblemCase{"an existing folder", Kind::folder, "$scratch", ""},
        ProblemCase{"a file", Kind::folder, "$scratch/file.txt",
                    "<Label>'s folder is a file, not a folder. Choose another in Settings → Destinations."},
        ProblemCase{"a missing folder whose parent exists", Kind::folder, "$scratch/New", ""},
        ProblemCase{"a folder whose parent is a file", Kind::dropbox, "$scratch/file.txt/Shots",
                    "<Label>'s folder cannot be made: a file is in the way (<file>). Choose another in Settings "
                    "→ Destinations."},
        ProblemCase{"a folder two below a file", Kind::folder, "$scratch/file.txt/a/Shots",
                    "<Label>'s folder cannot be made: a file is in the way (<file>). Choose another in Settings "
                    "→ Destinations."},
        ProblemCase{
            "missing with its parent, folder", Kind::folder, "$home/Gone/Shots",
            "The folder is not on this computer (<path>). Connect the drive, or choose another folder in Settings "
            "→ Destinations."},
        ProblemCase{"missing with its parent, Dropbox", Kind::dropbox, "$home/Dropbox-gone/Shots",
                    "Dropbox's folder is not on this computer (<path>). Open Dropbox, or choose another folder in "
                    "Settings → Destinations."},
        ProblemCase{
            "missing with its parent, iCloud Drive", Kind::icloud, "$home/iCloud-gone/Shots",
            "iCloud Drive's folder is not on this computer (<path>). Turn iCloud Drive on, or choose another "
            "folder in Settings → Destinations."},
        ProblemCase{"empty", Kind::folder, "",
                    "<Label>'s folder is not a full path. Choose one in Settings → "
                    "Destinations."},
        ProblemCase{"relative", Kind::dropbox, "Shots",
                    "<Label>'s folder is not a full path. Choose one in "
                    "Settings → Destinations."}));

// The inbox's own path followed by "2" is another folder (missing, its parent present).
TEST_F(RouterDestinations, ASiblingOfTheInboxIsNotProtected) {
    EXPECT_EQ(Router::folderProblem(inbox() + "2", Kind::folder), std::nullopt);
}

TEST_F(RouterDestinations, CopiesIntoTheFolderUnderFreeNames) {
    const AppSettings settings = withFolder(Kind::folder, scratch() + "/Out");
    const Delivery first = Router::deliver(shot, Kind::folder, settings);
    EXPECT_EQ(first, Delivery(Kind::folder, true, scratch() + "/Out/a.png")); // one level created
    EXPECT_EQ(Router::deliver(shot, Kind::folder, settings).detail, scratch() + "/Out/a-1.png");
    EXPECT_EQ(Router::deliver(shot, Kind::folder, settings).detail, scratch() + "/Out/a-2.png");
    EXPECT_EQ(TestFiles::read(scratch() + "/Out/a-2.png"), TestFiles::read(shot.url));
    EXPECT_TRUE(QFile::exists(shot.url));      // a copy; the shot stays
    EXPECT_TRUE(events("delivery").isEmpty()); // the single form records nothing
}

TEST_F(RouterDestinations, ABoundedFolderDeliveryRecordsOkNeverThePath) {
    const Delivery d = Router::deliverBounded(shot, Kind::dropbox, withFolder(Kind::dropbox, scratch()));
    EXPECT_TRUE(d.ok);
    ASSERT_EQ(events("delivery").size(), 1);
    EXPECT_EQ(events("delivery")[0]["detail"].toString(), "ok");
    EXPECT_EQ(events("delivery")[0]["kind"].toString(), "dropbox");
}

TEST_F(RouterDestinations, FolderFailuresAreWordedForTheirDestination) {
    // No folder chosen: no code. An empty path is not the working folder.
    EXPECT_EQ(
        Router::deliver(shot, Kind::icloud, withFolder(Kind::icloud, std::nullopt)),
        Delivery(Kind::icloud, false, std::nullopt, "iCloud Drive has no folder yet. Choose one in " + hint));
    const QString cwdBefore = QDir::currentPath();
    EXPECT_EQ(Router::deliver(shot, Kind::folder, withFolder(Kind::folder, "")),
              Delivery(Kind::folder, false, std::nullopt,
                       "The folder is not a full path. Choose one in " + hint, "folder"));
    EXPECT_FALSE(QFile::exists(cwdBefore + "/a.png"));
    for (const QString relative : {"Shots", " /blank-first", "~no-such-user-here/Shots"})
        EXPECT_EQ(Router::deliver(shot, Kind::folder, withFolder(Kind::folder, relative)).error,
                  "The folder is not a full path. Choose one in " + hint)
            << relative.toStdString();
    EXPECT_EQ(Router::deliver(shot, Kind::folder, withFolder(Kind::folder, inbox())).code, "folder");

    // "~" is the home folder.
    const QString name = "Shots-" + QUuid::createUuid().toString(QUuid::WithoutBraces);
    ASSERT_TRUE(QDir().mkpath(QDir::homePath() + "/" + name));
    EXPECT_EQ(Router::deliver(shot, Kind::folder, withFolder(Kind::folder, "~/" + name)).detail,
              QDir::homePath() + "/" + name + "/a.png");
    QDir(QDir::homePath() + "/" + name).removeRecursively();

    // The shot's file is gone.
    Shot gone = shot;
    gone.url = inbox() + "/gone.png";
    EXPECT_EQ(Router::deliver(gone, Kind::folder, withFolder(Kind::folder, scratch())),
              Delivery(Kind::folder, false, std::nullopt, "The shot's file was not found.", "posix 2"));
}

// The temporary a copy writes has a short name of its own: a shot whose name takes all of the
// file system's 255 bytes still reaches the folder.
TEST_F(RouterDestinations, ANameOfTheLongestLengthReachesTheFolder) {
    const QString name = QString(251, u'n') + ".png";
    ASSERT_EQ(QFile::encodeName(name).size(), 255);
    ASSERT_TRUE(QFile::copy(shot.url, inbox() + "/" + name));
    const Shot longest = *Shot::read(inbox() + "/" + name);
    const Delivery d = Router::deliver(longest, Kind::folder, withFolder(Kind::folder, scratch() + "/Out"));
    EXPECT_EQ(d, Delivery(Kind::folder, true, scratch() + "/Out/" + name));
    EXPECT_EQ(TestFiles::read(scratch() + "/Out/" + name), TestFiles::read(shot.url));
}

// A file written to after the shot was read (a writer that was not done) is not sent as it is now,
// nor as it was: the folder gets nothing, and the delivery says why.
TEST_F(RouterDestinations, AFileWrittenAfterItWasReadIsNotCopied) {
    QFile file(shot.url);
    ASSERT_TRUE(file.open(QIODevice::Append));
    ASSERT_EQ(file.write("more"), 4);
    file.close();
    const QString folder = scratch() + "/Out";
    const Delivery d = Router::deliver(shot, Kind::folder, withFolder(Kind::folder, folder));
    EXPECT_EQ(d, Delivery(Kind::folder, false, std::nullopt, ShotFile::changedSentence(), "posix 11"));
    EXPECT_TRUE(QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty());
    // Read again, the file as it is now goes.
    EXPECT_TRUE(Router::deliver(*Shot::read(shot.url), Kind::folder, withFolder(Kind::folder, folder)).ok);
}

// The copy itself checks the file it read: one written to after it was opened for the copy (longer,
// shorter, or the same length with other bytes) is refused, and no part of it stays in the folder.
// The same file left alone is copied whole from the same open descriptor.
TEST_F(RouterDestinations, AFileWrittenWhileItIsCopiedLeavesNothingInTheFolder) {
    const QString folder = scratch() + "/Out";
    const QByteArray before = TestFiles::read(shot.url);
    const auto rewrite = [&](const QByteArray& bytes) {
        QFile file(shot.url);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(file.write(bytes), bytes.size());
    };
    const struct {
        const char* name;
        std::function<void()> change;
    } cases[] = {
        {"grown", [&] { rewrite(before + "more"); }},
        {"shrunk", [&] { rewrite(before.left(before.size() / 2)); }},
        {"same length",
         [&] {
             rewrite(QByteArray(before.size(), 'x'));
             // A later time than the one the copy opened, whatever the clock's step.
             const timespec times[2] = {{0, UTIME_OMIT}, {std::time(nullptr) + 5, 0}};
             ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(shot.url).constData(), times, 0), 0);
         }},
    };
    for (const auto& c : cases) {
        rewrite(before);
        const std::shared_ptr<const ShotFile> opened = ShotFile::open(shot.url);
        c.change();
        try {
            const QString copied = Router::copy(*opened, folder);
            ADD_FAILURE() << c.name << ": copied to " << copied.toStdString();
        } catch (const CoreError& error) {
            EXPECT_EQ(error.sentence(), ShotFile::changedSentence()) << c.name;
        }
        EXPECT_TRUE(QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty())
            << c.name;
    }
    rewrite(before);
    const std::shared_ptr<const ShotFile> opened = ShotFile::open(shot.url);
    EXPECT_EQ(TestFiles::read(Router::copy(*opened, folder)), before);
}

// The same name again: the numbered name would not fit, so its end before the number gives way.
TEST_F(RouterDestinations, ALongestNameDeliveredTwiceIsShortenedForItsNumber) {
    const QString name = QString(251, u'n') + ".png";
    ASSERT_TRUE(QFile::copy(shot.url, inbox() + "/" + name));
    const Shot longest = *Shot::read(inbox() + "/" + name);
    const AppSettings settings = withFolder(Kind::folder, scratch() + "/Out");
    ASSERT_TRUE(Router::deliver(longest, Kind::folder, settings).ok);
    const Delivery again = Router::deliver(longest, Kind::folder, settings);
    const QString shortened = QString(249, u'n') + "-1.png";
    EXPECT_EQ(again, Delivery(Kind::folder, true, scratch() + "/Out/" + shortened));
    EXPECT_EQ(TestFiles::read(scratch() + "/Out/" + shortened), TestFiles::read(shot.url));
}

// What a copy killed half-way left behind: our own temporaries, by their names, once they are more
// than a minute old, are cleared at the folder's next delivery; nothing else is touched.
TEST_F(RouterDestinations, StaleTemporariesAreClearedAtTheNextDelivery) {
    const QString folder = scratch() + "/Out";
    ASSERT_TRUE(QDir().mkpath(folder));
    const auto place = [&](const QString& name, int ageSeconds) {
        EXPECT_TRUE(TestFiles::write(folder + "/" + name, "part of a copy"));
        const std::time_t then = std::time(nullptr) - ageSeconds;
        const timespec times[2] = {{then, 0}, {then, 0}};
        EXPECT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(folder + "/" + name).constData(), times, 0), 0);
    };
    place(".vantrel-0123456789abcdef.tmp", 3600);
    place(".Shot 1.png.3F2504E0-4F89-11D3-9A0C-0305E82C3301.tmp", 120); // the earlier form
    place(".vantrel-fedcba9876543210.tmp", 5);                          // maybe still being written
    place(".vantrel-notes.tmp", 3600);                                  // not ours
    place("keep.tmp", 3600);
    ASSERT_TRUE(QDir().mkpath(folder + "/.vantrel-00000000000000aa.tmp")); // a folder, not ours either

    EXPECT_TRUE(Router::deliver(shot, Kind::folder, withFolder(Kind::folder, folder)).ok);
    EXPECT_EQ(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name),
              QStringList({".vantrel-00000000000000aa.tmp", ".vantrel-fedcba9876543210.tmp",
                           ".vantrel-notes.tmp", "a.png", "keep.tmp"}));
}

// The event log's "delivery" line holds no path, no address and nothing the bucket wrote itself,
// while the Delivery keeps its sentence.
TEST_F(RouterDestinations, TheDeliveryRecordHoldsNoPathOrAddress) {
    // A folder path that loops through links: the copy fails with the system's words.
    const QString loop = scratch() + "/Loop";
    ASSERT_EQ(::symlink(QFile::encodeName(loop).constData(), QFile::encodeName(loop).constData()), 0);
    const Delivery looped = Router::deliverBounded(shot, Kind::folder, withFolder(Kind::folder, loop));
    EXPECT_FALSE(looped.ok);
    EXPECT_EQ(looped.code, "posix 40");
    EXPECT_FALSE(looped.error->contains(scratch())) << looped.error->toStdString();

    const Delivery missing = Router::deliverBounded(
        shot, Kind::dropbox, withFolder(Kind::dropbox, QDir::homePath() + "/Gone/Shots"));
    EXPECT_TRUE(missing.error->contains("(~/Gone/Shots)"));

    Router::record(Delivery(Kind::link, false, std::nullopt,
                            "The bucket answered 400. WeirdCode: no such key /home/someone/Shots/a.png",
                            "VantrelCore.S3Uploader.Failure 1"),
                   "link");
    Router::record(Delivery(Kind::link, false, std::nullopt,
                            "The bucket answered 403. The key is not allowed to write to this bucket.",
                            "VantrelCore.S3Uploader.Failure 1"),
                   "link");
    Router::record(Delivery(Kind::link, false, std::nullopt,
                            "The bucket answered 502. upstream s3.internal.example:9000 down",
                            "VantrelCore.S3Uploader.Failure 1"),
                   "link");
    Router::record(Delivery(Kind::link, false, std::nullopt, "No answer from s3.example.com.",
                            "VantrelCore.S3Uploader.Failure 1"),
                   "link");

    QStringList errors;
    for (const QJsonObject& line : events("delivery"))
        errors << line["error"].toString();
    EXPECT_EQ(
        errors,
        QStringList(
            {S3Uploader::oneLine("Too many levels of symbolic links"),
             "Dropbox's folder is not on this computer. Open Dropbox, or choose another folder in Settings → "
             "Destinations.",
             "The bucket answered 400.",
             "The bucket answered 403. The key is not allowed to write to this bucket.",
             "The bucket answered 502.", "No answer from the bucket."}));
    for (const QString& error : errors) {
        EXPECT_FALSE(error.contains('/')) << error.toStdString();
        EXPECT_FALSE(error.contains("example")) << error.toStdString();
    }
}

// A HEIC or PDF shot reaches the photo library; one that cannot be read says so in one sentence.
TEST_F(RouterDestinations, PdfAndHeicShotsReachPhotosOrSayWhyNot) {
    ScriptedPhotoLibrary library(scratch() + "/Photos");
    library.real.setPrompt([](PhotoLibrary::AccessLevel) { return PhotoLibrary::Status::authorized; });
    MemoryPasteboard board;
    ASSERT_TRUE(Pictures::pdf(inbox() + "/Page.pdf", {300, 200}, Qt::red));
    ASSERT_TRUE(Pictures::heic(inbox() + "/Photo.heic", 128, 96, Qt::blue));
    for (const QString name : {"Page.pdf", "Photo.heic"}) {
        SCOPED_TRACE(name.toStdString());
        const Shot picture = *Shot::read(inbox() + "/" + name);
        EXPECT_EQ(Router::deliver(picture, Kind::photos, AppSettings()),
                  Delivery(Kind::photos, true, "Screenshots"));
        EXPECT_EQ(Router::deliver(picture, Kind::clipboard, AppSettings()), Delivery(Kind::clipboard, true));
    }
    EXPECT_EQ(QDir(scratch() + "/Photos/Library").entryList(QDir::Files).size(), 2);

    const QByteArray heic = TestFiles::read(inbox() + "/Photo.heic");
    ASSERT_TRUE(TestFiles::write(inbox() + "/Cut.heic", heic.left(64))); // its header cut short
    const Shot cut = *Shot::read(inbox() + "/Cut.heic");
    EXPECT_EQ(cut.pixelSize, QSizeF(0, 0));
    const QString sentence = "This HEIC picture could not be read.";
    EXPECT_EQ(Router::deliver(cut, Kind::clipboard, AppSettings()),
              Delivery(Kind::clipboard, false, std::nullopt, sentence));
    EXPECT_EQ(Router::deliver(cut, Kind::photos, AppSettings()),
              Delivery(Kind::photos, false, std::nullopt, sentence, "photos 3302"));
}

// Takes the power to ignore file permissions away from this thread while it lives, so that a test
// run as root meets permissions as a user does.
class AsPlainUser {
public:
    AsPlainUser() {
        m_header.version = _LINUX_CAPABILITY_VERSION_3;
        m_ok = ::syscall(SYS_capget, &m_header, m_saved) == 0;
        if (!m_ok) return;
        __user_cap_data_struct reduced[2] = {m_saved[0], m_saved[1]};
        for (const int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER})
            reduced[cap / 32].effective &= ~(1u << (cap % 32));
        m_ok = ::syscall(SYS_capset, &m_header, reduced) == 0;
    }
    ~AsPlainUser() {
        if (m_ok) ::syscall(SYS_capset, &m_header, m_saved);
    }
    bool ok() const { return m_ok; }

private:
    __user_cap_header_struct m_header{};
    __user_cap_data_struct m_saved[2]{};
    bool m_ok = false;
};

TEST_F(RouterDestinations, AFolderThatCannotBeWrittenTo) {
    const QString folder = scratch() + "/Locked";
    ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_TRUE(QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner));
    Delivery d;
    {
        AsPlainUser plain;
        ASSERT_TRUE(plain.ok());
        d = Router::deliver(shot, Kind::icloud, withFolder(Kind::icloud, folder));
    }
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    EXPECT_EQ(d, Delivery(Kind::icloud, false, std::nullopt,
                          "iCloud Drive's folder cannot be written to. Check its permissions in Files.",
                          "posix 13"));
    EXPECT_TRUE(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty());
}

TEST_F(RouterDestinations, AFolderOnAReadOnlyDisk) {
    const QString folder = scratch() + "/ReadOnly";
    if (!mountTmpfs(folder, "size=64k")) GTEST_SKIP() << "this machine does not allow mounting a tmpfs";
    ASSERT_EQ(
        ::mount(nullptr, QFile::encodeName(folder).constData(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
    EXPECT_EQ(
        Router::deliver(shot, Kind::dropbox, withFolder(Kind::dropbox, folder)),
        Delivery(Kind::dropbox, false, std::nullopt, "Dropbox's folder is on a read-only disk.", "posix 30"));
}

TEST_F(RouterDestinations, AFullDiskLeavesNoPartFileBehind) {
    const QString folder = scratch() + "/Full";
    if (!mountTmpfs(folder, "size=8k")) GTEST_SKIP() << "this machine does not allow mounting a tmpfs";
    Shot big = shot;
    big.url = scratch() + "/big.bin";
    ASSERT_TRUE(TestFiles::write(big.url, QByteArray(256 * 1024, 'x')));
    EXPECT_EQ(Router::deliver(big, Kind::folder, withFolder(Kind::folder, folder)),
              Delivery(Kind::folder, false, std::nullopt, "The disk is full.", "posix 28"));
    EXPECT_TRUE(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty());
}

TEST_F(RouterDestinations, PhotosGetsTheShotInTheChosenAlbum) {
    ScriptedPhotoLibrary library(scratch() + "/Photos");
    library.real.setPrompt([](PhotoLibrary::AccessLevel) { return PhotoLibrary::Status::authorized; });
    AppSettings settings;
    settings.destinations[Kind::photos].album = "Trips";
    EXPECT_EQ(Router::deliver(shot, Kind::photos, settings), Delivery(Kind::photos, true, "Trips"));

    // Refused access is worded by the photo library's own sentences.
    ScriptedPhotoLibrary refusing(scratch() + "/Refusing");
    refusing.real.setPrompt([](PhotoLibrary::AccessLevel) { return PhotoLibrary::Status::denied; });
    const Delivery refused = Router::deliver(shot, Kind::photos, settings);
    EXPECT_FALSE(refused.ok);
    EXPECT_FALSE(refused.error.value_or("").isEmpty());
    EXPECT_FALSE(refused.code.value_or("").isEmpty());
}

TEST_F(RouterDestinations, ClipboardCopiesThePictureOrSaysWhyNot) {
    MemoryPasteboard board;
    EXPECT_EQ(Router::deliver(shot, Kind::clipboard, AppSettings()), Delivery(Kind::clipboard, true));
    EXPECT_EQ(board.writes, 1);
    ASSERT_TRUE(TestFiles::write(inbox() + "/notes.txt", "text"));
    Shot text = shot;
    text.url = inbox() + "/notes.txt";
    EXPECT_EQ(Router::deliver(text, Kind::clipboard, AppSettings()),
              Delivery(Kind::clipboard, false, std::nullopt, "The file is not a picture or a recording."));
    EXPECT_EQ(board.writes, 1);
}

// A copy the clipboard did not take, at once or where other programs read, fails with the sentence
// that says why; it never counts as delivered.
TEST_F(RouterDestinations, ClipboardCountsACopyOnlyWhenItTook) {
    MemoryPasteboard board;
    const QString why = "The Wayland clipboard did not take the copy: another program's contents stayed there.";
    board.settledProblem = why;
    EXPECT_EQ(Router::deliver(shot, Kind::clipboard, AppSettings()),
              Delivery(Kind::clipboard, false, std::nullopt, why));
    board.settledProblem.reset();
    board.refuseWrites = true;
    EXPECT_EQ(Router::deliver(shot, Kind::clipboard, AppSettings()),
              Delivery(Kind::clipboard, false, std::nullopt, "The clipboard did not take the copy."));
    board.refuseWrites = false;
    EXPECT_EQ(Router::deliver(shot, Kind::clipboard, AppSettings()), Delivery(Kind::clipboard, true));
}

class RouterLinkChecks : public RouterDestinations {
protected:
    void SetUp() override {
        RouterDestinations::SetUp();
        store = std::make_shared<MemorySecretStore>();
        SecretStore::setCurrent(store);
        ASSERT_TRUE(Keychain::write(Keychain::linkSecret, "secret"));
        settings.link.endpoint = "https://s3.example.com";
        settings.link.bucket = "shots";
        settings.link.accessKeyID = "AKID";
        settings.link.publicBaseURL = "https://cdn.example.com";
    }
    void TearDown() override {
        SecretStore::setCurrent(nullptr);
        RouterDestinations::TearDown();
    }
    Delivery link() { return Router::deliver(shot, Kind::link, settings); }
    static Delivery failed(const QString& error, std::optional<QString> code = std::nullopt) {
        return Delivery(Kind::link, false, std::nullopt, error, code);
    }

    std::shared_ptr<MemorySecretStore> store;
    AppSettings settings;
    MemoryPasteboard board;
};

// Each check fails before anything is sent (the endpoint is never reached) and leaves the clipboard.
TEST_F(RouterLinkChecks, EachMissingPieceIsNamedBeforeAnyUpload) {
    AppSettings saved = settings;
    settings.link.bucket = " \t";
    EXPECT_EQ(link(), failed("Link has no bucket yet. Set one up in " + hint));
    settings = saved;
    settings.link.endpoint = "http://s3.example.com";
    EXPECT_EQ(link(),
              failed("The Endpoint is not a web address. It starts with https://. Fix it in " + hint));
    settings = saved;
    Keychain::remove(Keychain::linkSecret);
    EXPECT_EQ(link(), failed("Link has no secret access key. Enter it in " + hint));
    ASSERT_TRUE(Keychain::write(Keychain::linkSecret, "secret"));
    Shot gone = shot;
    gone.url = inbox() + "/gone.png";
    EXPECT_EQ(Router::deliver(gone, Kind::link, settings),
              failed("The shot's file was not found.", "posix 2"));
    settings.link.publicBaseURL = "ftp://cdn.example.com";
    EXPECT_EQ(link(),
              failed("The Public address is not a web address. It starts with https://. Fix it in " + hint));
    EXPECT_EQ(board.writes, 0);
}

// A delivery never asks the keyring to unlock: a locked keyring fails it at once, in words that name
// the keyring, with no prompt (the store's prompting read) and without waiting behind a prompt that
// the person's own read raised.
TEST_F(RouterLinkChecks, ALockedKeyringFailsTheDeliveryAtOnceWithoutAPrompt) {
    store->isLocked = true;
    const int asked = store->read(store->finds);
    EXPECT_EQ(link(), failed(Router::lockedSentence));
    EXPECT_EQ(store->read(store->finds), asked) << "the delivery asked the keyring to unlock";

    auto prompt = std::make_shared<Latch>();
    auto promptUp = std::make_shared<Latch>();
    store->asking = [prompt, promptUp] {
        promptUp->open();
        prompt->wait();
    };
    QObject context;
    Keychain::read(Keychain::linkSecret, &context, [](const Keychain::Found&) {}, Keychain::Asking::always);
    ASSERT_TRUE(promptUp->wait());
    EXPECT_EQ(link(), failed(Router::lockedSentence));
    EXPECT_EQ(board.writes, 0);
    store->isLocked = false;
    prompt->open();
    EXPECT_EQ(Keychain::read(Keychain::linkSecret), "secret");
    store->asking = nullptr;
}

// The secret comes from the keyring's own thread: a keyring that stayed locked is named as such, and
// one that keeps the delivery waiting (its prompt up) lets it end at its limit, never holding the
// main thread.
TEST_F(RouterLinkChecks, ALockedOrAskingKeyringEndsTheDeliveryWithItsOwnWords) {
    store->isLocked = true;
    EXPECT_EQ(link(), failed(Router::lockedSentence));
    store->isLocked = false;

    auto prompt = std::make_shared<Latch>();
    store->asking = [prompt] { prompt->wait(); };
    CancelToken cancel;
    std::optional<Delivery> delivered;
    std::thread worker([&] { delivered = Router::deliver(shot, Kind::link, settings, &cancel); });
    cancel.cancel(); // the limit passed while the prompt is up
    worker.join();
    EXPECT_EQ(delivered, Router::timedOut(Kind::link, Router::limit(Kind::link, shot.bytes)));
    EXPECT_EQ(board.writes, 0);
    prompt->open();
    EXPECT_EQ(Keychain::read(Keychain::linkSecret), "secret");
    store->asking = nullptr;
}

// An upload from a computer without a network says so, rather than sending the user to change a
// correct Endpoint.
TEST_F(RouterLinkChecks, AnUploadWhileOfflineSaysSo) {
    settings.link.endpoint = "https://bucket.invalid";
    {
        FixedNetwork offline(true);
        EXPECT_EQ(link(), failed(Router::offlineSentence, "curl 6"));
        EXPECT_EQ(offline.asked, 1);
    }
    FixedNetwork online(false);
    EXPECT_EQ(link(), failed("The Endpoint's address was not found. Check it in " + hint, "curl 6"));
    EXPECT_EQ(board.writes, 0);
}

TEST(RouterContentType, FollowsTheExtensionInAnyCase) {
    const QList<QPair<QString, QString>> cases{
        {"a.png", "image/png"},
        {"a.JPG", "image/jpeg"},
        {"a.jpeg", "image/jpeg"},
        {"a.tif", "image/tiff"},
        {"a.TIFF", "image/tiff"},
        {"a.pdf", "application/pdf"},
        {"a.heic", "image/heic"},
        {"a.gif", "image/gif"},
        {"a.bmp", "image/bmp"},
        {"CLIP.MOV", "video/quicktime"},
        {"a.mp4", "video/mp4"},
        {"a.m4v", "video/mp4"},
        {"a.webp", "application/octet-stream"},
        {"notes", "application/octet-stream"},
    };
    for (const auto& [file, type] : cases)
        EXPECT_EQ(Router::contentType("/x/" + file), type) << file.toStdString();
}

// A bucket's host is on this computer's loopback in every spelling an endpoint may give it.
TEST(RouterLoopback, EverySpellingOfALoopbackAddress) {
    const struct {
        const char* endpoint;
        bool loopback;
    } endpoints[] = {
        {"http://127.0.0.1:9000", true},
        {"http://127.255.255.254/", true},
        {"http://127.1/", true}, // the short and numeric forms read as 127.0.0.1
        {"http://0x7f.0.0.1/", true},
        {"http://2130706433/", true},
        {"http://126.255.255.255/", false},
        {"http://128.0.0.1/", false},
        {"http://0.0.0.0/", false},
        {"http://127/", false}, // 0.0.0.127
        {"http://[::1]:9000", true},
        {"http://[0:0:0:0:0:0:0:1]/", true},
        {"http://[0000::0001]/", true},
        {"http://[::0.0.0.1]/", true},
        {"http://[::1%25lo]/", true},
        {"http://[::ffff:127.0.0.1]/", true},
        {"http://[::FFFF:7f00:1]/", true},
        {"http://[::ffff:127.255.255.255]/", true},
        {"http://[::ffff:128.0.0.1]/", false},
        {"http://[::ffff:126.255.255.255]/", false},
        {"http://[::127.0.0.1]/", false}, // compatible, not mapped
        {"http://[::ffff:0:127.0.0.1]/", false},
        {"http://[64:ff9b::127.0.0.1]/", false},
        {"http://[::]/", false},
        {"http://[::2]/", false},
        {"http://[fe80::1%25lo]/", false},
        {"http://localhost:9000", false}, // names are not addresses
        {"http://127.0.0.1.example.com/", false},
        {"http://127.0.0.1./", false},
        {"https://s3.example.com", false},
    };
    for (const auto& c : endpoints)
        EXPECT_EQ(Router::isLoopback(QUrl(c.endpoint).host()), c.loopback) << c.endpoint;
    const struct {
        QString host;
        bool loopback;
    } hosts[] = {
        {"::1", true},
        {"[::1]", true},
        {"[::ffff:127.0.0.1]", true},
        {"127.0.0.1", true},
        {"[127.0.0.1]", false},
        {"127.0.0.1:80", false},
        {"::1:80", false},
        {"::1::", false},
        {"[::1", false},
        {"[]", false},
        {"", false},
        {QString::fromLatin1("127.0.0.1\0.example.com", 22), false},
        {QString::fromLatin1("::1\0x", 5), false},
    };
    for (const auto& c : hosts)
        EXPECT_EQ(Router::isLoopback(c.host), c.loopback) << c.host.toStdString();
}

} // namespace
