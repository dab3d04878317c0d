/*
 * Drives a SettingsFile against a real file in a temporary folder, while the test changes that
 * file behind its back. load() reads the settings, readEdit() reports once what has changed
 * outside since the last look, and save() writes, but refuses when that would destroy something
 * not yet read or copied. Tests check returned values, bytes on disk and recorded events together,
 * because a failed read also yields plain defaults and shows only in the events. The last test
 * swaps in things that are no ordinary settings file and reads them on a second thread under a
 * memory limit.
 */
#include "TestEnv.h"

#include "records/CoreError.h"
#include "records/IsoDate.h"
#include "records/PosixFile.h"
#include "records/Paths.h"
#include "records/SettingsFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "Latch.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

using Kind = SettingsFile::Edit::Kind;

class SettingsFileTest : public TempFolders {
protected:
    QString path() const { return Paths::settings(); }
    // Lists regular files only, so folders that merely carry such a name are not counted.
    QStringList brokenCopies() const {
        return QDir(support()).entryList({"settings.broken-*"}, QDir::Files, QDir::Name);
    }
    // Writes without going through SettingsFile, so the object under test has to notice the change
    // by itself. A failed assertion here ends this helper, not the test that called it.
    void writeOutside(const QByteArray& bytes) {
        QDir().mkpath(support());
        ASSERT_TRUE(TestFiles::write(path(), bytes));
    }
    static AppSettings withSound() {
        AppSettings s;
        s.playSound = true;
        return s;
    }
};

} // namespace

// A missing file is an ordinary start: defaults come back, no event is recorded and reading does
// not create the file.
TEST_F(SettingsFileTest, AMissingFileIsTheSilentDefault) {
    SettingsFile file(path());
    EXPECT_EQ(file.load(), AppSettings());
    EXPECT_EQ(file.readEdit().kind, Kind::none);
    EXPECT_FALSE(QFileInfo::exists(path()));
    EXPECT_TRUE(events().isEmpty());
}

TEST_F(SettingsFileTest, ADanglingLinkIsAFileThatCannotBeRead) {
    QDir().mkpath(support());
    // The target is never created. A check that follows links would call the file missing, and the
    // failure would pass for a first start.
    ASSERT_EQ(::symlink(QFile::encodeName(scratch() + "/nowhere.json").constData(),
                        QFile::encodeName(path()).constData()),
              0);
    SettingsFile file(path());
    EXPECT_EQ(file.load(), AppSettings());
    const auto failed = events("settings-read-failed");
    ASSERT_EQ(failed.size(), 1);
    EXPECT_EQ(failed[0]["file"].toString(), "settings.json");
    EXPECT_EQ(failed[0]["error"].toString(), "No such file or directory");
    EXPECT_TRUE(QFileInfo(path()).isSymLink()) << "the link is left alone";

    // Looking again records nothing new; the settings store's own load says the same.
    EXPECT_EQ(file.readEdit().kind, Kind::none);
    EXPECT_EQ(JSONStore<AppSettings>(path(), [] { return AppSettings(); }).load(), AppSettings());
    // One event comes from file.load() and one from the separate store; readEdit() in between
    // added none.
    EXPECT_EQ(events("settings-read-failed").size(), 2);
}

TEST_F(SettingsFileTest, AnEditMadeOutsideIsReadOnce) {
    SettingsFile file(path());
    file.load();
    file.save(AppSettings());
    // save() must remember what it wrote, or its own write would come back as an outside edit.
    EXPECT_EQ(file.readEdit().kind, Kind::none) << "its own write is nothing new";

    writeOutside(R"({"playSound": true})");
    const SettingsFile::Edit edit = file.readEdit();
    EXPECT_EQ(edit.kind, Kind::changed);
    EXPECT_EQ(edit.value, withSound());
    EXPECT_EQ(file.readEdit().kind, Kind::none);

    ASSERT_TRUE(QFile::remove(path()));
    // Removal is reported once as well; after that, the missing file is the known state.
    EXPECT_EQ(file.readEdit().kind, Kind::removed);
    EXPECT_EQ(file.readEdit().kind, Kind::none);
}

