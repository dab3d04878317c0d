#include "Encoded.h"
#include "TestEnv.h"

#include "platform/PhotoLibrary.h"

#include <QDir>
#include <QDirIterator>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>

#include <sys/stat.h>

namespace {

using Level = PhotoLibrary::AccessLevel;
using Status = PhotoLibrary::Status;

class PhotoLibraryTest : public TempFolders {
protected:
    void SetUp() override {
        TempFolders::SetUp();
        root = scratch() + "/Photos";
        library = std::make_unique<FolderPhotoLibrary>(root);
        shot = scratch() + "/Shot.png";
        QImage image(6, 4, QImage::Format_RGB32);
        image.fill(Qt::red);
        png = encoded(image);
        ASSERT_TRUE(TestFiles::write(shot, png));
    }
    void grant(Status addOnly, Status readWrite) {
        library->setPrompt([=](Level level) { return level == Level::addOnly ? addOnly : readWrite; });
        library->requestAuthorization(Level::addOnly);
        library->requestAuthorization(Level::readWrite);
    }
    // Every file below the library's root, relative to it, sorted (access.json left out).
    QStringList files() const {
        QStringList out;
        QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = QDir(root).relativeFilePath(it.next());
            if (path != "access.json") out << path;
        }
        out.sort();
        return out;
    }
    static PhotoLibrary::Change asset(const QString& file, bool hidden = false, const QString& album = {}) {
        PhotoLibrary::Change change;
        change.asset = PhotoLibrary::Change::NewAsset{file, PhotoLibrary::Resource::photo, hidden, album};
        return change;
    }
    static long codeOf(const std::function<void()>& work) {
        try {
            work();
        } catch (const CoreError& error) {
            EXPECT_EQ(error.domain(), CoreError::Domain::Photos);
            return error.code();
        }
        return 0;
    }

    QString root, shot;
    QByteArray png;
    std::unique_ptr<FolderPhotoLibrary> library;
};

} // namespace

TEST_F(PhotoLibraryTest, EachLevelIsAskedOnceAndRemembered) {
    QList<Level> asked;
    library->setPrompt([&](Level level) {
        asked << level;
        return level == Level::addOnly ? Status::authorized : Status::denied;
    });
    EXPECT_EQ(library->authorizationStatus(Level::addOnly), Status::notDetermined);
    EXPECT_EQ(library->requestAuthorization(Level::addOnly), Status::authorized);
    EXPECT_EQ(library->requestAuthorization(Level::readWrite), Status::denied);
    EXPECT_EQ(library->requestAuthorization(Level::readWrite), Status::denied);
    EXPECT_EQ(asked, (QList<Level>{Level::addOnly, Level::readWrite}));

    FolderPhotoLibrary again(root);
    EXPECT_EQ(again.authorizationStatus(Level::addOnly), Status::authorized);
    EXPECT_EQ(again.authorizationStatus(Level::readWrite), Status::denied);
    EXPECT_EQ(TestFiles::mode(root + "/access.json"), 0600);
}

TEST_F(PhotoLibraryTest, ADismissedPromptAsksAgainAndNoPromptGrants) {
    library->setPrompt([](Level) { return Status::notDetermined; });
    EXPECT_EQ(library->requestAuthorization(Level::readWrite), Status::notDetermined);
    EXPECT_EQ(library->authorizationStatus(Level::readWrite), Status::notDetermined);
    library->setPrompt({});
    EXPECT_EQ(library->requestAuthorization(Level::readWrite), Status::authorized);

    ASSERT_TRUE(TestFiles::write(root + "/access.json", R"({"addOnly":"someNewState","readWrite":"limited"})"));
    EXPECT_EQ(library->authorizationStatus(Level::addOnly), Status::denied);
    EXPECT_EQ(library->authorizationStatus(Level::readWrite), Status::limited);
}

TEST_F(PhotoLibraryTest, AssetsAreCopiedInCompletely) {
    grant(Status::authorized, Status::authorized);
    const auto plain = library->performChanges(asset(shot));
    ASSERT_TRUE(plain);
    EXPECT_FALSE(plain->assetIdentifier.isEmpty());
    const auto hidden = library->performChanges(asset(shot, true));
    ASSERT_TRUE(hidden);
    EXPECT_EQ(files(), (QStringList{"Hidden/" + hidden->assetIdentifier + ".png", "Library/" + plain->assetIdentifier + ".png"}));
    EXPECT_EQ(TestFiles::read(root + "/Library/" + plain->assetIdentifier + ".png"), png);
    EXPECT_EQ(TestFiles::read(shot), png);
}

