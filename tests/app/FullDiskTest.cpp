// The support folder on a disk that fills up while shots are finished: a Shot Log line that finds no
// room is never left torn, and the shot is logged once there is room again, at the next start from
// what the delivery journal knows of it. Real files on a small tmpfs of the test's own, the real
// folder destination, Shot Log writer and journal.
#include "ModelHarness.h"
#include "SmallDisk.h"

#include "model/RouterDeliverer.h"

#include <QDir>
#include <QFile>

#include <memory>

namespace {

using K = DestinationKind;

// The real deliveries; before the first shot's line is written the disk is filled to the last byte.
class FillingDeliverer : public Deliverer {
public:
    std::function<void()> beforeFinish;

    void deliver(const Shot& shot, const QSet<DestinationKind>& kinds, const AppSettings& settings,
                 std::function<void(QList<Delivery>)> done, Answered answered) override {
        RouterDeliverer::shared().deliver(
            shot, kinds, settings,
            [this, done](QList<Delivery> results) {
                if (beforeFinish) std::exchange(beforeFinish, nullptr)();
                done(results);
            },
            std::move(answered));
    }
    void deliverPrivately(const Shot& shot, const AppSettings& settings, std::function<void(Delivery)> done,
                          Answered answered) override {
        RouterDeliverer::shared().deliverPrivately(shot, settings, std::move(done), std::move(answered));
    }
};

class FullDisk : public ModelHarness {
protected:
    void SetUp() override {
        ModelHarness::SetUp();
        m_disk = std::make_unique<SmallDisk>(scratch() + "/disk", "1m");
        if (!m_disk->mounted()) GTEST_SKIP() << m_disk->why().constData();
        // The support folder and the inbox on the small disk: keeping a shot moves its file there.
        qputenv("VANTREL_SUPPORT_DIR", (m_disk->folder() + "/support").toUtf8());
        qputenv("VANTREL_INBOX_DIR", (m_disk->folder() + "/inbox").toUtf8());
        Paths::ensure();
        log = std::make_unique<ShotLog>(Paths::shotLog());
        store = std::make_unique<JSONStore<AppSettings>>(Paths::settings(), [] { return AppSettings(); });
        AppSettings s;
        s.keepMode = KeepMode::keep;
        s.destinations[K::folder].folderPath = folder();
        store->save(s);
        // An earlier line that leaves the log's last block a little room: a line does not fit in it.
        ASSERT_TRUE(TestFiles::write(Paths::shotLog(), QByteArray(4096 - 101, 'x') + '\n'));
    }
    void TearDown() override {
        model.reset();
        m_disk.reset();
        ModelHarness::TearDown();
    }

    QString folder() const { return scratch() + "/delivered"; }
    QString filler() const { return m_disk->filler(); }
    // Fills the disk until it refuses another byte.
    void fill() { ASSERT_TRUE(m_disk->fill()); }
    AppServices withDisk() {
        AppServices s = services();
        s.router = &deliverer;
        return s;
    }
    // The lines of the Shot Log after the earlier one: each must be a whole entry.
    QList<QByteArray> newLines() const {
        QList<QByteArray> lines = TestFiles::read(Paths::shotLog()).split('\n');
        if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
        if (!lines.isEmpty()) lines.removeFirst();
        return lines;
    }

    FillingDeliverer deliverer;

private:
    std::unique_ptr<SmallDisk> m_disk;
};

} // namespace

