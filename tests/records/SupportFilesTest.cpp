// The files of the support folder with something else in their place (a FIFO, a folder, a link to a
// FIFO or to a device of the test's own): each store opens its file without waiting, uses it only when it is a regular
// file, and never removes, replaces or writes the thing.
#include "TestEnv.h"
#include "PeakMemory.h"
#include "PlantedThings.h"
#include "SparseFile.h"

#include "platform/PreferencesDomain.h"
#include "records/AppSettings.h"
#include "records/CoreError.h"
#include "records/DeliveryJournal.h"
#include "records/FlightRecorder.h"
#include "records/JSONStore.h"
#include "records/Paths.h"
#include "records/PosixFile.h"
#include "records/ShotLog.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QJsonValue>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

struct Store {
    const char* name;
    // The file the store keeps, in the test's folders.
    std::function<QString()> file;
    // Everything the store does with its file; each answers that nothing was read or written.
    std::function<void(const QString& file)> use;
};

ShotEntry entry() {
    ShotEntry e;
    e.id = QStringLiteral("A");
    e.capturedAt = QDateTime::currentDateTimeUtc();
    e.routedAt = e.capturedAt;
    return e;
}

const Store stores[] = {
    {"ShotLog", [] { return Paths::shotLog(); },
     [](const QString& file) {
         ShotLog log(file);
         EXPECT_FALSE(log.append(entry()));
         EXPECT_FALSE(log.newest(7, QDateTime::currentDateTimeUtc()));
         EXPECT_TRUE(log.entries(7, QDateTime::currentDateTimeUtc()).isEmpty());
         EXPECT_FALSE(log.mutate("A", [](ShotEntry& e) { e.dismissed = true; }).entry);
     }},
    {"EventLog", [] { return Paths::diagnostics(); },
     [](const QString&) {
         FlightRecorder::shared().record("thing-test", {});
         FlightRecorder::shared().flush();
     }},
    {"Settings", [] { return Paths::settings(); },
     [](const QString& file) {
         const JSONStore<AppSettings> store(file, [] { return AppSettings(); });
         EXPECT_EQ(store.load().cardSeconds, AppSettings().cardSeconds);
         EXPECT_THROW(store.save(AppSettings()), CoreError);
     }},
    {"PreferenceDomain", [] { return Paths::preferences() + "/com.apple.screencapture.json"; },
     [](const QString& file) {
         FilePreferences prefs(QFileInfo(file).path());
         EXPECT_FALSE(prefs.copyValue("location", "com.apple.screencapture"));
         EXPECT_FALSE(prefs.setValue("location", QJsonValue("/tmp"), "com.apple.screencapture"));
     }},
    {"PreferenceLock", [] { return Paths::preferences() + "/.com.apple.screencapture.json.lock"; },
     [](const QString& file) {
         FilePreferences prefs(QFileInfo(file).path());
         EXPECT_FALSE(prefs.setValue("location", QJsonValue("/tmp"), "com.apple.screencapture"));
     }},
};

struct Case {
    Thing thing;
    const Store* store;
};

class SupportFilesTest : public TempFolders, public testing::WithParamInterface<Case> {
protected:
    void SetUp() override {
        TempFolders::SetUp();
        Paths::ensure();
        ASSERT_TRUE(QDir().mkpath(prefs()));
        m_file = GetParam().store->file();
        m_thing.plant(GetParam().thing, m_file, scratch());
        // A reader of the FIFO: whatever were written into it would wait there.
        if (m_thing.isFifo()) m_reader = ::open(QFile::encodeName(m_file).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    }
    void TearDown() override {
        FlightRecorder::shared().flush();
        if (m_reader >= 0) ::close(m_reader);
        TempFolders::TearDown();
    }

    QString m_file;
    PlantedThing m_thing;
    int m_reader = -1;
};

} // namespace

TEST_P(SupportFilesTest, NothingWaitsOnTheThingAndNothingReplacesIt) {
    EXPECT_TRUE(endsWithoutWaiting([this] { GetParam().store->use(m_file); }, m_thing.fifos()))
        << GetParam().store->name << " waited on " << m_file.toStdString();
    m_thing.expectUntouched();
    if (m_reader >= 0) {
        char byte = 0;
        EXPECT_LE(::read(m_reader, &byte, 1), 0) << "written into the FIFO";
    }
    // Nothing else was put beside it for good: no temporary, no copy under another name.
    QStringList left = QDir(QFileInfo(m_file).path()).entryList(QDir::AllEntries | QDir::System | QDir::Hidden |
                                                                   QDir::NoDotAndDotDot);
    left.removeOne(QFileInfo(m_file).fileName());
    for (const QString& name : left)
        EXPECT_FALSE(name.endsWith(".tmp") || name.contains(".broken-")) << name.toStdString();
}

