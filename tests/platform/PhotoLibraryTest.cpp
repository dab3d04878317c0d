/*
 * Runs the folder-backed photo library against scratch folders and checks both what it returns and
 * what it leaves on disk. A test usually has access answered through a prompt first, then passes a
 * change (an asset, a new album or both) to performChanges, and afterwards reads the library's
 * folders directly. Access answers are kept in access.json and album titles in an album.json
 * inside each album's folder, so tests can also replace those records and see how the library
 * reads them. Changes refused for want of access, for a bad file or for a failed step are
 * recognised by the code of the error thrown.
 */
#include "Encoded.h"
#include "PeakMemory.h"
#include "SparseFile.h"
#include "TestEnv.h"

#include "platform/PhotoLibrary.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>

#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include <sys/stat.h>

namespace {

using Level = PhotoLibrary::AccessLevel;
using Status = PhotoLibrary::Status;

// Gives each test a library of its own with nothing asked yet, and one small valid picture outside
// it to add.
class PhotoLibraryTest : public TempFolders {
protected:
    void SetUp() override {
        // Has to come first: the paths below are built from scratch().
        TempFolders::SetUp();
        root = scratch() + "/Photos";
        library = std::make_unique<FolderPhotoLibrary>(root);
        shot = scratch() + "/Shot.png";
        QImage image(6, 4, QImage::Format_RGB32);
        image.fill(Qt::red);
        png = encoded(image);
        ASSERT_TRUE(TestFiles::write(shot, png));
    }
    // Answers both levels through the library's own prompt, so the states are recorded the way a
    // person's answers would be. It needs a library that has not been asked yet, because an
    // answered level is not asked again.
    void grant(Status addOnly, Status readWrite) {
        // Captures by value, since the library keeps the prompt after this function has returned.
        library->setPrompt([=](Level level) { return level == Level::addOnly ? addOnly : readWrite; });
        library->requestAuthorization(Level::addOnly);
        library->requestAuthorization(Level::readWrite);
    }
    // Every file below the library's root, relative to it, sorted (access.json left out).
    QStringList files() const {
        QStringList out;
        // Hidden files are listed too, so a temporary dot file left behind would make a comparison
        // fail.
        QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = QDir(root).relativeFilePath(it.next());
            if (path != "access.json") out << path;
        }
        // QDirIterator promises no order, so the list is sorted to compare equal to the expected
        // ones.
        out.sort();
        return out;
    }
    // Describes adding one file as a photo. The album is given by its identifier, not its title,
    // and an empty one means no album.
    static PhotoLibrary::Change asset(const QString& file, bool hidden = false, const QString& album = {}) {
        PhotoLibrary::Change change;
        change.asset = PhotoLibrary::Change::NewAsset{file, PhotoLibrary::Resource::photo, hidden, album, {}};
        return change;
    }
    // Runs the work and returns the code of the CoreError it throws, or 0 if it throws nothing.
    // Exceptions of another type pass through and fail the test.
    static long codeOf(const std::function<void()>& work) {
        try {
            work();
        } catch (const CoreError& error) {
            // The domain is checked here because a code has its meaning only within its domain.
            EXPECT_EQ(error.domain(), CoreError::Domain::Photos);
            return error.code();
        }
        return 0;
    }

    QString root, shot;
    QByteArray png;
    // Held by pointer because the root is known only once SetUp has run.
    std::unique_ptr<FolderPhotoLibrary> library;
};

} // namespace