TEST_F(FullDisk, LinesThatFoundNoRoomAreNeverTornAndAreLoggedAtTheNextStart) {
    model = std::make_unique<AppModel>(withDisk());
    AppModel& m = *model;
    m.start();
    deliverer.beforeFinish = [this] { fill(); };

    const QStringList names{"one.png", "two.png", "three.png"};
    for (const QString& name : names)
        picture(name, Paths::inbox());
    QStringList ids;
    for (const QString& name : names) {
        const QString path = Paths::inbox() + "/" + name;
        m.shotArrived(path, std::nullopt);
        ids << card->currentShot()->id;
        card->choices().on = {K::folder};
        card->send();
        ASSERT_TRUE(until([&] { return m.busy() == 0 && !QFile::exists(path); })) << name.toStdString();
    }
    // Delivered and kept, but no line found room: none is torn, the earlier line is as it was.
    EXPECT_EQ(QDir(folder()).entryList(QDir::Files).size(), 3);
    EXPECT_EQ(recentFiles(), (QStringList{"one.png", "three.png", "two.png"}));
    EXPECT_EQ(TestFiles::read(Paths::shotLog()), QByteArray(4096 - 101, 'x') + '\n');
    EXPECT_TRUE(QFile::exists(Paths::support() + "/deliveries.jsonl"));

    // Room again; the process ends and starts again.
    model.reset();
    ASSERT_TRUE(QFile::remove(filler()));
    AppModel& next = *(model = std::make_unique<AppModel>(withDisk()));
    next.start();
    ASSERT_TRUE(until([&] { return newLines().size() == 3 && !next.sweeping(); }));

    // The very lines that waited: shots sent from a card, not caught while off.
    const QList<QByteArray> lines = newLines();
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(next.backlogShots(), 0);
    QStringList logged;
    for (const QByteArray& line : lines) {
        const std::optional<ShotEntry> entry = ShotEntry::fromJson(line);
        ASSERT_TRUE(entry) << line.toStdString();
        logged << entry->id;
        EXPECT_FALSE(entry->caughtWhileOff);
        EXPECT_EQ(entry->deliveries.size(), 1);
        EXPECT_EQ(entry->deliveries.value(0).kind, K::folder);
        EXPECT_TRUE(entry->deliveries.value(0).ok);
        ASSERT_TRUE(entry->recentName);
        EXPECT_TRUE(QFile::exists(Paths::recent() + "/" + *entry->recentName));
    }
    logged.sort();
    ids.sort();
    EXPECT_EQ(logged, ids);
    EXPECT_FALSE(QFile::exists(Paths::support() + "/deliveries.jsonl"));

    // And once only: a further start logs nothing again.
    model.reset();
    AppModel& third = *(model = std::make_unique<AppModel>(withDisk()));
    third.start();
    ASSERT_TRUE(until([&] { return !third.sweeping(); }));
    EXPECT_EQ(newLines().size(), 3);
    EXPECT_EQ(third.backlogShots(), 0);
}

// The disk is full before the shot comes. Its line waits and is written once room comes back: while
// the application runs, at its quit, or at the next start after a quit on a full disk; never twice.
enum class RoomBack { whileRunning, atTheQuit, atTheNextStart };

class FullDiskRoom : public FullDisk, public testing::WithParamInterface<RoomBack> {};

