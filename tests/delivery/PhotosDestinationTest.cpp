/*
 * Exercises adding shots to a scripted photo library that keeps its items as files under the
 * scratch folder, so results can be checked by listing folders. The fixture builds the library,
 * answers its access prompt while noting each level asked for, and puts one small PNG in the
 * inbox. Tests of add() compare the returned detail or the worded failure, then look at the
 * Library, Hidden and Albums folders and at the event log. Hooks on the library let a test refuse
 * a change, fail it silently or hold it back.
 */
#include "ScriptedPhotoLibrary.h"
#include "Encoded.h"
#include "TestEnv.h"

#include "delivery/PhotosDestination.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QImage>

#include <thread>

namespace {

using Access = PhotosDestination::Access;
using Level = PhotoLibrary::AccessLevel;
using Status = PhotoLibrary::Status;

class PhotosDestinationTest : public TempFolders {
protected:
    void SetUp() override {
        TempFolders::SetUp();
        root = scratch() + "/Photos";
        // The library is given root, so root has to be set first; answer() then needs the library.
        library = std::make_unique<ScriptedPhotoLibrary>(root);
        answer(Status::authorized, Status::authorized);
        QImage image(6, 4, QImage::Format_RGB32);
        image.fill(Qt::blue);
        png = encoded(image);
        shot = inboxFile("Shot.png", png);
    }
    void TearDown() override {
        // The library goes while the scratch folder it works in is still set up, and before the
        // fixture that its prompt points to.
        library.reset();
        TempFolders::TearDown();
    }
    void answer(Status addOnly, Status readWrite) {
        // The prompt keeps a pointer to the fixture and notes each call in asked, so a test can
        // tell a real question from an answer that was remembered.
        library->real.setPrompt([this, addOnly, readWrite](Level level) {
            asked << level;
            return level == Level::addOnly ? addOnly : readWrite;
        });
    }
    QString inboxFile(const QString& name, const QByteArray& bytes) {
        // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a
        // value.
        EXPECT_TRUE(TestFiles::write(inbox() + "/" + name, bytes));
        return inbox() + "/" + name;
    }
    // A folder that was never made gives an empty list, the same as an empty one.
    QStringList in(const QString& folder) const { return QDir(root + "/" + folder).entryList(QDir::Files); }
    QStringList albumTitles() const {
        QStringList titles;
        // Album folders are named by identifier, so the title has to be looked up. The result is
        // dereferenced unchecked: each folder here must be an album the library knows.
        for (const QString& id : QDir(root + "/Albums").entryList(QDir::Dirs | QDir::NoDotAndDotDot))
            titles << library->real.album(id)->title;
        return titles;
    }
    QStringList albumMembers(const QString& title) {
        const auto album = library->real.fetchAlbum(title);
        if (!album) return {};
        QStringList members = in("Albums/" + album->identifier);
        // The album's own record lies beside its members and must not be counted as a shot.
        members.removeAll("album.json");
        return members;
    }
    static QString sentenceOf(const std::function<void()>& work) {
        try {
            work();
        } catch (const CoreError& error) {
            // The two bracketed texts tell apart an error that has no words and work that did not
            // fail. Only CoreError is caught; other exceptions fail the test.
            return PhotosDestination::words(error).value_or("(no words)");
        }
        return "(no failure)";
    }

    QString root, shot;
    QByteArray png;
    // Levels in the order the prompt was asked for them.
    QList<Level> asked;
    std::unique_ptr<ScriptedPhotoLibrary> library;
};

} // namespace

TEST_F(PhotosDestinationTest, AccessLabelsAndMapping) {
    struct Case {
        Status status;
        Access access;
        const char* label;
        bool usable;
    };
    // Limited access is usable just as full access is; the other three are not.
    for (const Case& c : {Case{Status::authorized, Access::granted, "Allowed", true},
                          Case{Status::limited, Access::limited, "Allowed for some photos", true},
                          Case{Status::denied, Access::denied, "Not allowed", false},
                          Case{Status::restricted, Access::restricted, "Not available on this computer", false},
                          Case{Status::notDetermined, Access::notAsked, "Not asked yet", false}}) {
        EXPECT_EQ(PhotosDestination::accessFrom(c.status), c.access);
        EXPECT_EQ(PhotosDestination::label(c.access), c.label);
        EXPECT_EQ(PhotosDestination::isUsable(c.access), c.usable);
    }
}