TEST_F(SettingsFileTest, AnUnreadEditIsNeverWrittenOver) {
    SettingsFile file(path());
    file.load();
    file.save(AppSettings());
    writeOutside(R"({"cardSeconds": 12})");
    // The edit on disk has not been read yet, so saving now would lose it. save() throws and the
    // bytes stay as they were.
    EXPECT_THROW(file.save(withSound()), CoreError);
    EXPECT_EQ(TestFiles::read(path()), R"({"cardSeconds": 12})");

    // Once the edit has been handed over, the caller knows of it and the next save may replace it.
    EXPECT_EQ(file.readEdit().kind, Kind::changed);
    file.save(withSound());
    EXPECT_EQ(JSONStore<AppSettings>(path(), [] { return AppSettings(); }).load(), withSound());

    // A file that exists but cannot be read is not written over either.
    ASSERT_TRUE(QFile::remove(path()));
    // Makes a folder under the file's own name: something that exists but cannot be read as
    // settings.
    ASSERT_TRUE(QDir().mkpath(path()));
    EXPECT_EQ(file.readEdit().kind, Kind::unreadable);
    EXPECT_THROW(file.save(AppSettings()), CoreError);
    EXPECT_TRUE(QFileInfo(path()).isDir());
    // The one event is from readEdit(); the refused save adds no second one.
    EXPECT_EQ(events("settings-read-failed").size(), 1);
}

TEST_F(SettingsFileTest, AnEditThatDoesNotDecodeIsSetAside) {
    SettingsFile file(path());
    file.load();
    file.save(withSound());
    // Cut off in the middle of a word, so it is not valid JSON and there is no value to hand over.
    writeOutside("{\"playSound\": fals");
    EXPECT_EQ(file.readEdit().kind, Kind::setAside);
    // The broken file has left its place with its bytes kept in the copy, so the save below has
    // nothing to overwrite.
    EXPECT_FALSE(QFileInfo::exists(path()));
    const QStringList copies = brokenCopies();
    ASSERT_EQ(copies.size(), 1);
    EXPECT_EQ(TestFiles::read(support() + "/" + copies[0]), "{\"playSound\": fals");
    EXPECT_EQ(events("settings-unreadable").size(), 1);
    file.save(withSound()); // the live settings go back
    EXPECT_EQ(JSONStore<AppSettings>(path(), [] { return AppSettings(); }).load(), withSound());
}

TEST_F(SettingsFileTest, DroppedValuesAreCopiedAsideBeforeTheFirstRewrite) {
    // Two values have the wrong type, text for cardSeconds and a number for link.region. They fall
    // back to defaults while playSound is still taken.
    const QByteArray stored = R"({"cardSeconds": "9", "playSound": true, "link": {"region": 5}})";
    writeOutside(stored);
    SettingsFile file(path());
    EXPECT_EQ(file.load(), withSound());
    EXPECT_EQ(file.droppedKeys(), (QStringList{"cardSeconds", "link.region"}));
    EXPECT_TRUE(brokenCopies().isEmpty()) << "reading alone sets nothing aside";

    AppSettings next = withSound();
    next.welcomeStep = 1;
    file.save(next);
    const QStringList copies = brokenCopies();
    ASSERT_EQ(copies.size(), 1);
    // The copy holds the old bytes as they stood, including the values that decoding dropped.
    EXPECT_EQ(TestFiles::read(support() + "/" + copies[0]), stored);
    // Only the owner may read or write the copy.
    EXPECT_EQ(TestFiles::mode(support() + "/" + copies[0]), 0600);
    const auto dropped = events("settings-keys-dropped");
    ASSERT_EQ(dropped.size(), 1);
    EXPECT_EQ(dropped[0]["file"].toString(), "settings.json");
    EXPECT_EQ(dropped[0]["copied-to"].toString(), copies[0]);
    EXPECT_EQ(dropped[0]["keys"].toString(), "cardSeconds,link.region");

    // Written once, nothing more is dropped: later saves make no more copies.
    next.welcomeStep = 2;
    file.save(next);
    EXPECT_EQ(brokenCopies().size(), 1);
    // The rewritten file holds values of the right types, so the list is cleared and there is
    // nothing left to save aside.
    EXPECT_TRUE(file.droppedKeys().isEmpty());
}

TEST_F(SettingsFileTest, WithoutAPlaceForTheCopyNothingIsWritten) {
    const QByteArray stored = R"({"cardSeconds": "9"})";
    writeOutside(stored);
    SettingsFile file(path());
    file.load();
    // Folders already hold the copy's name for this second and the next few.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(
            QDir().mkpath(support() + "/settings.broken-" + IsoDate::fileStamp(now.addSecs(i)) + ".json"));
    // The copy has to succeed before the file is rewritten. Otherwise the dropped "9" would exist
    // nowhere any more.
    EXPECT_THROW(file.save(withSound()), CoreError);
    EXPECT_EQ(TestFiles::read(path()), stored);
    EXPECT_TRUE(events("settings-keys-dropped").isEmpty());
}

