#include "Clips.h"
#include "Encoded.h"
#include "FakeMediaInfo.h"
#include "Latch.h"
#include "PeakMemory.h"
#include "Pictures.h"
#include "TestEnv.h"

#include "intake/InboxWatcher.h"
#include "records/Paths.h"
#include "records/Settle.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageWriter>
#include <QRegularExpression>

#include <chrono>
#include <condition_variable>
#include <fcntl.h>
#include <mutex>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

constexpr auto deadline = 30s;

// What the watcher handed on, gathered from its thread.
struct Seen {
    std::mutex lock;
    std::condition_variable changed;
    QStringList shots, gone;
    QStringList order; // "settling <name>" and "shot <name>" as they came
    QList<QStringList> backlogs;
    QList<qint64> shotSizes; // the file's size when it was handed on
    QMap<QString, int> steps; // settle steps run, by name

    template <class Pred> bool waitFor(Pred pred, std::chrono::milliseconds limit = deadline) {
        std::unique_lock l(lock);
        return changed.wait_for(l, limit, [&] { return pred(); });
    }
};

class InboxWatcherTest : public TempFolders {
protected:
    void SetUp() override {
        TempFolders::SetUp();
        seen = std::make_shared<Seen>();
    }
    void TearDown() override {
        watcher.reset(); // before the media double that it may be measuring with
        media.reset();
        TempFolders::TearDown();
    }

    void makeWatcher() {
        auto s = seen;
        watcher = std::make_unique<InboxWatcher>(
            inbox(),
            [s](const QString& path) {
                std::lock_guard l(s->lock);
                s->shots.append(path);
                s->order.append("shot " + QFileInfo(path).fileName());
                s->shotSizes.append(QFileInfo(path).size());
                s->changed.notify_all();
            },
            [s](const QString& name) {
                std::lock_guard l(s->lock);
                s->gone.append(name);
                s->changed.notify_all();
            },
            [s](const QStringList& paths) {
                std::lock_guard l(s->lock);
                s->backlogs.append(paths);
                s->changed.notify_all();
            });
        watcher->setStepHandler([s](const QString& name) {
            std::lock_guard l(s->lock);
            ++s->steps[name];
            s->changed.notify_all();
        });
    }
    int steps(const QString& name) {
        std::lock_guard l(seen->lock);
        return seen->steps.value(name);
    }
    // Waits until `count` more settle steps of `name` have run than `from`.
    bool stepsPast(const QString& name, int from, int count) {
        return seen->waitFor([&] { return seen->steps.value(name) >= from + count; });
    }
    void startWatcher() {
        makeWatcher();
        watcher->start();
    }

    QString in(const QString& name) const { return inbox() + "/" + name; }
    static QByteArray png(int side = 8) {
        QImage image(side, side, QImage::Format_RGB32);
        image.fill(Qt::red);
        return encoded(image);
    }
    // Writes a complete file outside the inbox and renames it in, as screenshot tools do.
    void renameIn(const QString& name, const QByteArray& bytes) {
        const QString temp = scratch() + "/" + name;
        ASSERT_TRUE(TestFiles::write(temp, bytes));
        ASSERT_EQ(::rename(QFile::encodeName(temp).constData(), QFile::encodeName(in(name)).constData()), 0);
    }
    // Waits until the watcher has taken a listing after everything done so far: a new visible
    // non-candidate is recorded as ignored by the scan that lists it.
    void barrier() {
        const QString name = QStringLiteral("barrier-%1.txt").arg(++m_barriers);
        ASSERT_TRUE(TestFiles::write(in(name), "b"));
        ASSERT_TRUE(waitForEvent("inbox-ignored", name)) << name.toStdString();
    }
    bool waitForEvent(const QString& event, const QString& name = {},
                      std::chrono::milliseconds limit = deadline) {
        const auto end = std::chrono::steady_clock::now() + limit;
        for (;;) {
            for (const QJsonObject& e : events(event))
                if (name.isEmpty() || e.value("name").toString() == name) return true;
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(20ms);
        }
    }
    template <class Pred> static bool eventually(Pred pred) {
        const auto end = std::chrono::steady_clock::now() + deadline;
        while (!pred()) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(10ms);
        }
        return true;
    }
    static void age(const QString& path, int seconds) {
        timespec times[2];
        ::clock_gettime(CLOCK_REALTIME, &times[0]);
        times[0].tv_sec -= seconds;
        times[1] = times[0];
        ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW), 0);
    }

    std::shared_ptr<Seen> seen;
    std::unique_ptr<InboxWatcher> watcher;
    std::unique_ptr<FakeMediaInfo> media;

private:
    int m_barriers = 0;
};

} // namespace