TEST_F(PhotoLibraryTest, AlbumTitlesNeverBecomePaths) {
    grant(Status::authorized, Status::authorized);
    for (const QString& title : {QString("../../Escape"), QString("Mac Screenshots"), QString("a/b"), QString(".")}) {
        SCOPED_TRACE(title.toStdString());
        PhotoLibrary::Change change;
        change.newAlbumTitle = title;
        const auto made = library->performChanges(change);
        ASSERT_TRUE(made && !made->albumIdentifier.isEmpty());
        const auto found = library->fetchAlbum(title);
        ASSERT_TRUE(found);
        EXPECT_EQ(found->identifier, made->albumIdentifier);
        EXPECT_EQ(found->title, title);
        EXPECT_EQ(library->album(made->albumIdentifier)->title, title);
    }
    EXPECT_EQ(QDir(root + "/Albums").entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).size(), 4);
    EXPECT_FALSE(QFileInfo::exists(scratch() + "/Escape"));
    EXPECT_FALSE(library->fetchAlbum("mac screenshots"));
    EXPECT_FALSE(library->album("../Photos"));
    EXPECT_FALSE(library->album(""));
}

TEST_F(PhotoLibraryTest, AnAssetJoinsAnAlbum) {
    grant(Status::authorized, Status::authorized);
    PhotoLibrary::Change make;
    make.newAlbumTitle = "Mac Screenshots";
    const QString album = library->performChanges(make)->albumIdentifier;
    const auto added = library->performChanges(asset(shot, false, album));
    ASSERT_TRUE(added);
    const QString name = added->assetIdentifier + ".png";
    EXPECT_EQ(files(), (QStringList{"Albums/" + album + "/" + name, "Albums/" + album + "/album.json", "Library/" + name}));
    EXPECT_EQ(TestFiles::read(root + "/Albums/" + album + "/" + name), png);

    // An album that does not exist is left out; the asset still lands in the library.
    EXPECT_TRUE(library->performChanges(asset(shot, false, "NO-SUCH-ALBUM")));
    EXPECT_EQ(QDir(root + "/Library").entryList(QDir::Files).size(), 2);
}

TEST_F(PhotoLibraryTest, AccessIsCheckedAtTheLevelAChangeNeeds) {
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
    FolderPhotoLibrary unasked(scratch() + "/Unasked");
    EXPECT_EQ(codeOf([&] { unasked.performChanges(asset(shot)); }), PhotoLibrary::accessUserDenied);
    // Read-write access covers adding to the library alone.
    FolderPhotoLibrary readWrite(scratch() + "/ReadWrite");
    readWrite.requestAuthorization(Level::readWrite);
    EXPECT_TRUE(readWrite.performChanges(asset(shot)));
    QDir(scratch() + "/ReadWrite").removeRecursively();
    EXPECT_EQ(files(), QStringList{"Library/" + QDir(root + "/Library").entryList(QDir::Files).value(0)});
}

TEST_F(PhotoLibraryTest, BadFilesAndFailedChangesLeaveNothingBehind) {
    grant(Status::authorized, Status::authorized);
    ASSERT_TRUE(TestFiles::write(scratch() + "/Broken.png", "not a picture"));
    EXPECT_EQ(codeOf([&] { library->performChanges(asset(scratch() + "/missing.png")); }), PhotoLibrary::missingResource);
    EXPECT_EQ(codeOf([&] { library->performChanges(asset(scratch() + "/Broken.png")); }), PhotoLibrary::invalidResource);
    EXPECT_EQ(codeOf([&] { library->performChanges(asset(scratch())); }), PhotoLibrary::invalidResource);

    // A recording is not decoded; anything readable goes in.
    PhotoLibrary::Change clip = asset(scratch() + "/Broken.png");
    clip.asset->resource = PhotoLibrary::Resource::video;
    EXPECT_TRUE(library->performChanges(clip));

    // Albums cannot be made (a file is in the way): the whole change is undone.
    ASSERT_TRUE(TestFiles::write(root + "/Albums", "in the way"));
    PhotoLibrary::Change both = asset(shot);
    both.newAlbumTitle = "New";
    EXPECT_EQ(codeOf([&] { library->performChanges(both); }), PhotoLibrary::internalError);
    EXPECT_EQ(QDir(root + "/Library").entryList(QDir::Files).size(), 1);
}

TEST_F(PhotoLibraryTest, TheUsersLibraryFollowsTheEnvironment) {
    FolderPhotoLibrary users;
    EXPECT_EQ(users.root(), qEnvironmentVariable("VANTREL_PHOTOS_DIR"));
    users.requestAuthorization(Level::addOnly);
    EXPECT_TRUE(users.performChanges(asset(shot)));
    EXPECT_EQ(QDir(users.root() + "/Library").entryList(QDir::Files).size(), 1);
    qputenv("VANTREL_PHOTOS_DIR", "");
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
    for (const mode_t mask : {mode_t(022), mode_t(027)}) {
        const mode_t before = ::umask(mask);
        const auto added = library->performChanges(asset(shot, false, album));
        ::umask(before);
        ASSERT_TRUE(added);
        const QString name = added->assetIdentifier + ".png";
        for (const QString& path : {root + "/Library/" + name, root + "/Albums/" + album + "/" + name}) {
            struct stat st = {};
            ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0) << path.toStdString();
            EXPECT_EQ(st.st_mode & 07777, 0666u & ~mask) << path.toStdString();
        }
    }
}