// A settings file replaced by something that is not a regular file, or by one too big to be
// settings, is a file that cannot be read: it neither holds the thread in open() (a FIFO without a
// writer) nor reads forever (a link to /dev/zero), nor is it decoded (a huge file).
TEST_F(SettingsFileTest, OnlyARegularFileOfBoundedSizeIsRead) {
    struct Case {
        const char* what;
        std::function<void(const QString&)> make;
        const char* error;
    };
    const QList<Case> cases = {
        {"a FIFO", [](const QString& p) { ASSERT_EQ(::mkfifo(QFile::encodeName(p).constData(), 0600), 0); },
         "Invalid argument"},
        {"a link to /dev/zero",
         [](const QString& p) { ASSERT_EQ(::symlink("/dev/zero", QFile::encodeName(p).constData()), 0); },
         "Invalid argument"},
        {"a file over the bound",
         [](const QString& p) {
             ASSERT_TRUE(TestFiles::write(p, "{}"));
             // Extends the file to one byte over the bound without writing that much data.
             ASSERT_EQ(::truncate(QFile::encodeName(p).constData(), PosixFile::smallFileLimit + 1), 0);
         },
         "File too large"},
    };
    QDir().mkpath(support());
    // A fault must fail the test, not hang it or take the machine's memory: the address space is
    // bounded while a case reads, and a read still held in open() is let go by a writer.
    rlimit before{};
    ASSERT_EQ(::getrlimit(RLIMIT_AS, &before), 0);
    rlimit bounded = before;
    qint64 vm = 0;
    // The kernel gives VmSize in kB, hence the factor 1024; mid(7) skips the label.
    for (const QByteArray& line : TestFiles::read("/proc/self/status").split('\n'))
        if (line.startsWith("VmSize:")) vm = line.mid(7).trimmed().split(' ').first().toLongLong() * 1024;
    ASSERT_GT(vm, 0);
    // Leaves 1 GiB above what the process uses now. Only the soft limit is lowered, so the old one
    // can be set again afterwards.
    bounded.rlim_cur = rlim_t(vm) + (rlim_t(1) << 30);
    qsizetype failures = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears away what the previous case made; for a link this removes the link and not its
        // target.
        QFile::remove(path());
        c.make(path());
        SettingsFile file(path());
        Kind kind = Kind::none;
        // Starts from other settings, so that defaults afterwards show that load() has assigned a
        // result.
        AppSettings loaded = withSound();
        Latch done;
        ASSERT_EQ(::setrlimit(RLIMIT_AS, &bounded), 0);
        // The thread writes to locals of this loop by reference. They may be read only after
        // join(), and no assertion that returns early may stand before it, as destroying a running
        // std::thread ends the program.
        std::thread reader([&] {
            loaded = file.load();
            kind = file.readEdit().kind;
            done.open();
        });
        const bool promptly = done.wait(std::chrono::seconds(20));
        while (!promptly && !done.wait(std::chrono::milliseconds(100))) {
            // Without O_NONBLOCK this open would itself wait for a reader. With it, the call fails
            // at once if nobody is reading, and otherwise lets the waiting reader go. The loop
            // repeats because a later read can block again.
            const int writer = ::open(QFile::encodeName(path()).constData(), O_WRONLY | O_NONBLOCK);
            if (writer >= 0) ::close(writer);
        }
        reader.join();
        ::setrlimit(RLIMIT_AS, &before);
        EXPECT_TRUE(promptly);
        EXPECT_EQ(loaded, AppSettings());
        EXPECT_EQ(kind, Kind::none) << "looked at again: nothing new";
        const auto failed = events("settings-read-failed");
        // load() and readEdit() together add one event. Events pile up over the cases, so the
        // count goes on from the last one.
        ASSERT_EQ(failed.size(), ++failures);
        EXPECT_EQ(failed.last()["file"].toString(), "settings.json");
        EXPECT_EQ(failed.last()["error"].toString(), c.error);
        EXPECT_EQ(JSONStore<AppSettings>(path(), [] { return AppSettings(); }).load(), AppSettings());
        // The store's own load just above may have recorded an event too, so the count is taken
        // afresh for the next case.
        failures = events("settings-read-failed").size();
    }
}