TEST_F(InboxWatcherTest, RenamedInPictureIsHandedOnOnce) {
    startWatcher();
    const QByteArray bytes = png();
    renameIn("Shot 1.png", bytes);
    // A second event for the same name starts no second settle.
    ASSERT_TRUE(TestFiles::write(in("other.txt"), "x"));
    ASSERT_TRUE(seen->waitFor([&] { return seen->shots.size() == 1; }));
    EXPECT_EQ(seen->shots.first(), in("Shot 1.png"));
    barrier();
    std::lock_guard l(seen->lock);
    EXPECT_EQ(seen->shots.size(), 1);
    EXPECT_TRUE(seen->backlogs.isEmpty());
    EXPECT_TRUE(seen->gone.isEmpty());
    EXPECT_EQ(events("inbox-watching").size(), 1);
}

TEST_F(InboxWatcherTest, NamesThatAreNoShots) {
    startWatcher();
    ASSERT_TRUE(TestFiles::write(in("notes.txt"), "n"));
    ASSERT_TRUE(TestFiles::write(in(".hidden.png"), png()));
    ASSERT_TRUE(TestFiles::write(in("Shot.png.part"), png()));
    ASSERT_TRUE(TestFiles::write(in("Shot.png.tmp"), png()));
    barrier();
    // A hidden file renamed to a candidate name is settled under its new name.
    ASSERT_EQ(::rename(QFile::encodeName(in(".hidden.png")).constData(),
                       QFile::encodeName(in("Shown.png")).constData()),
              0);
    ASSERT_TRUE(seen->waitFor([&] { return seen->shots.size() == 1; }));
    EXPECT_EQ(seen->shots.first(), in("Shown.png"));
    barrier();
    QStringList ignored;
    for (const QJsonObject& e : events("inbox-ignored"))
        ignored.append(e.value("name").toString());
    ignored.sort();
    EXPECT_EQ(ignored, QStringList({"barrier-1.txt", "barrier-2.txt", "notes.txt"}));
    std::lock_guard l(seen->lock);
    EXPECT_EQ(seen->shots.size(), 1);
}