TEST_F(PhotoLibraryTest, EachLevelIsAskedOnceAndRemembered) {
    QList<Level> asked;
    // Records each question as it is put, so the test can tell a remembered answer from a repeated
    // prompt.
    library->setPrompt([&](Level level) {
        asked << level;
        return level == Level::addOnly ? Status::authorized : Status::denied;
    });
    EXPECT_EQ(library->authorizationStatus(Level::addOnly), Status::notDetermined);
    EXPECT_EQ(library->requestAuthorization(Level::addOnly), Status::authorized);
    EXPECT_EQ(library->requestAuthorization(Level::readWrite), Status::denied);
    EXPECT_EQ(library->requestAuthorization(Level::readWrite), Status::denied);
    // Three requests led to two questions: the second one for read-write was answered from the
    // recorded denial.
    EXPECT_EQ(asked, (QList<Level>{Level::addOnly, Level::readWrite}));

    // A second object on the same folder has no prompt and asks nothing, so what it knows comes
    // from access.json.
    FolderPhotoLibrary again(root);
    EXPECT_EQ(again.authorizationStatus(Level::addOnly), Status::authorized);
    EXPECT_EQ(again.authorizationStatus(Level::readWrite), Status::denied);
    EXPECT_EQ(TestFiles::mode(root + "/access.json"), 0600);
}

TEST_F(PhotoLibraryTest, ADismissedPromptAsksAgainAndNoPromptGrants) {
    // A prompt that returns notDetermined stands for one closed without an answer. Nothing is
    // settled by it, and the next request asks again.
    library->setPrompt([](Level) { return Status::notDetermined; });
    EXPECT_EQ(library->requestAuthorization(Level::readWrite), Status::notDetermined);
    EXPECT_EQ(library->authorizationStatus(Level::readWrite), Status::notDetermined);
    // With no prompt function set, a request is granted directly.
    library->setPrompt({});
    EXPECT_EQ(library->requestAuthorization(Level::readWrite), Status::authorized);

    // Written behind the library's back after read-write was authorized: the states that follow
    // show the file is read again rather than remembered. A state name the library does not know
    // counts as denied, so an unfamiliar record never opens access.
    ASSERT_TRUE(TestFiles::write(root + "/access.json", R"({"addOnly":"someNewState","readWrite":"limited"})"));
    EXPECT_EQ(library->authorizationStatus(Level::addOnly), Status::denied);
    EXPECT_EQ(library->authorizationStatus(Level::readWrite), Status::limited);
}

// While the person is asked (the prompt can stay up for as long as they like), reading the access
// states waits for nothing: the application reads them on its main thread's behalf.
TEST_F(PhotoLibraryTest, WhileThePersonIsAskedTheStatesAreRead) {
    // Guards the two flags below, which the prompt's thread and the test's thread share.
    std::mutex lock;
    std::condition_variable changed;
    bool asking = false, answered = false;
    library->setPrompt([&](Level) {
        std::unique_lock hold(lock);
        asking = true;
        changed.notify_all();
        // The wait has a limit so that a failing test ends instead of hanging. It is far longer
        // than the 10 seconds the reader gets, so a read held up by the prompt would miss its
        // time.
        changed.wait_for(hold, std::chrono::seconds(60), [&] { return answered; });
        return Status::authorized;
    });
    std::thread prompt([&] { library->requestAuthorization(Level::addOnly); });
    {
        std::unique_lock hold(lock);
        // The reader may start only once the prompt is up; otherwise the read could finish before
        // there was anything to wait for.
        changed.wait(hold, [&] { return asking; });
    }
    // The read goes through a promise on a thread of its own, since a direct call that blocked
    // could not be timed.
    std::promise<Status> read;
    std::thread reader([&] { read.set_value(library->authorizationStatus(Level::addOnly)); });
    std::future<Status> status = read.get_future();
    // Only stored for now. The prompt must be released and both threads joined before anything is
    // judged, because destroying a thread that is still joinable ends the process.
    const bool readAtOnce = status.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    {
        std::lock_guard hold(lock);
        answered = true;
    }
    changed.notify_all();
    prompt.join();
    reader.join();
    EXPECT_TRUE(readAtOnce);
    EXPECT_EQ(status.get(), Status::notDetermined); // the answer is not in yet
    EXPECT_EQ(library->authorizationStatus(Level::addOnly), Status::authorized);
}