// A regular file of ours is what the helper opens; anything else is refused with its reason.
TEST(OpenRegular, RefusesAllButARegularFile) {
    QTemporaryDir dir;
    const QByteArray file = QFile::encodeName(dir.filePath("file")), fifo = QFile::encodeName(dir.filePath("fifo")),
                     link = QFile::encodeName(dir.filePath("link"));
    ASSERT_TRUE(TestFiles::write(dir.filePath("file"), "text"));
    ASSERT_EQ(::mkfifo(fifo.constData(), 0600), 0);
    ASSERT_EQ(::symlink(file.constData(), link.constData()), 0);

    int fd = PosixFile::openRegular(link, O_RDWR | O_APPEND);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
    ::close(fd);
    EXPECT_EQ(PosixFile::openRegular(link, O_RDONLY | O_NOFOLLOW), -1);
    EXPECT_EQ(errno, ELOOP);
    EXPECT_EQ(PosixFile::openRegular(fifo, O_RDONLY), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(PosixFile::openRegular(fifo, O_WRONLY | O_CREAT), -1);
    EXPECT_EQ(errno, ENXIO);
    EXPECT_EQ(PosixFile::openRegular(QFile::encodeName(dir.path()), O_RDONLY), -1);
    EXPECT_EQ(errno, EISDIR);
    EXPECT_EQ(PosixFile::openRegular(QByteArray("/dev/zero"), O_RDONLY | O_TRUNC), -1);
    EXPECT_EQ(errno, EINVAL);
    // O_TRUNC empties a regular file only.
    fd = PosixFile::openRegular(file, O_WRONLY | O_TRUNC);
    ASSERT_GE(fd, 0);
    ::close(fd);
    EXPECT_EQ(TestFiles::read(dir.filePath("file")), QByteArray());
    EXPECT_EQ(PosixFile::removeRegular(fifo), EINVAL);
    EXPECT_EQ(PosixFile::removeRegular(link), EINVAL);
    EXPECT_EQ(PosixFile::removeRegular(file), 0);
}

namespace {

std::vector<Case> everyCase() {
    std::vector<Case> cases;
    for (const Store& store : stores)
        for (const Thing thing : {Thing::fifo, Thing::folder, Thing::linkToFifo, Thing::linkToDevice})
            cases.push_back({thing, &store});
    return cases;
}

std::string caseName(const testing::TestParamInfo<Case>& info) {
    return std::string(info.param.store->name) + "_" + thingName(info.param.thing);
}

} // namespace

INSTANTIATE_TEST_SUITE_P(Things, SupportFilesTest, testing::ValuesIn(everyCase()), caseName);

namespace {

class SupportFilesOfAGibibyte : public TempFolders {};

// What becomes of a support file past its bound.
enum class Fate { setAside, cutFromItsEnd, leftUnread };

struct Large {
    QString name;
    Fate fate;
    QString asideAs; // for a file set aside
};

} // namespace

// Every file a start reads from the support folder holds a gibibyte at once: the start reads each
// within its bound (settings, the delivery journal and its other names, the Shot Log, the event
// log), sets aside, cuts or leaves each as its reader does, and goes on; memory stays small.
TEST_F(SupportFilesOfAGibibyte, AStartReadsEachWithinItsBound) {
    Paths::ensure();
    const qint64 gib = qint64(1) << 30;
    const QList<Large> files{
        {"settings.json", Fate::leftUnread, {}},
        {"deliveries.jsonl", Fate::setAside, "deliveries-too-large.jsonl"},
        {"deliveries-1.jsonl", Fate::setAside, "deliveries-1-too-large.jsonl"},
        {"deliveries-3.jsonl", Fate::setAside, "deliveries-3-too-large.jsonl"},
        {"shots.jsonl", Fate::setAside, "shots-too-large.jsonl"},
        {"diagnostics.jsonl", Fate::cutFromItsEnd, {}},
    };
    for (const Large& file : files)
        ASSERT_TRUE(SparseFile::make(support() + "/" + file.name, gib, "\n{}\n")) << file.name.toStdString();

    PeakMemory::reset();
    const long before = PeakMemory::peakKiB();
    // What a start reads, in its order.
    const JSONStore<AppSettings> settings(Paths::settings(), [] { return AppSettings(); });
    EXPECT_EQ(settings.load().cardSeconds, AppSettings().cardSeconds);
    FlightRecorder::shared().record("launch");
    ShotLog log(Paths::shotLog());
    EXPECT_FALSE(log.newest(7, QDateTime::currentDateTimeUtc()));
    log.sweep(7, QDateTime::currentDateTimeUtc());
    DeliveryJournal journal;
    EXPECT_TRUE(journal.take().pending.isEmpty());
    FlightRecorder::shared().flush();
    const long grown = PeakMemory::peakKiB() - before;
    EXPECT_LT(grown, 64 * 1024) << "peak memory grew by " << grown << " KiB";

    for (const Large& file : files) {
        const QString path = support() + "/" + file.name;
        switch (file.fate) {
        case Fate::setAside:
            EXPECT_EQ(SparseFile::size(support() + "/" + file.asideAs), gib + 4) << file.name.toStdString();
            EXPECT_LT(SparseFile::size(path), 1024) << file.name.toStdString();
            break;
        case Fate::cutFromItsEnd:
            EXPECT_LT(SparseFile::size(path), FlightRecorder::trimReadBytes) << file.name.toStdString();
            break;
        case Fate::leftUnread:
            EXPECT_EQ(SparseFile::size(path), gib + 4) << file.name.toStdString();
            break;
        }
    }
    QStringList setAside;
    for (const QJsonObject& said : events("support-file-set-aside"))
        setAside << said["file"].toString();
    setAside.sort();
    EXPECT_EQ(setAside, (QStringList{"deliveries-1.jsonl", "deliveries-3.jsonl", "deliveries.jsonl", "shots.jsonl"}));
    EXPECT_EQ(events("support-file-read-from-end").size(), 1);
    EXPECT_EQ(events("settings-read-failed").size(), 1);
}