TEST_F(InboxWatcherTest, FileWrittenInPlaceIsHandedOnWhenComplete) {
    startWatcher();
    // Created empty: an empty file never settles, however long it stays so.
    const int fd =
        ::open(QFile::encodeName(in("Growing.png")).constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    ASSERT_GE(fd, 0);
    barrier();
    ASSERT_TRUE(stepsPast("Growing.png", 0, 4)); // sampled again and again while empty
    {
        std::lock_guard l(seen->lock);
        EXPECT_TRUE(seen->shots.isEmpty());
    }
    const QByteArray bytes = png(64);
    ASSERT_EQ(::write(fd, bytes.constData(), size_t(bytes.size())), bytes.size());
    ::close(fd);
    ASSERT_TRUE(seen->waitFor([&] { return seen->shots.size() == 1; }));
    std::lock_guard l(seen->lock);
    EXPECT_EQ(seen->shots.first(), in("Growing.png"));
    EXPECT_EQ(seen->shotSizes.first(), bytes.size());
}

TEST_F(InboxWatcherTest, GrowingRecordingWaitsUntilItMeasures) {
    const QString clip = scratch() + "/clip.mov";
    ASSERT_TRUE(Clips::make(clip, 64, 48, 2.0));
    const QByteArray bytes = TestFiles::read(clip);
    startWatcher();
    // The first half of an MP4 has no index yet: steady in size, but it cannot be measured.
    const QByteArray half = bytes.left(bytes.size() / 2);
    ASSERT_TRUE(TestFiles::write(in("Recording.mov"), half));
    barrier();
    ASSERT_TRUE(stepsPast("Recording.mov", 0, 13)); // more than ten samples: measured, and again
    {
        std::lock_guard l(seen->lock);
        EXPECT_TRUE(seen->shots.isEmpty());
    }
    QFile file(in("Recording.mov"));
    ASSERT_TRUE(file.open(QIODevice::Append));
    ASSERT_EQ(file.write(bytes.mid(half.size())), bytes.size() - half.size());
    file.close();
    ASSERT_TRUE(seen->waitFor([&] { return seen->shots.size() == 1; }));
    std::lock_guard l(seen->lock);
    EXPECT_EQ(seen->shots.first(), in("Recording.mov"));
    EXPECT_EQ(seen->shotSizes.first(), bytes.size());
}

TEST_F(InboxWatcherTest, StuckRecordingDoesNotHoldUpPictures) {
    media = std::make_unique<FakeMediaInfo>();
    media->setFacts({{640, 480}, 2.0});
    media->hold();
    startWatcher();
    renameIn("Recording.mp4", QByteArray(1000, 'm'));
    ASSERT_TRUE(eventually([&] { return media->waiting() == 1; }));
    renameIn("Picture.png", png());
    ASSERT_TRUE(seen->waitFor([&] { return seen->shots.size() == 1; }));
    EXPECT_EQ(seen->shots.first(), in("Picture.png"));
    media->release();
    ASSERT_TRUE(seen->waitFor([&] { return seen->shots.size() == 2; }));
    std::lock_guard l(seen->lock);
    EXPECT_EQ(seen->shots.last(), in("Recording.mp4"));
}

TEST_F(InboxWatcherTest, DeletedWhileSettling) {
    startWatcher();
    ASSERT_TRUE(TestFiles::write(in("Empty.png"), ""));
    barrier(); // listed and sampled once
    ASSERT_TRUE(QFile::remove(in("Empty.png")));
    ASSERT_TRUE(seen->waitFor([&] { return seen->gone.size() == 1; }));
    {
        std::lock_guard l(seen->lock);
        EXPECT_EQ(seen->gone.first(), QString("Empty.png"));
        EXPECT_TRUE(seen->shots.isEmpty());
    }
    EXPECT_TRUE(waitForEvent("inbox-file-vanished", "Empty.png"));
}

TEST_F(InboxWatcherTest, EmptyFileIsGivenUp) {
    startWatcher();
    ASSERT_TRUE(TestFiles::write(in("Zero.png"), ""));
    EXPECT_TRUE(waitForEvent("inbox-file-never-settled", "Zero.png"));
    const auto records = events("inbox-file-never-settled");
    ASSERT_EQ(records.size(), 1);
    EXPECT_FALSE(records.first().contains("why"));
    std::lock_guard l(seen->lock);
    EXPECT_TRUE(seen->shots.isEmpty());
    EXPECT_TRUE(seen->gone.isEmpty());
}

TEST_F(InboxWatcherTest, StopEndsSettlesSilently) {
    startWatcher();
    ASSERT_TRUE(TestFiles::write(in("Paused.png"), ""));
    barrier();
    const int before = steps("Paused.png");
    watcher->stop();
    ASSERT_TRUE(TestFiles::write(in("Paused.png"), png()));
    renameIn("After.png", png());
    // The step that was due finds the watcher stopped; nothing else is left to run.
    ASSERT_TRUE(stepsPast("Paused.png", before, 1));
    {
        std::lock_guard l(seen->lock);
        EXPECT_TRUE(seen->shots.isEmpty());
        EXPECT_TRUE(seen->gone.isEmpty());
    }
    EXPECT_TRUE(events("inbox-file-never-settled").isEmpty());
    EXPECT_TRUE(events("inbox-file-vanished").isEmpty());

    // Started again, the files that arrived meanwhile are young and get settled.
    watcher->start();
    ASSERT_TRUE(seen->waitFor([&] { return seen->shots.size() == 2; }));
    std::lock_guard l(seen->lock);
    EXPECT_EQ(QSet<QString>(seen->shots.begin(), seen->shots.end()),
              QSet<QString>({in("Paused.png"), in("After.png")}));
}

TEST_F(InboxWatcherTest, DeletedInboxIsRecreatedAndWatched) {
    startWatcher();
    ASSERT_TRUE(TestFiles::write(in("Settling.png"), ""));
    barrier();
    ASSERT_TRUE(QDir(inbox()).removeRecursively());
    ASSERT_TRUE(waitForEvent("inbox-rearmed"));
    ASSERT_TRUE(seen->waitFor([&] { return seen->gone.size() == 1; }));
    eventually([&] { return events("inbox-watching").size() >= 2; });
    const auto watching = events("inbox-watching");
    ASSERT_EQ(watching.size(), 2);
    EXPECT_EQ(watching.last().value("existing").toString(), QString("0"));
    EXPECT_TRUE(QFileInfo(inbox()).isDir());

    renameIn("Fresh.png", png());
    ASSERT_TRUE(seen->waitFor([&] { return seen->shots.size() == 1; }));
    std::lock_guard l(seen->lock);
    EXPECT_EQ(seen->shots.first(), in("Fresh.png"));
    EXPECT_EQ(seen->gone.first(), QString("Settling.png"));
}

TEST_F(InboxWatcherTest, MovedAwayInboxIsRecreated) {
    startWatcher();
    ASSERT_TRUE(QDir().rename(inbox(), scratch() + "/moved"));
    ASSERT_TRUE(waitForEvent("inbox-rearmed"));
    renameIn("Fresh.png", png());
    ASSERT_TRUE(seen->waitFor([&] { return seen->shots.size() == 1; }));
    std::lock_guard l(seen->lock);
    EXPECT_EQ(seen->shots.first(), in("Fresh.png"));
}

TEST_F(InboxWatcherTest, StartUpBacklogAndYoungFiles) {
    Paths::ensure();
    ASSERT_TRUE(TestFiles::write(in("b old.png"), png()));
    ASSERT_TRUE(TestFiles::write(in("a old.jpg"), "jpeg"));
    ASSERT_TRUE(TestFiles::write(in("young.png"), png()));
    ASSERT_TRUE(TestFiles::write(in("old notes.txt"), "n"));
    age(in("b old.png"), 60);
    age(in("a old.jpg"), 60);
    age(in("old notes.txt"), 60);
    ASSERT_EQ(::mkfifo(QFile::encodeName(in("pipe.png")).constData(), 0600), 0);
    ASSERT_EQ(::symlink("/nowhere", QFile::encodeName(in("link.png")).constData()), 0);
    age(in("pipe.png"), 60);

    startWatcher();
    {
        // The backlog is reported before start() returns, once, in name order.
        std::lock_guard l(seen->lock);
        ASSERT_EQ(seen->backlogs.size(), 1);
        EXPECT_EQ(seen->backlogs.first(), QStringList({in("a old.jpg"), in("b old.png")}));
    }
    ASSERT_TRUE(seen->waitFor([&] { return seen->shots.size() == 1; }));
    EXPECT_EQ(seen->shots.first(), in("young.png"));
    barrier();
    std::lock_guard l(seen->lock);
    EXPECT_EQ(seen->shots.size(), 1);
    EXPECT_EQ(seen->backlogs.size(), 1);
    const auto watching = events("inbox-watching");
    ASSERT_EQ(watching.size(), 1);
    EXPECT_EQ(watching.first().value("existing").toString(), QString("6"));
}

TEST_F(InboxWatcherTest, FifoNamedLikeAPictureNeverBlocks) {
    startWatcher();
    ASSERT_EQ(::mkfifo(QFile::encodeName(in("x.png")).constData(), 0600), 0);
    ASSERT_EQ(::mkfifo(QFile::encodeName(in("x.mov")).constData(), 0600), 0);
    ASSERT_TRUE(waitForEvent("inbox-ignored", "x.png"));
    renameIn("Real.png", png());
    ASSERT_TRUE(seen->waitFor([&] { return seen->shots.size() == 1; }));
    std::lock_guard l(seen->lock);
    EXPECT_EQ(seen->shots.first(), in("Real.png"));
}

TEST_F(InboxWatcherTest, NamesThatAreNotUtf8) {
    startWatcher();
    const QByteArray dir = QFile::encodeName(inbox());
    const QByteArray shot = dir + "/caf\xe9.png"; // Latin-1, not UTF-8
    const QByteArray note = dir + "/r\xff\xfe.txt";
    const QByteArray bytes = png();
    for (const QByteArray& path : {shot, note}) {
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, bytes.constData(), size_t(bytes.size())), bytes.size());
        ::close(fd);
    }
    ASSERT_TRUE(waitForEvent("inbox-ignored", QString::fromUtf8("r\xef\xbf\xbd\xef\xbf\xbd.txt")));
    ASSERT_TRUE(seen->waitFor([&] { return seen->shots.size() == 1; }));
    EXPECT_EQ(seen->shots.first(), inbox() + QString::fromUtf8("/caf\xef\xbf\xbd.png"));
    // The watcher and the event log go on.
    renameIn("Next.png", png());
    ASSERT_TRUE(seen->waitFor([&] { return seen->shots.size() == 2; }));
    barrier();
    // Qt cannot name these files to remove them with the folder.
    ::unlink(shot.constData());
    ::unlink(note.constData());
}