// Both copies are called Shot.png: the hidden folder and the library are separate, so a name used
// in one does not push the other to a counter. The source is read again at the end to show it was
// copied, not moved.
TEST_F(PhotoLibraryTest, AssetsAreCopiedInCompletelyUnderTheShotsName) {
    grant(Status::authorized, Status::authorized);
    const auto plain = library->performChanges(asset(shot));
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->assetIdentifier, "Shot.png");
    const auto hidden = library->performChanges(asset(shot, true));
    ASSERT_TRUE(hidden);
    EXPECT_EQ(hidden->assetIdentifier, "Shot.png");
    EXPECT_EQ(files(), (QStringList{"Hidden/Shot.png", "Library/Shot.png"}));
    EXPECT_EQ(TestFiles::read(root + "/Library/Shot.png"), png);
    EXPECT_EQ(TestFiles::read(shot), png);
}

TEST_F(PhotoLibraryTest, ANameInUseGetsACounter) {
    grant(Status::authorized, Status::authorized);
    // The capital PNG ending is deliberate: the library stores it in lower case.
    const QString named = scratch() + "/Screenshot 2026-12-16 at 19.00.00.PNG";
    ASSERT_TRUE(TestFiles::write(named, png));
    QStringList names;
    for (int i = 0; i < 3; ++i)
        names << library->performChanges(asset(named))->assetIdentifier;
    // The first copy has no number, and counting starts at 2, placed before the ending.
    EXPECT_EQ(names, (QStringList{"Screenshot 2026-12-16 at 19.00.00.png", "Screenshot 2026-12-16 at 19.00.00 2.png",
                                  "Screenshot 2026-12-16 at 19.00.00 3.png"}));
    for (const QString& name : names)
        EXPECT_EQ(TestFiles::read(root + "/Library/" + name), png) << name.toStdString();
}

// A name as asked for and the form expected on disk, used for plain names and for album titles.
struct NameCase {
    QString wanted;
    QString expected;
};

// The library's records are read within their bound: access states or an album record past it count
// as unreadable (access not asked yet, no such album), each said once in the event log, and take
// no memory. The person's next answer takes the place of the states file.
TEST_F(PhotoLibraryTest, RecordsPastTheirBoundAreUnreadable) {
    grant(Status::authorized, Status::authorized);
    PhotoLibrary::Change change;
    change.newAlbumTitle = "Trips";
    const std::optional<PhotoLibrary::Outcome> made = library->performChanges(change);
    ASSERT_TRUE(made);
    ASSERT_TRUE(library->fetchAlbum("Trips"));
    const QString states = root + "/access.json",
                  album = root + "/Albums/" + made->albumIdentifier + "/album.json";
    // The real records are kept so the oversized files can be made from the same text.
    const QByteArray statesText = TestFiles::read(states), albumText = TestFiles::read(album);
    // 2^30 bytes, or 1,048,576 KiB, which is 64 times the growth in memory allowed below. Reading
    // even one of these files whole would be noticed.
    const qint64 gib = qint64(1) << 30;
    ASSERT_TRUE(QFile::remove(states) && QFile::remove(album));
    ASSERT_TRUE(SparseFile::make(states, gib, statesText));
    ASSERT_TRUE(SparseFile::make(album, gib, albumText));

    // The peak only ever rises, so it is reset first; otherwise an earlier, higher peak would hide
    // growth here.
    PeakMemory::reset();
    const long before = PeakMemory::peakKiB();
    // Three rounds, so that a report written on every read would show up as duplicates in the log.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(library->authorizationStatus(Level::readWrite), Status::notDetermined);
        EXPECT_FALSE(library->fetchAlbum("Trips"));
        EXPECT_FALSE(library->album(made->albumIdentifier));
    }
    const long grown = PeakMemory::peakKiB() - before;
    EXPECT_LT(grown, 16 * 1024) << "peak memory grew by " << grown << " KiB";
    QStringList said;
    for (const QJsonObject& line : events("outside-file-too-large"))
        said << QFileInfo(line["file"].toString()).fileName();
    said.sort();
    // Nine calls ran into the two files, yet each file is named once.
    EXPECT_EQ(said, (QStringList{"access.json", "album.json"}));

    library->setPrompt([](Level) { return Status::denied; });
    // The prompt is put again because the oversized states file counts as not asked yet.
    EXPECT_EQ(library->requestAuthorization(Level::addOnly), Status::denied);
    EXPECT_EQ(library->authorizationStatus(Level::addOnly), Status::denied);
    // The small size shows the file was replaced, not written into or added to.
    EXPECT_LT(SparseFile::size(states), 1024);
}