TEST_F(PhotosDestinationTest, AccessReadsAndRequestAsksAndRecords) {
    // The two levels get different answers, so a mix-up between false (add only) and true (read
    // and write) would show.
    answer(Status::limited, Status::denied);
    // access() only reads the status: nothing has been asked yet, and asked stays empty.
    EXPECT_EQ(PhotosDestination::access(false), Access::notAsked);
    EXPECT_TRUE(asked.isEmpty());
    EXPECT_EQ(PhotosDestination::request(false), Access::limited);
    EXPECT_EQ(PhotosDestination::request(true), Access::denied);
    EXPECT_EQ(PhotosDestination::access(true), Access::denied);
    const auto records = events("photos-access");
    // One record for each request() and none for access().
    ASSERT_EQ(records.size(), 2);
    EXPECT_EQ(records[0]["status"].toString(), "Allowed for some photos");
    EXPECT_EQ(records[0]["album"].toString(), "false");
    EXPECT_EQ(records[1]["status"].toString(), "Not allowed");
    EXPECT_EQ(records[1]["album"].toString(), "true");
}

TEST_F(PhotosDestinationTest, ABlankAlbumNameAddsToTheLibraryWithAddOnlyAccess) {
    // A name of blanks counts as no album, so the narrower add-only level is enough.
    EXPECT_EQ(PhotosDestination::add(shot, " \t ", false), "Library");
    EXPECT_EQ(asked, QList<Level>{Level::addOnly});
    EXPECT_EQ(in("Library").size(), 1);
    EXPECT_TRUE(albumTitles().isEmpty());
    EXPECT_EQ(TestFiles::read(shot), png);
}

TEST_F(PhotosDestinationTest, APrivateShotGoesOnlyToTheHiddenAlbum) {
    // The album name is passed but has no effect on a private shot, and the level asked for is
    // read and write.
    EXPECT_EQ(PhotosDestination::add(shot, "Mac Screenshots", true), PhotosDestination::hiddenDetail);
    EXPECT_EQ(asked, QList<Level>{Level::readWrite});
    EXPECT_EQ(in("Hidden").size(), 1);
    EXPECT_TRUE(in("Library").isEmpty());
    EXPECT_TRUE(albumTitles().isEmpty());
    const auto hidden = events("photos-hidden");
    ASSERT_EQ(hidden.size(), 1);
    EXPECT_EQ(hidden[0]["ok"].toString(), "true");
    EXPECT_TRUE(QFileInfo::exists(shot));
}

TEST_F(PhotosDestinationTest, AnAlbumIsMadeOnceAndFoundAfterwards) {
    EXPECT_EQ(PhotosDestination::add(shot, "Mac Screenshots", false), "Mac Screenshots");
    const QString second = inboxFile("Second.png", png);
    EXPECT_EQ(PhotosDestination::add(second, "Mac Screenshots", false), "Mac Screenshots");
    // Two adds but one question: the first answer still holds for the second.
    EXPECT_EQ(asked, QList<Level>{Level::readWrite});
    EXPECT_EQ(albumTitles(), QStringList{"Mac Screenshots"});
    EXPECT_EQ(albumMembers("Mac Screenshots").size(), 2);
    // A shot in an album is in the library too, so both counts are 2.
    EXPECT_EQ(in("Library").size(), 2);
    const auto created = events("photos-album-created");
    ASSERT_EQ(created.size(), 1);
    EXPECT_EQ(created[0]["name"].toString(), "Mac Screenshots");
    EXPECT_EQ(created[0]["ok"].toString(), "true");
}