TEST_F(InboxWatcherTest, RecordingThatNeverMeasuresIsGivenUp) {
    media = std::make_unique<FakeMediaInfo>(); // answers (0, 0): no pixel size, ever
    startWatcher();
    renameIn("Broken.mov", QByteArray(2048, 'v'));
    ASSERT_TRUE(waitForEvent("inbox-file-never-settled", "Broken.mov", 180s));
    const auto records = events("inbox-file-never-settled");
    ASSERT_EQ(records.size(), 1);
    EXPECT_EQ(records.first().value("why").toString(), QString("a recording that never measured"));
    EXPECT_EQ(media->measured(), 400);
    std::lock_guard l(seen->lock);
    EXPECT_TRUE(seen->shots.isEmpty());
}

// What keeps the inbox from being watched, and its end.
struct Unwatchable {
    const char* name;
    int err; // what the arming meets
    // The inbox is there while it cannot be watched: a shot saved then is taken once it can.
    bool inboxThere;
};

class UnwatchableInbox : public InboxWatcherTest, public ::testing::WithParamInterface<Unwatchable> {
protected:
    // Puts the cause in place: a plain file where the inbox belongs, or every descriptor of this
    // process taken (as when the account's inotify instances are all in use, the arming meets EMFILE).
    void block() {
        if (GetParam().err == ENOTDIR) {
            QDir().mkpath(QFileInfo(inbox()).path());
            QDir(inbox()).removeRecursively();
            ASSERT_TRUE(TestFiles::write(inbox(), "in the way"));
            return;
        }
        QDir().mkpath(inbox());
        ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &m_limit), 0);
        int highest = 0;
        for (const QString& fd : QDir("/proc/self/fd").entryList(QDir::NoDotAndDotDot | QDir::AllEntries))
            highest = std::max(highest, fd.toInt());
        rlimit tight = m_limit;
        tight.rlim_cur = rlim_t(highest + 16);
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
        m_tight = true;
        const int base = ::eventfd(0, EFD_CLOEXEC);
        ASSERT_GE(base, 0);
        m_taken << base;
        for (int fd; (fd = ::fcntl(base, F_DUPFD_CLOEXEC, 0)) >= 0;)
            m_taken << fd;
        ASSERT_EQ(errno, EMFILE);
    }
    void release() {
        if (GetParam().err == ENOTDIR) {
            ASSERT_TRUE(QFile::remove(inbox()));
            return;
        }
        for (const int fd : std::exchange(m_taken, {}))
            ::close(fd);
        if (std::exchange(m_tight, false)) ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &m_limit), 0);
    }
    void TearDown() override {
        if (m_tight) release();
        InboxWatcherTest::TearDown();
    }
    QList<bool> deafness() {
        std::lock_guard l(seen->lock);
        return m_deaf;
    }
    void hearDeafness() {
        auto s = seen;
        watcher->setDeafHandler([this, s](bool deaf) {
            std::lock_guard l(s->lock);
            m_deaf << deaf;
            s->changed.notify_all();
        });
    }

    QList<bool> m_deaf; // under seen->lock