TEST(PhotoLibraryNames, NamesArePlainAndBounded) {
    // 300 of them make 600 bytes. The expected 100 make 200, so the cut is by encoded bytes and
    // not by characters.
    const QString longAccents(300, QChar(0xE9));  // two UTF-8 bytes each
    // 120 of them make 480 bytes, and the expected 50 again make 200. The cut must fall between
    // whole characters, never inside a surrogate pair.
    const QString longFaces = QString::fromUtf8("\xF0\x9F\x98\x80").repeated(120);  // four bytes, two QChars each
    for (const NameCase& c : {
             // Slashes become dashes, control characters become spaces, and leading dots and
             // spaces are dropped. So ../../Escape loses its first two dots and turns into
             // -..-Escape, while a name with nothing left takes the fallback.
             NameCase{"Mac Screenshots", "Mac Screenshots"},
             NameCase{"a/b", "a-b"},
             NameCase{"../../Escape", "-..-Escape"},
             NameCase{".", "Fallback"},
             NameCase{"..", "Fallback"},
             NameCase{"", "Fallback"},
             NameCase{"  . .hidden  ", "hidden"},
             NameCase{"tab\tand\nline", "tab and line"},
             NameCase{QString("nul") + QChar(0) + "byte", "nul byte"},
             NameCase{longAccents, QString(100, QChar(0xE9))},
             NameCase{longFaces, QString::fromUtf8("\xF0\x9F\x98\x80").repeated(50)},
         }) {
        SCOPED_TRACE(c.wanted.left(40).toStdString());
        const QString name = FolderPhotoLibrary::plainName(c.wanted, "Fallback");
        EXPECT_EQ(name, c.expected);
        // Measured in UTF-8 because file systems on Linux limit a name by its bytes.
        EXPECT_LE(name.toUtf8().size(), FolderPhotoLibrary::nameLimit);
        EXPECT_FALSE(name.contains('/'));
    }
}

TEST_F(PhotoLibraryTest, AlbumFoldersAreNamedByTheirTitlesSafely) {
    grant(Status::authorized, Status::authorized);
    // The order matters. The title a/b takes the folder a-b first, so the title a-b has to move on
    // to a-b 2, and the two titles made only of dots share the fallback in the same way.
    const QList<NameCase> titles{{"../../Escape", "-..-Escape"}, {"Screenshots", "Screenshots"}, {"a/b", "a-b"},
                                 {"a-b", "a-b 2"},               {".", "Album"},                 {"..", "Album 2"}};
    for (const NameCase& title : titles) {
        SCOPED_TRACE(title.wanted.toStdString());
        PhotoLibrary::Change change;
        change.newAlbumTitle = title.wanted;
        const auto made = library->performChanges(change);
        ASSERT_TRUE(made);
        EXPECT_EQ(made->albumIdentifier, title.expected);
        EXPECT_TRUE(QFileInfo::exists(root + "/Albums/" + title.expected + "/album.json"));
        // Looked up by the exact title, which album.json keeps unchanged. That is how a/b and a-b
        // stay two albums although their folder names nearly collide.
        const auto found = library->fetchAlbum(title.wanted);
        ASSERT_TRUE(found);
        EXPECT_EQ(found->identifier, made->albumIdentifier);
        EXPECT_EQ(found->title, title.wanted);
        EXPECT_EQ(library->album(made->albumIdentifier)->title, title.wanted);
    }
    // One entry for each title, hidden ones counted, so no temporary folder is left over.
    EXPECT_EQ(QDir(root + "/Albums").entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).size(),
              titles.size());
    // Where ../../Escape would have landed if it had been used as a path from the Albums folder.
    EXPECT_FALSE(QFileInfo::exists(scratch() + "/Escape"));
    // Titles are compared with their case, and an identifier that is empty or holds a path finds
    // no album.
    EXPECT_FALSE(library->fetchAlbum("screenshots"));
    EXPECT_FALSE(library->album("../Photos"));
    EXPECT_FALSE(library->album(""));
}