TEST_F(PhotosDestinationTest, AnAlbumThatCannotBeMadeFallsBackToTheLibrary) {
    library->beforeChange = [](const PhotoLibrary::Change& change) {
        // Only a change that makes an album is refused, so the add that follows it can still
        // succeed.
        if (change.newAlbumTitle) throw CoreError("The album could not be made.", CoreError::Domain::Photos, 3300);
    };
    // The add does not fail; its detail tells that the shot went to the library and why.
    EXPECT_EQ(PhotosDestination::add(shot, "Mac Screenshots", false),
              "Library (the album \"Mac Screenshots\" could not be made)");
    EXPECT_EQ(in("Library").size(), 1);
    const auto failed = events("photos-album-failed");
    ASSERT_EQ(failed.size(), 1);
    EXPECT_EQ(failed[0]["name"].toString(), "Mac Screenshots");
    EXPECT_EQ(failed[0]["error"].toString(), "The album could not be made.");
    const auto fallback = events("photos-album-fallback");
    ASSERT_EQ(fallback.size(), 1);
    EXPECT_EQ(fallback[0]["album"].toString(), "Mac Screenshots");
}

TEST_F(PhotosDestinationTest, AccessThatIsNotUsableFailsBeforeWriting) {
    struct Case {
        Status status;
        QString sentence;
    };
    const QString allow = ". Settings → Destinations → Photos says how to allow it.";
    for (const Case& c : {Case{Status::denied, "Photos access is not allowed" + allow},
                          Case{Status::restricted, "Photos access is not available on this computer" + allow},
                          Case{Status::notDetermined, "Photos access is not asked yet" + allow}}) {
        SCOPED_TRACE(c.sentence.toStdString());
        // Drops the answer kept from the case before; otherwise the new one would not be asked
        // for.
        QFile::remove(root + "/access.json");
        answer(c.status, c.status);
        EXPECT_EQ(sentenceOf([&] { PhotosDestination::add(shot, "", false); }), c.sentence);
        // Private and ordinary adds ask for different levels, and both must be refused with the
        // same sentence.
        EXPECT_EQ(sentenceOf([&] { PhotosDestination::add(shot, "", true); }), c.sentence);
    }
    EXPECT_TRUE(library->changes().empty());
    EXPECT_FALSE(QFileInfo::exists(root + "/Library"));
}

TEST_F(PhotosDestinationTest, AChangeThatFailsWithoutAnErrorFailsTheAdd) {
    library->failSilently = true;
    EXPECT_EQ(sentenceOf([&] { PhotosDestination::add(shot, "", false); }), "Photos did not take the shot.");
    EXPECT_EQ(sentenceOf([&] { PhotosDestination::add(shot, "", true); }), "Photos did not take the shot.");
    const auto hidden = events("photos-hidden");
    // Two adds failed, but only the private one writes a photos-hidden record.
    ASSERT_EQ(hidden.size(), 1);
    EXPECT_EQ(hidden[0]["ok"].toString(), "false");
    EXPECT_EQ(hidden[0]["error"].toString(), "Photos did not take the shot.");
    // Album making that fails without an error: the add still tries the library (and fails here).
    EXPECT_EQ(sentenceOf([&] { PhotosDestination::add(shot, "A", false); }), "Photos did not take the shot.");
    EXPECT_EQ(events("photos-album-failed").size(), 1);
}