private:
    rlimit m_limit{};
    bool m_tight = false; // m_limit is to be put back
    QList<int> m_taken;
};

// An inbox that cannot be watched at start is tried again, without another start, until it can; the
// owner hears when it cannot and when it can again, the failure is recorded once, and the shots saved
// meanwhile are taken then: a young one is settled, an older one is the backlog.
TEST_P(UnwatchableInbox, IsTriedAgainUntilItIsWatched) {
    if (GetParam().inboxThere) {
        QDir().mkpath(inbox());
        ASSERT_TRUE(TestFiles::write(in("Young.png"), png()));
        ASSERT_TRUE(TestFiles::write(in("Before.png"), png()));
        age(in("Before.png"), 60);
    }
    makeWatcher();
    hearDeafness();
    block();
    watcher->start();
    ASSERT_TRUE(seen->waitFor([&] { return !m_deaf.isEmpty(); }));
    release();

    ASSERT_TRUE(seen->waitFor([&] { return m_deaf.size() >= 2; }));
    EXPECT_EQ(deafness(), (QList<bool>{true, false}));
    EXPECT_EQ(events("inbox-watching").size(), 1);
    // Said once however often it was tried (a line written while no descriptor was left is lost).
    const QList<QJsonObject> failed = events("inbox-open-failed");
    EXPECT_LE(failed.size(), 1);
    if (GetParam().err == ENOTDIR) {
        ASSERT_EQ(failed.size(), 1);
        EXPECT_EQ(failed.first().value("errno").toString(), QString::number(ENOTDIR));
        EXPECT_EQ(events("inbox-folder-failed").size(), 1);
    }
    if (GetParam().inboxThere) {
        ASSERT_TRUE(seen->waitFor([&] { return seen->shots.size() == 1; }));
        std::lock_guard l(seen->lock);
        EXPECT_EQ(seen->shots, QStringList{in("Young.png")});
        EXPECT_EQ(seen->backlogs, QList<QStringList>{QStringList{in("Before.png")}});
    }
    renameIn("Later.png", png());
    ASSERT_TRUE(seen->waitFor([&] { return seen->shots.contains(in("Later.png")); }));
}

INSTANTIATE_TEST_SUITE_P(Causes, UnwatchableInbox,
                         ::testing::Values(Unwatchable{"AFileInTheWay", ENOTDIR, false},
                                           Unwatchable{"NoDescriptorLeft", EMFILE, true}),
                         [](const ::testing::TestParamInfo<Unwatchable>& info) {
                             return std::string(info.param.name);
                         });

// A picture is announced when it begins to settle, before it is handed on; a recording is not.
TEST_F(InboxWatcherTest, APictureIsAnnouncedWhenItBeginsToSettle) {
    makeWatcher();
    auto s = seen;
    watcher->setSettlingHandler([s](const QString& path) {
        std::lock_guard l(s->lock);
        s->order.append("settling " + QFileInfo(path).fileName());
        s->changed.notify_all();
    });
    watcher->start();
    renameIn("Shot 1.png", png());
    ASSERT_TRUE(seen->waitFor([&] { return seen->shots.size() == 1; }));
    ASSERT_TRUE(TestFiles::write(in("Recording 1.mov"), QByteArray(64, 'x')));
    barrier();
    std::lock_guard l(seen->lock);
    EXPECT_EQ(seen->order, (QStringList{"settling Shot 1.png", "shot Shot 1.png"}));
    EXPECT_EQ(seen->shots.first(), in("Shot 1.png"));
}