TEST_F(PhotoLibraryTest, AnAssetJoinsAnAlbumUnderOneName) {
    grant(Status::authorized, Status::authorized);
    PhotoLibrary::Change make;
    make.newAlbumTitle = "Screenshots";
    const QString album = library->performChanges(make)->albumIdentifier;
    ASSERT_EQ(album, "Screenshots");
    const auto added = library->performChanges(asset(shot, false, album));
    ASSERT_TRUE(added);
    EXPECT_EQ(added->assetIdentifier, "Shot.png");
    // The asset is stored twice, in the library and in the album, under the same name. That name
    // therefore has to be free in both places.
    EXPECT_EQ(files(), (QStringList{"Albums/Screenshots/Shot.png", "Albums/Screenshots/album.json", "Library/Shot.png"}));
    EXPECT_EQ(TestFiles::read(root + "/Albums/Screenshots/Shot.png"), png);

    // A name free in the library but taken in the album moves both on to the next number; a shot
    // called like the album's own record never replaces it.
    ASSERT_TRUE(QFile::remove(root + "/Library/Shot.png"));
    EXPECT_EQ(library->performChanges(asset(shot, false, album))->assetIdentifier, "Shot 2.png");
    const QString record = scratch() + "/album.json";
    ASSERT_TRUE(TestFiles::write(record, png));
    PhotoLibrary::Change clip = asset(record, false, album);
    // Added as a video, the file keeps its json ending, which is what brings it into conflict with
    // the album's record.
    clip.asset->resource = PhotoLibrary::Resource::video;
    EXPECT_EQ(library->performChanges(clip)->assetIdentifier, "album 2.json");
    EXPECT_EQ(library->album(album)->title, "Screenshots");
    EXPECT_EQ(files(), (QStringList{"Albums/Screenshots/Shot 2.png", "Albums/Screenshots/Shot.png",
                                    "Albums/Screenshots/album 2.json", "Albums/Screenshots/album.json",
                                    "Library/Shot 2.png", "Library/album 2.json"}));

    // An album that does not exist is left out; the asset still lands in the library.
    EXPECT_TRUE(library->performChanges(asset(shot, false, "NO-SUCH-ALBUM")));
    // The two names listed above and the asset just added.
    EXPECT_EQ(QDir(root + "/Library").entryList(QDir::Files).size(), 3);
}

TEST_F(PhotoLibraryTest, ALibraryOfAnEarlierBuildKeepsWorking) {
    grant(Status::authorized, Status::authorized);
    // The layout of earlier builds: random identifiers for albums and assets.
    const QString oldAlbum = "7B59A0C2-5D1E-4F3A-9C77-0E2D8B1A4F60";
    const QString oldAsset = "5B99D1E4-2C3B-4A5D-8E6F-7A8B9C0D1E2F.png";
    // A record holding only a title is enough for the album to be found.
    ASSERT_TRUE(TestFiles::write(root + "/Albums/" + oldAlbum + "/album.json", R"({"title":"Mac Screenshots"})"));
    ASSERT_TRUE(TestFiles::write(root + "/Library/" + oldAsset, png));
    ASSERT_TRUE(TestFiles::write(root + "/Albums/" + oldAlbum + "/" + oldAsset, png));

    const auto found = library->fetchAlbum("Mac Screenshots");
    ASSERT_TRUE(found);
    // The identifier is the name of the folder the record was found in, not something worked out
    // from the title, so albums with random names stay reachable.
    EXPECT_EQ(found->identifier, oldAlbum);
    EXPECT_EQ(library->album(oldAlbum)->title, "Mac Screenshots");
    const auto added = library->performChanges(asset(shot, false, oldAlbum));
    ASSERT_TRUE(added);
    // The new shot takes its plain name beside the old files, and nothing already there is
    // renamed.
    EXPECT_EQ(files(), (QStringList{"Albums/" + oldAlbum + "/" + oldAsset, "Albums/" + oldAlbum + "/Shot.png",
                                    "Albums/" + oldAlbum + "/album.json", "Library/" + oldAsset, "Library/Shot.png"}));
    // A new album of another title sits beside it under its own name.
    PhotoLibrary::Change make;
    make.newAlbumTitle = "Screenshots";
    EXPECT_EQ(library->performChanges(make)->albumIdentifier, "Screenshots");
    EXPECT_EQ(library->fetchAlbum("Mac Screenshots")->identifier, oldAlbum);
}