TEST_P(FullDiskRoom, ALineThatFoundNoRoomIsWrittenOnceThereIsRoom) {
    model = std::make_unique<AppModel>(withDisk());
    AppModel& m = *model;
    m.start();
    // On the disk, out of the watcher's sight: this test alone hands the shot over.
    const QString path = picture("one.png", Paths::inbox() + "/held");
    fill();
    m.shotArrived(path, std::nullopt);
    ASSERT_TRUE(card->currentShot());
    const QString id = card->currentShot()->id;
    card->choices().on = {K::folder};
    card->send();
    ASSERT_TRUE(until([&] { return m.busy() == 0 && m.lastEntry() && m.lastEntry()->id == id; }));
    const ShotEntry entry = *m.lastEntry();
    ASSERT_TRUE(entry.recentName);
    EXPECT_TRUE(QFile::exists(Paths::recent() + "/" + *entry.recentName));
    ASSERT_EQ(entry.deliveries.size(), 1);
    EXPECT_EQ(entry.deliveries[0].kind, K::folder);
    EXPECT_TRUE(entry.deliveries[0].ok);
    const QList<QByteArray> line{entry.toJson().value_or(QByteArray())};

    // Tried again and again while the disk stays full: nothing goes in, nothing is torn.
    time.advance(5 * 60 * 1000);
    EXPECT_TRUE(newLines().isEmpty());

    switch (GetParam()) {
    case RoomBack::whileRunning:
        ASSERT_TRUE(QFile::remove(filler()));
        time.advance(60 * 1000);
        EXPECT_EQ(newLines(), line);
        m.quitting();
        break;
    case RoomBack::atTheQuit:
        // Nothing else under way (a sweep ending, which writes waiting lines too): the quit alone
        // writes the line.
        ASSERT_TRUE(until([&] { return !m.sweeping(); }));
        ASSERT_TRUE(QFile::remove(filler()));
        m.quitting();
        EXPECT_EQ(newLines(), line);
        break;
    case RoomBack::atTheNextStart:
        m.quitting();
        EXPECT_TRUE(newLines().isEmpty());
        ASSERT_TRUE(QFile::remove(filler()));
        break;
    }
    model.reset();

    // Started again, twice: the line is there once, as it waited, and nothing is left to write.
    for (int start = 0; start < 2; ++start) {
        AppModel& next = *(model = std::make_unique<AppModel>(withDisk()));
        next.start();
        ASSERT_TRUE(until([&] { return !next.sweeping(); }));
        EXPECT_EQ(newLines(), line) << "start " << start;
        EXPECT_EQ(next.backlogShots(), 0);
        model.reset();
    }
    EXPECT_FALSE(QFile::exists(Paths::support() + "/deliveries.jsonl"));
    EXPECT_EQ(recentFiles(), QStringList{*entry.recentName});
}

INSTANTIATE_TEST_SUITE_P(Roads, FullDiskRoom,
                         testing::Values(RoomBack::whileRunning, RoomBack::atTheQuit,
                                         RoomBack::atTheNextStart),
                         [](const testing::TestParamInfo<RoomBack>& info) {
                             switch (info.param) {
                             case RoomBack::whileRunning:
                                 return "WhileRunning";
                             case RoomBack::atTheQuit:
                                 return "AtTheQuit";
                             case RoomBack::atTheNextStart:
                                 return "AtTheNextStart";
                             }
                             return "";
                         });

// Within one run: once there is room again, the lines that waited are written before the next one,
// in their order, and the journal lets the shots go.
TEST_F(FullDisk, WaitingLinesAreWrittenBeforeTheNextOnceThereIsRoom) {
    model = std::make_unique<AppModel>(withDisk());
    AppModel& m = *model;
    m.start();
    deliverer.beforeFinish = [this] { fill(); };
    const QStringList names{"one.png", "two.png", "three.png"};
    for (const QString& name : names)
        picture(name, Paths::inbox());
    QStringList ids;
    for (const QString& name : names) {
        const QString path = Paths::inbox() + "/" + name;
        if (name == QStringLiteral("three.png")) {
            ASSERT_TRUE(QFile::remove(filler())); // room again
        }
        m.shotArrived(path, std::nullopt);
        ids << card->currentShot()->id;
        card->choices().on = {K::folder};
        card->send();
        ASSERT_TRUE(until([&] { return m.busy() == 0 && !QFile::exists(path); })) << name.toStdString();
    }
    // A line that meets the start's sweep still rewriting the log waits a moment behind it.
    ASSERT_TRUE(until([&] { return newLines().size() >= names.size(); }));
    QStringList logged;
    for (const QByteArray& line : newLines()) {
        const std::optional<ShotEntry> entry = ShotEntry::fromJson(line);
        ASSERT_TRUE(entry) << line.toStdString();
        logged << entry->id;
    }
    EXPECT_EQ(logged, ids);
    EXPECT_FALSE(QFile::exists(Paths::support() + "/deliveries.jsonl"));
}