// A writer that pauses between its chunks keeps the file open: however long it pauses, the file is
// handed on only once it is closed, whole.
TEST_F(InboxWatcherTest, AWriterPausingBetweenChunksIsWaitedFor) {
    startWatcher();
    const QByteArray bytes = png(96);
    const int fd = ::open(QFile::encodeName(in("Slow.png")).constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    ASSERT_GE(fd, 0);
    const qsizetype third = bytes.size() / 3;
    for (int chunk = 0; chunk < 2; ++chunk) {
        const QByteArray piece = bytes.mid(chunk * third, third);
        ASSERT_EQ(::write(fd, piece.constData(), size_t(piece.size())), piece.size());
        // Steady for many samples, where two equal ones would settle a closed file.
        ASSERT_TRUE(stepsPast("Slow.png", steps("Slow.png"), 5)) << chunk;
        std::lock_guard l(seen->lock);
        EXPECT_TRUE(seen->shots.isEmpty()) << "handed on after chunk " << chunk;
    }
    const QByteArray rest = bytes.mid(2 * third);
    ASSERT_EQ(::write(fd, rest.constData(), size_t(rest.size())), rest.size());
    ::close(fd);
    ASSERT_TRUE(seen->waitFor([&] { return seen->shots.size() == 1; }));
    barrier();
    std::lock_guard l(seen->lock);
    EXPECT_EQ(seen->shots, QStringList{in("Slow.png")});
    EXPECT_EQ(seen->shotSizes, QList<qint64>{bytes.size()});
}

// A file handed on that changes afterwards (written again in place, or another file put under its
// name) settles again and is handed on again, once per change; closing it unchanged hands on nothing.
TEST_F(InboxWatcherTest, AHandedOnFileThatChangesIsHandedOnAgain) {
    startWatcher();
    renameIn("Shot.png", png(8));
    ASSERT_TRUE(seen->waitFor([&] { return seen->shots.size() == 1; }));

    ASSERT_TRUE(TestFiles::write(in("Shot.png"), png(16))); // written again in place
    ASSERT_TRUE(seen->waitFor([&] { return seen->shots.size() == 2; }));
    renameIn("Shot.png", png(24)); // another file under the same name
    ASSERT_TRUE(seen->waitFor([&] { return seen->shots.size() == 3; }));

    // Opened for writing and closed without a change: settled again, not handed on.
    const int before = steps("Shot.png");
    const int fd = ::open(QFile::encodeName(in("Shot.png")).constData(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ::close(fd);
    ASSERT_TRUE(stepsPast("Shot.png", before, 2));
    barrier();
    std::lock_guard l(seen->lock);
    EXPECT_EQ(seen->shots, QStringList(3, in("Shot.png")));
    EXPECT_EQ(seen->shotSizes, (QList<qint64>{png(8).size(), png(16).size(), png(24).size()}));
    EXPECT_EQ(events("inbox-file-changed").size(), 2);
}

// A writer that wrote a picture and keeps the file open: a whole picture is taken within a few
// samples, as soon as its size holds; a picture that is not whole yet, or whose end cannot be told,
// is never taken while open, however long its size holds.
struct HeldOpenCase {
    const char* name;
    const char* format;
    // How much of the picture is in the file while it is held open: "whole", "head" (all but the
    // last two bytes) or "tail first" (the second half written first, a hole where the first goes).
    const char* written;
    bool takenWhileOpen;
};

class HeldOpenTest : public InboxWatcherTest, public ::testing::WithParamInterface<HeldOpenCase> {};

TEST_P(HeldOpenTest, AWholePictureIsTakenBeforeItsWriterClosesIt) {
    const HeldOpenCase c = GetParam();
    startWatcher();
    QImage image(160, 90, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, qRgb(x * 3 % 256, y * 5 % 256, (x * y) % 256));
    const QByteArray bytes = encoded(image, c.format);
    ASSERT_FALSE(bytes.isEmpty());
    const QString name = c.name;
    const int fd = ::open(QFile::encodeName(in(name)).constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    ASSERT_GE(fd, 0);
    const QByteArray written = c.written;
    if (written == "whole") {
        ASSERT_EQ(::write(fd, bytes.constData(), size_t(bytes.size())), bytes.size());
    } else if (written == "head") {
        ASSERT_EQ(::write(fd, bytes.constData(), size_t(bytes.size() - 2)), bytes.size() - 2);
    } else {
        const QByteArray tail = bytes.mid(bytes.size() / 2);
        ASSERT_EQ(::pwrite(fd, tail.constData(), size_t(tail.size()), bytes.size() / 2), tail.size());
    }
    if (c.takenWhileOpen) {
        // Handed on while still open, within a few samples of its size (a closed file takes two).
        ASSERT_TRUE(seen->waitFor([&] { return seen->shots.size() == 1; }));
        EXPECT_LE(steps(name), 5);
        ::close(fd);
    } else {
        // Steady for many samples, where two equal ones settle a closed file.
        ASSERT_TRUE(stepsPast(name, steps(name), 8));
        {
            std::lock_guard l(seen->lock);
            EXPECT_TRUE(seen->shots.isEmpty()) << "taken while open";
        }
        ASSERT_EQ(::pwrite(fd, bytes.constData(), size_t(bytes.size()), 0), bytes.size());
        ::close(fd);
        ASSERT_TRUE(seen->waitFor([&] { return seen->shots.size() == 1; }));
    }
    barrier();
    std::lock_guard l(seen->lock);
    EXPECT_EQ(seen->shots, QStringList{in(name)});
    EXPECT_EQ(seen->shotSizes, QList<qint64>{bytes.size()});
}

INSTANTIATE_TEST_SUITE_P(
    Writers, HeldOpenTest,
    ::testing::Values(HeldOpenCase{"Screenshot.png", "PNG", "whole", true},
                      HeldOpenCase{"Photo.jpg", "JPEG", "whole", true},
                      HeldOpenCase{"Cut.png", "PNG", "head", false}, HeldOpenCase{"Cut.jpg", "JPEG", "head", false},
                      HeldOpenCase{"Holed.png", "PNG", "tail first", false},
                      HeldOpenCase{"Picture.bmp", "BMP", "whole", false}),
    [](const ::testing::TestParamInfo<HeldOpenCase>& info) {
        QString n = QString::fromLatin1(info.param.name) + QLatin1Char('_') + QString::fromLatin1(info.param.written);
        n.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9]")), QStringLiteral("_"));
        return n.toStdString();
    });

// A writer of its own (another process) that tore its picture at 40 % and closed it with its
// format's end marker, and keeps the file open: the torn picture is never taken, however long its
// size holds, and it is read only once while it stays as it is. Once the writer wrote the rest in
// place and closed the file, the whole picture is taken.
struct TornCase {
    const char* name;
    const char* format;
    bool progressive;
};

class TornWhileHeldTest : public InboxWatcherTest, public ::testing::WithParamInterface<TornCase> {};

TEST_P(TornWhileHeldTest, ATornPictureIsTakenOnlyOnceItsWriterMadeItWhole) {
    const TornCase c = GetParam();
    QImage image(320, 200, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, qRgb((x * 7 + y * 3) % 256, (x * y + 11 * y) % 256, (x ^ y) % 256));
    QByteArray whole;
    {
        QBuffer buffer(&whole);
        buffer.open(QIODevice::WriteOnly);
        QImageWriter writer(&buffer, c.format);
        writer.setProgressiveScanWrite(c.progressive);
        ASSERT_TRUE(writer.write(image));
    }
    const qsizetype cut = whole.size() * 2 / 5;
    const QByteArray end = QByteArray(c.format) == "png" ? whole.right(12) : QByteArray("\xff\xd9");
    const QByteArray torn = whole.left(cut) + end;

    startWatcher();
    // Reads of the picture by the watcher: each opens the file and closes it unwritten (two kinds of
    // event, so that no two in a row are the same and folded into one).
    const int reads = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(reads, 0);
    ASSERT_GE(::inotify_add_watch(reads, QFile::encodeName(inbox()).constData(), IN_OPEN | IN_CLOSE_NOWRITE), 0);
    const auto readsSoFar = [&] {
        int count = 0;
        alignas(inotify_event) char buffer[4096];
        for (ssize_t n; (n = ::read(reads, buffer, sizeof buffer)) > 0;)
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                if (event->len > 0 && (event->mask & IN_CLOSE_NOWRITE) && QByteArray(event->name) == c.name)
                    ++count;
                at += ssize_t(sizeof(inotify_event) + event->len);
            }
        return count;
    };

    // The writer: writes the torn picture, says so, waits to be told, writes the rest in place and
    // closes the file. Told and waited for also when the test ends early.
    struct Writer {
        pid_t pid = -1;
        int said = -1, told = -1;
        ~Writer() {
            if (told >= 0) {
                (void)!::write(told, "g", 1);
                ::close(told);
            }
            if (said >= 0) ::close(said);
            if (pid > 0) ::waitpid(pid, nullptr, 0);
        }
    } writer;
    int said[2], told[2];
    ASSERT_EQ(::pipe2(said, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(told, O_CLOEXEC), 0);
    const QByteArray path = QFile::encodeName(in(c.name));
    writer.pid = ::fork();
    ASSERT_GE(writer.pid, 0);
    if (writer.pid == 0) {
        ::close(said[0]);
        ::close(told[1]);
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        char go = 0;
        const bool ok = fd >= 0 && ::write(fd, torn.constData(), size_t(torn.size())) == torn.size() &&
                        ::write(said[1], "t", 1) == 1 && ::read(told[0], &go, 1) == 1 &&
                        ::pwrite(fd, whole.constData() + cut, size_t(whole.size() - cut), cut) == whole.size() - cut &&
                        ::close(fd) == 0;
        ::_exit(ok ? 0 : 1);
    }
    ::close(said[1]);
    ::close(told[0]);
    writer.said = said[0];
    writer.told = told[1];
    char word = 0;
    ASSERT_EQ(::read(writer.said, &word, 1), 1);
    (void)readsSoFar();
    // Steady for many samples, where two equal ones settle a closed file and a few a whole one.
    const int from = steps(c.name);
    ASSERT_TRUE(seen->waitFor([&] { return seen->steps.value(c.name) >= from + 12 || !seen->shots.isEmpty(); }));
    {
        std::lock_guard l(seen->lock);
        EXPECT_TRUE(seen->shots.isEmpty()) << "taken torn: " << seen->shotSizes.value(0) << " bytes of " << whole.size();
    }
    EXPECT_LE(readsSoFar(), 1) << "read again while it stayed as it was";
    ::close(reads);

    ASSERT_EQ(::write(writer.told, "g", 1), 1);
    ::close(std::exchange(writer.told, -1));
    int status = -1;
    ASSERT_EQ(::waitpid(std::exchange(writer.pid, -1), &status, 0) > 0, true);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_TRUE(seen->waitFor([&] { return !seen->shots.isEmpty(); }));
    barrier();
    std::lock_guard l(seen->lock);
    EXPECT_EQ(seen->shots, QStringList{in(c.name)});
    EXPECT_EQ(seen->shotSizes, QList<qint64>{whole.size()});
    EXPECT_EQ(TestFiles::read(in(c.name)), whole);
}

INSTANTIATE_TEST_SUITE_P(Writers, TornWhileHeldTest,
                         ::testing::Values(TornCase{"Torn.jpg", "jpeg", false},
                                           TornCase{"Progressive.jpg", "jpeg", true},
                                           TornCase{"Torn.png", "png", false}),
                         [](const ::testing::TestParamInfo<TornCase>& info) {
                             return std::string(info.param.progressive ? "Progressive" : "") + info.param.format;
                         });

// A few hundred bytes whose header claims 20000×20000 pixels, written into the inbox and held open
// by their writer: the watcher judges them from their header, never decoding their pixels (a
// progressive JPEG would keep over a gigabyte of coefficients), reads them once, and takes them once
// their size held through their patience, as it takes a picture whose end cannot be told.
class ClaimingTest : public InboxWatcherTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(ClaimingTest, APictureClaimingMorePixelsThanTheBoundIsTakenWithoutDecodingIt) {
    const QByteArray format = GetParam();
    const QByteArray bytes = Pictures::claiming(format, {20000, 20000}, format == "jpeg");
    ASSERT_FALSE(bytes.isEmpty());
    ASSERT_LT(bytes.size(), 1024);
    const QString name = "Claimed." + format;
    startWatcher();
    // Opens of the picture by the watcher.
    const int reads = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(reads, 0);
    ASSERT_GE(::inotify_add_watch(reads, QFile::encodeName(inbox()).constData(), IN_OPEN), 0);
    PeakMemory::reset();
    const long before = PeakMemory::peakKiB();
    const int fd = ::open(QFile::encodeName(in(name)).constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, bytes.constData(), size_t(bytes.size())), bytes.size());
    const bool taken = seen->waitFor([&] { return seen->shots.size() == 1; });
    const long grown = PeakMemory::peakKiB() - before;
    const int stepsRun = steps(name);
    ::close(fd);
    EXPECT_LT(grown, 64 * 1024) << "peak memory grew by " << grown << " KiB";
    ASSERT_TRUE(taken);
    EXPECT_GE(stepsRun, Settle::patience(false)) << "taken as a whole picture";
    int opens = 0;
    alignas(inotify_event) char buffer[4096];
    for (ssize_t n; (n = ::read(reads, buffer, sizeof buffer)) > 0;)
        for (ssize_t at = 0; at < n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            if (event->len > 0 && QByteArray(event->name) == name.toUtf8()) ++opens;
            at += ssize_t(sizeof(inotify_event) + event->len);
        }
    ::close(reads);
    EXPECT_EQ(opens, 2) << "our own open, and the watcher's one look";
    std::lock_guard l(seen->lock);
    EXPECT_EQ(seen->shots, QStringList{in(name)});
}

INSTANTIATE_TEST_SUITE_P(Formats, ClaimingTest, ::testing::Values("jpeg", "png"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

// A worker held up in a callback holds neither stop() nor start() for longer than their patience;
// the settle it was in ends without a callback once the worker goes on.
TEST_F(InboxWatcherTest, StopAndStartWaitForAHeldWorkerOnlySoLong) {
    makeWatcher();
    Latch entered, release;
    watcher->setSettlingHandler([&](const QString&) {
        entered.open();
        release.wait();
    });
    watcher->start();
    renameIn("Held.png", png());
    ASSERT_TRUE(entered.wait());
    Latch returned;
    std::thread caller([&] {
        watcher->stop();
        watcher->start();
        watcher->stop();
        returned.open();
    });
    const bool inTime = returned.wait(std::chrono::seconds(30));
    release.open();
    caller.join();
    EXPECT_TRUE(inTime) << "stop() or start() waited for the held worker";
    watcher.reset(); // the worker has run what was left
    std::lock_guard l(seen->lock);
    EXPECT_TRUE(seen->shots.isEmpty());
}