TEST_F(PhotosDestinationTest, ErrorsOfTheLibraryPassThroughAndAreWorded) {
    EXPECT_EQ(sentenceOf([&] { PhotosDestination::add(inbox() + "/missing.png", "", false); }),
              "Photos could not read the shot's file.");
    EXPECT_EQ(sentenceOf([&] { PhotosDestination::add(inbox() + "/missing.png", "", true); }),
              "Photos could not read the shot's file.");
    struct Case {
        long code;
        const char* sentence;
    };
    // Codes 3302 and 3303 share a sentence, as do 3310 and 3311. Codes without a sentence of their
    // own, here 3201 and -1, are shown by number. The error's own text "x" never appears.
    for (const Case& c : {Case{3072, "Photos cancelled the change."}, Case{3114, "The Photos library's disk is not connected."},
                          Case{3302, "Photos could not read the shot's file."}, Case{3303, "Photos could not read the shot's file."},
                          Case{3305, "Photos has no room for the shot."},
                          Case{3310, "Photos access is off. Settings → Destinations → Photos says how to allow it."},
                          Case{3311, "Photos access is off. Settings → Destinations → Photos says how to allow it."},
                          Case{3201, "Photos did not take the shot (error 3201)."},
                          Case{-1, "Photos did not take the shot (error -1)."}}) {
        EXPECT_EQ(PhotosDestination::words(CoreError("x", CoreError::Domain::Photos, c.code)), QString(c.sentence));
    }
    EXPECT_EQ(PhotosDestination::words(PhotosDestination::failure("Worded.")), QString("Worded."));
    // Errors from another domain get no words here, even when they carry a message.
    EXPECT_EQ(PhotosDestination::words(CoreError("disk full", CoreError::Domain::Posix, 28)), std::nullopt);
}

TEST_F(PhotosDestinationTest, RecordingsGoAsVideoAndFilesStayInPlace) {
    // The bytes are no real video and the extension is in capitals, so the kind must come from the
    // file name, whatever its case.
    const QString clip = inboxFile("CLIP.MOV", "a recording's bytes");
    EXPECT_EQ(PhotosDestination::add(clip, "", false), "Library");
    EXPECT_EQ(PhotosDestination::add(shot, "", false), "Library");
    const auto changes = library->changes();
    // The assertion guards the indexing below; changes are listed in the order of the adds.
    ASSERT_EQ(changes.size(), 2);
    EXPECT_EQ(changes[0].asset->resource, PhotoLibrary::Resource::video);
    EXPECT_EQ(changes[1].asset->resource, PhotoLibrary::Resource::photo);
    EXPECT_TRUE(QFileInfo::exists(clip));
    EXPECT_TRUE(QFileInfo::exists(shot));
}

TEST_F(PhotosDestinationTest, ShotsArrivingTogetherMakeOneAlbum) {
    constexpr int shots = 4;
    const QString title = "Mac Screenshots";
    // The first making of the album waits until every other add waits for it at the gate.
    std::atomic<int> makings{0};
    // Runs on the adding threads and refers to locals of this test, so all adds must end before
    // the test returns.
    library->beforeChange = [&](const PhotoLibrary::Change& change) {
        if (!change.newAlbumTitle) return;
        ++makings;
        const QDeadlineTimer deadline(60000);
        // With 4 shots the wait ends once 3 are waiting at the gate. A second making also ends it,
        // so a gate that lets two through shows as a count of 2 instead of a stall. The deadline
        // of 60 seconds covers the rest.
        while (PhotosDestination::albumGate().waiting(title) < shots - 1 && makings == 1 && !deadline.hasExpired())
            std::this_thread::yield();
    };
    // details gets its full size at once, so each thread writes its own element and the vector
    // never moves under them.
    std::vector<QString> files, details(shots);
    for (int i = 0; i < shots; ++i) files.push_back(inboxFile(QString("Shot %1.png").arg(i), png));
    std::vector<std::thread> threads;
    for (int i = 0; i < shots; ++i)
        threads.emplace_back([&, i] { details[i] = PhotosDestination::add(files[i], title, false); });
    // Only after the joins is it sound to read details and the library's folders.
    for (auto& t : threads) t.join();

    EXPECT_EQ(makings.load(), 1);
    for (const QString& detail : details) EXPECT_EQ(detail, title);
    EXPECT_EQ(albumTitles(), QStringList{title});
    EXPECT_EQ(albumMembers(title).size(), shots);
    // Nobody may be left counted at the gate once the adds are over.
    EXPECT_EQ(PhotosDestination::albumGate().waiting(title), 0);
}