// The inbox on another disk than the support folder, which is full: a shot's file cannot be moved
// into "Recent" there, while its line still finds room in the log's last block. Each shot is
// delivered and logged once; its file leaves the inbox's shots, so no later start, soon or late,
// logs or sends it again; once there is room, a start keeps it and its line names the kept copy.
TEST_F(FullDisk, AShotWhoseCopyFindsNoRoomIsLoggedAndSentOnceAcrossStarts) {
    const QString inbox = scratch() + "/inbox elsewhere";
    qputenv("VANTREL_INBOX_DIR", inbox.toUtf8());
    Paths::ensure();
    // A short earlier line: the log's block has room for the lines to come.
    ASSERT_TRUE(TestFiles::write(Paths::shotLog(), QByteArray(10, 'x') + '\n'));

    model = std::make_unique<AppModel>(withDisk());
    AppModel& m = *model;
    m.start();
    fill();
    const QStringList names{"one.png", "two.png", "three.png"};
    QStringList ids;
    for (const QString& name : names) {
        const QString path = picture(name, inbox);
        m.shotArrived(path, std::nullopt);
        ASSERT_TRUE(card->currentShot()) << name.toStdString();
        ids << card->currentShot()->id;
        card->choices().on = {K::folder};
        card->send();
        ASSERT_TRUE(until([&] { return m.busy() == 0 && m.lastEntry() && m.lastEntry()->id == ids.last(); }))
            << name.toStdString();
    }
    const auto loggedOnce = [&] {
        const QList<QByteArray> lines = newLines();
        EXPECT_EQ(lines.size(), 3);
        QStringList logged;
        for (const QByteArray& line : lines) {
            const std::optional<ShotEntry> entry = ShotEntry::fromJson(line);
            EXPECT_TRUE(entry) << line.toStdString();
            if (entry) logged << entry->id;
        }
        EXPECT_EQ(logged, ids);
        EXPECT_EQ(QDir(folder()).entryList(QDir::Files).size(), 3);
    };
    loggedOnce();
    EXPECT_TRUE(recentFiles().isEmpty());
    EXPECT_TRUE(QDir(inbox).entryList(QDir::Files).isEmpty()) << "no file left there as a shot";
    EXPECT_EQ(QDir(inbox).entryList(QDir::Files | QDir::Hidden).size(), 3);

    // Started again, with the files as old as a backlog, and still no room: nothing happens again.
    const QDateTime hourAgo = QDateTime::currentDateTime().addSecs(-3600);
    for (const QString& name : QDir(inbox).entryList(QDir::Files | QDir::Hidden))
        ASSERT_TRUE(TestFiles::setModified(inbox + "/" + name, hourAgo));
    model.reset();
    AppModel& second = *(model = std::make_unique<AppModel>(withDisk()));
    second.start();
    pump();
    ASSERT_TRUE(until([&] { return !second.sweeping(); }));
    EXPECT_EQ(second.backlogShots(), 0);
    EXPECT_FALSE(card->currentShot());
    loggedOnce();

    // Room again: the next start keeps them, and their own lines name the kept copies.
    model.reset();
    ASSERT_TRUE(QFile::remove(filler()));
    AppModel& third = *(model = std::make_unique<AppModel>(withDisk()));
    third.start();
    pump();
    ASSERT_TRUE(until([&] { return !third.sweeping(); }));
    EXPECT_EQ(third.backlogShots(), 0);
    loggedOnce();
    QStringList kept;
    for (const QByteArray& line : newLines()) {
        const std::optional<ShotEntry> entry = ShotEntry::fromJson(line);
        ASSERT_TRUE(entry && entry->recentName) << line.toStdString();
        kept << *entry->recentName;
        EXPECT_TRUE(QFile::exists(Paths::recent() + "/" + *entry->recentName));
    }
    EXPECT_EQ(kept, names);
    EXPECT_TRUE(QDir(inbox).entryList(QDir::Files | QDir::Hidden).isEmpty());
}