TEST_F(PhotoLibraryTest, AccessIsCheckedAtTheLevelAChangeNeeds) {
    // Only adding is allowed, and only in its limited form. That is enough for a plain asset,
    // while a hidden asset or a new album needs read-write access.
    grant(Status::limited, Status::denied);
    EXPECT_TRUE(library->performChanges(asset(shot)));
    EXPECT_EQ(codeOf([&] { library->performChanges(asset(shot, true)); }), PhotoLibrary::accessUserDenied);
    PhotoLibrary::Change make;
    make.newAlbumTitle = "X";
    EXPECT_EQ(codeOf([&] { library->performChanges(make); }), PhotoLibrary::accessUserDenied);

    FolderPhotoLibrary restricted(scratch() + "/Restricted");
    restricted.setPrompt([](Level) { return Status::restricted; });
    restricted.requestAuthorization(Level::addOnly);
    EXPECT_EQ(codeOf([&] { restricted.performChanges(asset(shot)); }), PhotoLibrary::accessRestricted);
    // This library has no prompt, and a request would therefore be granted. The refusal shows that
    // performChanges does not ask by itself: the caller must request access beforehand.
    FolderPhotoLibrary unasked(scratch() + "/Unasked");
    EXPECT_EQ(codeOf([&] { unasked.performChanges(asset(shot)); }), PhotoLibrary::accessUserDenied);
    // Read-write access covers adding to the library alone.
    FolderPhotoLibrary readWrite(scratch() + "/ReadWrite");
    // Only read-write is asked for; the add-only level stays unanswered.
    readWrite.requestAuthorization(Level::readWrite);
    EXPECT_TRUE(readWrite.performChanges(asset(shot)));
    QDir(scratch() + "/ReadWrite").removeRecursively();
    // Exactly one file exists, from the one change allowed on this library. The refused ones left
    // nothing behind, not even part of a copy.
    EXPECT_EQ(files(), QStringList{"Library/" + QDir(root + "/Library").entryList(QDir::Files).value(0)});
}

TEST_F(PhotoLibraryTest, BadFilesAndFailedChangesLeaveNothingBehind) {
    grant(Status::authorized, Status::authorized);
    ASSERT_TRUE(TestFiles::write(scratch() + "/Broken.png", "not a picture"));
    // A path with nothing there has its own code. A file that is no picture and a folder share the
    // other.
    EXPECT_EQ(codeOf([&] { library->performChanges(asset(scratch() + "/missing.png")); }), PhotoLibrary::missingResource);
    EXPECT_EQ(codeOf([&] { library->performChanges(asset(scratch() + "/Broken.png")); }), PhotoLibrary::invalidResource);
    EXPECT_EQ(codeOf([&] { library->performChanges(asset(scratch())); }), PhotoLibrary::invalidResource);

    // A recording is not decoded; anything readable goes in.
    PhotoLibrary::Change clip = asset(scratch() + "/Broken.png");
    clip.asset->resource = PhotoLibrary::Resource::video;
    // This copy stays, and it is the one file counted at the end.
    EXPECT_TRUE(library->performChanges(clip));

    // Albums cannot be made (a file is in the way): the whole change is undone.
    ASSERT_TRUE(TestFiles::write(root + "/Albums", "in the way"));
    // Asset and album go in as one change, so the failure to make the album must also take the
    // shot back out of the library.
    PhotoLibrary::Change both = asset(shot);
    both.newAlbumTitle = "New";
    EXPECT_EQ(codeOf([&] { library->performChanges(both); }), PhotoLibrary::internalError);
    EXPECT_EQ(QDir(root + "/Library").entryList(QDir::Files).size(), 1);
}

TEST_F(PhotoLibraryTest, TheUsersLibraryFollowsTheEnvironment) {
    // Made without a folder, it takes its place from the environment variable.
    FolderPhotoLibrary users;
    EXPECT_EQ(users.root(), qEnvironmentVariable("VANTREL_PHOTOS_DIR"));
    users.requestAuthorization(Level::addOnly);
    EXPECT_TRUE(users.performChanges(asset(shot)));
    EXPECT_EQ(QDir(users.root() + "/Library").entryList(QDir::Files).size(), 1);
    qputenv("VANTREL_PHOTOS_DIR", "");
    // The same object now gives another folder, so the variable is read on each call to root() and
    // not once at construction. Nothing is written after this point.
    EXPECT_EQ(users.root(), QDir::homePath() + "/Pictures/Vantrel Photos");
}

// A picture in the library is made like any picture the user saves: the umask decides its mode,
// not the mode of its source (a kept copy is private to the user).
TEST_F(PhotoLibraryTest, PicturesFollowTheUmaskNotTheirSource) {
    grant(Status::authorized, Status::authorized);
    PhotoLibrary::Change make;
    make.newAlbumTitle = "Shots";
    const QString album = library->performChanges(make)->albumIdentifier;
    ASSERT_TRUE(QFile::setPermissions(shot, QFile::ReadOwner | QFile::WriteOwner)); // 0600
    // Starting from 0666, the first mask gives 0644 and the second 0640. Two masks show that the
    // mode is not a fixed one.
    for (const mode_t mask : {mode_t(022), mode_t(027)}) {
        // The umask belongs to the whole process, so it is put back before any ASSERT can leave
        // the test early.
        const mode_t before = ::umask(mask);
        const auto added = library->performChanges(asset(shot, false, album));
        ::umask(before);
        ASSERT_TRUE(added);
        const QString name = added->assetIdentifier;
        // The album's copy is checked as well as the library's, as both are files the user sees.
        for (const QString& path : {root + "/Library/" + name, root + "/Albums/" + album + "/" + name}) {
            struct stat st = {};
            ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0) << path.toStdString();
            EXPECT_EQ(st.st_mode & 07777, 0666u & ~mask) << path.toStdString();
        }
    }
}

// A private shot's copy in the hidden album is the owner's alone, whatever the umask, and so is
// the hidden album's folder, one an earlier build left open to others included.
TEST_F(PhotoLibraryTest, HiddenPicturesAndTheirFolderAreTheOwnersAlone) {
    grant(Status::authorized, Status::authorized);
    // Returns the permission bits without the file type. If stat fails, the expectation is
    // recorded and the zeroed struct gives 0.
    const auto modeOf = [](const QString& path) {
        struct stat st = {};
        EXPECT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0) << path.toStdString();
        return st.st_mode & 07777;
    };
    // Under this mask an ordinary new file gets 0644, so the 0600 expected for hidden copies
    // cannot come from the umask.
    const mode_t before = ::umask(022);
    const auto first = library->performChanges(asset(shot, true));
    ASSERT_TRUE(::chmod(QFile::encodeName(root + "/Hidden").constData(), 0755) == 0); // an earlier build's
    // Added after the folder was opened up to 0755: this second change has to bring it back to
    // 0700, since setting the mode only when the folder is created would miss it.
    const auto second = library->performChanges(asset(shot, true));
    const auto shown = library->performChanges(asset(shot, false));
    ::umask(before);
    ASSERT_TRUE(first && second && shown);
    EXPECT_EQ(modeOf(root + "/Hidden"), 0700u);
    EXPECT_EQ(modeOf(root + "/Hidden/" + first->assetIdentifier), 0600u);
    EXPECT_EQ(modeOf(root + "/Hidden/" + second->assetIdentifier), 0600u);
    EXPECT_EQ(modeOf(root + "/Library/" + shown->assetIdentifier), 0644u) << "a shown picture is not private";
}
