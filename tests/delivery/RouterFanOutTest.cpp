// The delivery routine around the destinations: the fan-out over a set, time limits, the timed-out
// wording, the "delivery" record and the private road, driven by fake destinations and a time
// limit that the test lets run out.
#include "DeliveryPrint.h"
#include "Latch.h"
#include "MemoryPasteboard.h"
#include "ScriptedPhotoLibrary.h"
#include "TestEnv.h"

#include "delivery/Router.h"
#include "delivery/RouterPool.h"
#include "platform/MainThread.h"
#include "records/Race.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QImage>
#include <QThread>

#include <atomic>
#include <map>
#include <set>
#include <thread>

namespace {

using Kind = DestinationKind;
// Two minutes in milliseconds, the ceiling for the polling loops below. Each loop ends as soon as
// its condition holds, so a passing test does not spend this time.
constexpr int generousMs = 120000;

// Keeps the order and any duplicates, so comparing the result with a literal list checks the order
// of the deliveries as well as their kinds.
QList<Kind> kindsOf(const QList<Delivery>& list) {
    QList<Kind> kinds;
    for (const Delivery& d : list)
        kinds << d.kind;
    return kinds;
}

// A time limit that runs out only when the test says so: expire(seconds) ends every race with that
// limit that is still waiting, and any started later. Like Race::start, the loser is told to stop
// and its late result is dropped.
class ManualLimits {
public:
    // The value stays in the set, which is why a race started later with the same limit ends too.
    // The match is exact equality of doubles, so pass the very number the router computes, such as
    // 200 for a link of 50,000,000 bytes.
    void expire(double seconds) {
        std::lock_guard lock(m_shared->lock);
        m_shared->expired.insert(seconds);
        m_shared->changed.notify_all();
    }

    // The limits the races were started with, in order.
    std::vector<double> started() {
        std::lock_guard lock(m_shared->lock);
        return m_shared->started;
    }

    // The returned function holds the shared state by shared_ptr, not this object, so the detached
    // threads can go on after the ManualLimits of a test is gone.
    auto race() {
        return [shared = m_shared](Kind, double seconds, Router::Runner::Operation operation,
                                   std::function<void(std::optional<Delivery>)> done) {
            // One per race, owned jointly by the working thread and the watching thread. Whichever
            // of them gets true from once.first() is the one that calls done; the other stays
            // silent.
            struct Run {
                Once once;
                CancelToken token;
                bool finished = false; // under shared->lock
            };
            auto run = std::make_shared<Run>();
            {
                // Noted on the calling thread before either thread exists, so the list follows the
                // order of the calls and not the scheduling of the threads.
                std::lock_guard lock(shared->lock);
                shared->started.push_back(seconds);
            }
            // Detached because the operation may stay blocked long after its limit ran out, and
            // nobody could join it without waiting for it.
            std::thread([shared, run, operation, done] {
                Delivery value = operation(run->token);
                // The race is claimed before finished is published. A watcher that wakes in
                // between still sees finished as false, but then fails its own claim, so done is
                // not called twice.
                const bool first = run->once.first();
                {
                    // Set even when the limit has already won. In the usual case it wakes the
                    // watcher, whose thread would otherwise wait for an expire() that may never
                    // come.
                    std::lock_guard lock(shared->lock);
                    run->finished = true;
                    shared->changed.notify_all();
                }
                if (first) done(value);
            }).detach();
            std::thread([shared, run, seconds, done] {
                std::unique_lock lock(shared->lock);
                // Each race waits on the same condition variable, so a wake-up may concern another
                // race and the predicate sorts that out. If the limit expired before the race
                // began, the predicate is true at once and there is no wait.
                shared->changed.wait(lock, [&] { return run->finished || shared->expired.count(seconds); });
                // When the work has finished and the limit has expired as well, the work wins.
                if (run->finished) return;
                // done runs the router's code, which must not hold up the other races: they need
                // this lock to start, to finish and to expire.
                lock.unlock();
                if (!run->once.first()) return;
                // The stop request is set before the timeout is reported, so whoever acts on the
                // report can rely on the token being cancelled already.
                run->token.cancel();
                done(std::nullopt);
            }).detach();
        };
    }

private:
    struct Shared {
        std::mutex lock;
        std::condition_variable changed;
        std::set<double> expired;
        std::vector<double> started;
    };
    std::shared_ptr<Shared> m_shared = std::make_shared<Shared>();
};

// Fake destinations: each kind waits at its own latch (opened by the test), and the order of
// starts and ends is noted.
class FakeDestinations {
public:
    // Every latch exists before any work starts. The lookups by worker threads then only find
    // entries and never insert into the map while another thread reads it.
    FakeDestinations() {
        for (const Kind kind : allCases<Kind>())
            latches[kind] = std::make_shared<Latch>();
    }

    // Replaces only the work and keeps the rest of the base runner, so a test can set its own race
    // beside it. The work captures this object, which must therefore outlive each delivery started
    // with it.
    Router::Runner runner(Router::Runner base = Router::Runner::standard()) {
        base.work = [this](const Shot&, Kind kind, const AppSettings&, const CancelToken& token,
                           const ShotFileOnce&) {
            note("start " + rawValue(kind));
            const bool opened = latches[kind]->wait();
            // Read after the wait, so it tells whether a stop was requested while the work was
            // blocked. It is stored before the end is noted, so a test that has seen the end line
            // can read it.
            stopSeen[kind] = token.cancelled();
            note("end " + rawValue(kind));
            // The last use of this object by the work. Code that waits for this count may destroy
            // the object afterwards; the return below touches only locals.
            ++ended;
            return opened ? Delivery(kind, true, "done " + rawValue(kind))
                          : Delivery(kind, false, std::nullopt, QStringLiteral("latch never opened"));
        };
        return base;
    }

    void note(const QString& what) {
        std::lock_guard lock(m_lock);
        m_log << what;
    }
    QStringList log() {
        std::lock_guard lock(m_lock);
        return m_log;
    }
    // Polls a copy of the log every 5 ms. False means that the entry had not appeared when the
    // time ran out, so callers wrap it in ASSERT_TRUE.
    bool waitFor(const QString& entry) {
        const QDeadlineTimer deadline(generousMs);
        while (!deadline.hasExpired()) {
            if (log().contains(entry)) return true;
            QThread::msleep(5);
        }
        return false;
    }
    // Also called when some latches are open already, for example from TearDown after a test has
    // opened its own.
    void openAll() {
        for (auto& [kind, latch] : latches)
            latch->open();
    }

    std::map<Kind, std::shared_ptr<Latch>> latches;
    std::map<Kind, std::atomic<bool>> stopSeen;
    std::atomic<int> ended = 0;

private:
    std::mutex m_lock;
    QStringList m_log;
};

// No file stands behind the path, which is fine because the fakes ignore the shot. The byte count
// matters, since the link's time limit depends on it.
Shot fakeShot(qint64 bytes = 1000) {
    Shot shot;
    shot.id = QStringLiteral("3F2504E0-4F89-11D3-9A0C-0305E82C3301");
    shot.url = QStringLiteral("/nonexistent/Shot.png");
    shot.capturedAt = QDateTime::currentDateTimeUtc();
    shot.bytes = bytes;
    return shot;
}

class RouterFanOut : public TempFolders {
protected:
    // Opens the latches first, then waits until as many works have ended as have started, and only
    // then lets the base class clean up. Without the wait, a late work would use the fakes after
    // they are destroyed.
    void TearDown() override {
        fakes.openAll(); // no fake destination may outlive its test blocked
        const QDeadlineTimer deadline(generousMs);
        while (fakes.ended < started() && !deadline.hasExpired())
            QThread::msleep(5);
        TempFolders::TearDown();
    }
    // Counts the start lines, which each work notes before it does anything else, so a work that
    // is still blocked is included.
    int started() {
        int n = 0;
        for (const QString& line : fakes.log())
            n += line.startsWith("start ");
        return n;
    }
    FakeDestinations fakes;
};

TEST_F(RouterFanOut, AnEmptySetGivesNothingAndRecordsNothing) {
    EXPECT_TRUE(Router::deliver(fakeShot(), QSet<Kind>{}, AppSettings(), fakes.runner()).isEmpty());
    EXPECT_TRUE(fakes.log().isEmpty());
    EXPECT_TRUE(events("delivery").isEmpty());
}

TEST_F(RouterFanOut, ClipboardAloneIsOneDeliveryWithNoOtherWork) {
    // Opened in advance because this form of deliver blocks the calling thread until the results
    // are in.
    fakes.openAll();
    // The pool is shared by the whole process and may hold threads from earlier tests, so only the
    // growth can be checked.
    const int threadsBefore = RouterPool::shared().threads();
    const QList<Delivery> list =
        Router::deliver(fakeShot(), {Kind::clipboard}, AppSettings(), fakes.runner());
    ASSERT_EQ(list.size(), 1);
    EXPECT_EQ(list[0], Delivery(Kind::clipboard, true, "done clipboard"));
    EXPECT_EQ(fakes.log(), QStringList({"start clipboard", "end clipboard"}));
    // Only the clipboard's own race used a thread of the pool; no child delivery was started.
    EXPECT_LE(RouterPool::shared().threads(), threadsBefore + 1);
    ASSERT_EQ(events("delivery").size(), 1);
    EXPECT_EQ(events("delivery")[0]["kind"].toString(), "clipboard");
}

// The clipboard first and alone; then every other destination at once; results in destination order
// although they finish in the reverse order.
TEST_F(RouterFanOut, ClipboardFirstThenTheRestAtOnceInDestinationOrder) {
    std::optional<QList<Delivery>> result;
    // deliver blocks until every destination has answered, so it runs on its own thread while the
    // test opens the latches one by one. The result is read only after join.
    std::thread worker([&] {
        result = Router::deliver(fakeShot(), {Kind::link, Kind::folder, Kind::clipboard, Kind::photos},
                                 AppSettings(), fakes.runner());
    });

    ASSERT_TRUE(fakes.waitFor("start clipboard"));
    EXPECT_EQ(fakes.log(), QStringList({"start clipboard"}));
    fakes.latches[Kind::clipboard]->open();

    // All three others run at the same time: each has started while none may finish yet.
    for (const QString entry : {"start photos", "start folder", "start link"})
        ASSERT_TRUE(fakes.waitFor(entry));
    // Staggered: the last in destination order finishes first.
    for (const Kind kind : {Kind::link, Kind::folder, Kind::photos}) {
        fakes.latches[kind]->open();
        // Waiting for each end before opening the next latch fixes the finishing order. Opened
        // together, the three could note their ends in any order.
        ASSERT_TRUE(fakes.waitFor("end " + rawValue(kind)));
    }
    worker.join();

    const QStringList log = fakes.log();
    EXPECT_EQ(log.mid(0, 2), QStringList({"start clipboard", "end clipboard"}));
    // The log has eight lines: 0 and 1 are the clipboard, 2 to 4 the other three starts in no
    // fixed order, and 5 to 7 the ends in the order forced above.
    EXPECT_EQ(log.mid(5), QStringList({"end link", "end folder", "end photos"}));
    ASSERT_TRUE(result);
    EXPECT_EQ(kindsOf(*result), QList<Kind>({Kind::clipboard, Kind::photos, Kind::folder, Kind::link}));
    for (const Delivery& d : *result)
        EXPECT_TRUE(d.ok);

    // One record per destination, the clipboard's first.
    QStringList recorded;
    for (const QJsonObject& e : events("delivery"))
        recorded << e["kind"].toString();
    ASSERT_EQ(recorded.size(), 4);
    EXPECT_EQ(recorded[0], "clipboard");
    // Only the clipboard's place is fixed. The other three records may be written in any order, so
    // they are compared sorted.
    recorded.sort();
    EXPECT_EQ(recorded, QStringList({"clipboard", "folder", "link", "photos"}));
}

TEST_F(RouterFanOut, OrderNeverDependsOnWhichFinishesFirst) {
    for (const bool linkFirst : {true, false}) {
        // Fresh fakes for each pass, since the latches opened in the first pass would stay open in
        // the second and leave nothing to control.
        FakeDestinations local;
        std::optional<QList<Delivery>> result;
        std::thread worker([&] {
            result = Router::deliver(fakeShot(), {Kind::link, Kind::clipboard, Kind::folder}, AppSettings(),
                                     local.runner());
        });
        local.latches[Kind::clipboard]->open();
        ASSERT_TRUE(local.waitFor("start folder"));
        ASSERT_TRUE(local.waitFor("start link"));
        const Kind first = linkFirst ? Kind::link : Kind::folder;
        local.latches[first]->open();
        // The chosen destination has ended before the other may, so each pass has a known
        // finishing order while the expected result stays the same.
        ASSERT_TRUE(local.waitFor("end " + rawValue(first)));
        local.openAll();
        worker.join();
        ASSERT_TRUE(result);
        EXPECT_EQ(kindsOf(*result), QList<Kind>({Kind::clipboard, Kind::folder, Kind::link}));
    }
}

// A destination past its limit is reported at once, while its work still runs; the work is told to
// stop, and when it ignores that and finishes later, its result has no effect.
TEST_F(RouterFanOut, ADestinationPastItsLimitIsReportedAtOnceAndItsLateResultDropped) {
    ManualLimits limits;
    Router::Runner runner = fakes.runner();
    // Only the race is replaced; the work is still that of the fakes.
    runner.race = limits.race();
    fakes.latches[Kind::folder]->open();

    std::optional<QList<Delivery>> result;
    std::thread worker([&] {
        // The size gives the link its own limit: 50,000,000 bytes at 250,000 per second make 200
        // seconds, while the folder has 90. Expiring 200 therefore hits the link alone.
        result = Router::deliver(fakeShot(50'000'000), {Kind::folder, Kind::link}, AppSettings(), runner);
    });
    ASSERT_TRUE(fakes.waitFor("end folder"));
    // Makes sure the link's work is really running and blocked when its limit runs out, not merely
    // about to start.
    ASSERT_TRUE(fakes.waitFor("start link"));
    limits.expire(200); // the link's limit for 50,000,000 bytes
    worker.join();      // returns although the link's work is still blocked

    EXPECT_FALSE(fakes.log().contains("end link"));
    ASSERT_TRUE(result);
    ASSERT_EQ(result->size(), 2);
    EXPECT_EQ((*result)[0], Delivery(Kind::folder, true, "done folder"));
    EXPECT_EQ((*result)[1],
              Delivery(Kind::link, false, std::nullopt, "Link did not answer in 3 minutes.", "timeout"));

    const QList<QJsonObject> records = events("delivery");
    ASSERT_EQ(records.size(), 2);
    // Picked by kind, so the check does not depend on which of the two was recorded first.
    const QJsonObject link = records[0]["kind"] == "link" ? records[0] : records[1];
    EXPECT_EQ(link["ok"].toString(), "false");
    EXPECT_EQ(link["detail"].toString(), "");
    EXPECT_EQ(link["error"].toString(), "Link did not answer in 3 minutes.");
    EXPECT_EQ(link["code"].toString(), "timeout");

    // The work ignored its stop request; it finishes now, and nothing comes of it.
    fakes.latches[Kind::link]->open();
    ASSERT_TRUE(fakes.waitFor("end link"));
    EXPECT_TRUE(fakes.stopSeen[Kind::link].load());
    EXPECT_EQ(events("delivery").size(), 2);
}

// A hung destination holds only its own thread: the next delivery does not wait for it.
TEST_F(RouterFanOut, AHungDestinationDoesNotHoldUpTheNextDelivery) {
    ManualLimits limits;
    Router::Runner runner = fakes.runner();
    runner.race = limits.race();
    // Expired before the delivery starts, so the watcher ends the race at once and deliver can be
    // called on the test's own thread without blocking.
    limits.expire(90);
    // Photos hangs (its latch stays shut) and times out; the standard race runs later deliveries.
    const QList<Delivery> first = Router::deliver(fakeShot(), {Kind::photos}, AppSettings(), runner);
    EXPECT_EQ(first, QList<Delivery>({Router::timedOut(Kind::photos, 90)}));

    // Separate latches and a runner with the standard race, so neither the shut photos latch nor
    // the expired limit touches the second delivery.
    FakeDestinations others;
    others.latches[Kind::dropbox]->open();
    others.latches[Kind::icloud]->open();
    const QList<Delivery> second =
        Router::deliver(fakeShot(), {Kind::icloud, Kind::dropbox}, AppSettings(), others.runner());
    EXPECT_EQ(kindsOf(second), QList<Kind>({Kind::dropbox, Kind::icloud}));
}

TEST_F(RouterFanOut, EachDestinationGetsItsOwnLimit) {
    ManualLimits limits;
    Router::Runner runner = fakes.runner();
    runner.race = limits.race();
    fakes.openAll();
    Router::deliver(fakeShot(1'000'000'000), {Kind::clipboard, Kind::photos, Kind::link}, AppSettings(),
                    runner);
    std::vector<double> started = limits.started();
    // The clipboard runs first and alone, so its limit is at index 0. The other two start in no
    // fixed order and are sorted. For the link, 1,000,000,000 bytes would give 4000 seconds, which
    // is capped at 3600.
    std::sort(started.begin() + 1, started.end());
    EXPECT_EQ(started, std::vector<double>({90, 90, 3600}));
}

struct LimitCase {
    Kind kind;
    qint64 bytes;
    double seconds;
};

class RouterLimit : public ::testing::TestWithParam<LimitCase> {};

TEST_P(RouterLimit, LinkGrowsWithTheFileBetween90SecondsAndAnHour) {
    EXPECT_DOUBLE_EQ(Router::limit(GetParam().kind, GetParam().bytes), GetParam().seconds);
}

// The link cases follow bytes / 250,000, held between 90 and 3600: 10,000,000 gives 40 and is
// raised to 90, 22,500,000 gives exactly 90, 22,750,000 gives 91, and 900,000,000 gives exactly
// 3600. The largest qint64 must still end at the cap, so the sum may not overflow. The other kinds
// listed stay at 90 whatever the size.
INSTANTIATE_TEST_SUITE_P(
    Router, RouterLimit,
    ::testing::Values(LimitCase{Kind::link, 0, 90}, LimitCase{Kind::link, 10'000'000, 90},
                      LimitCase{Kind::link, 22'500'000, 90}, LimitCase{Kind::link, 22'750'000, 91},
                      LimitCase{Kind::link, 50'000'000, 200}, LimitCase{Kind::link, 900'000'000, 3600},
                      LimitCase{Kind::link, 1'000'000'000, 3600},
                      LimitCase{Kind::link, std::numeric_limits<qint64>::max(), 3600},
                      LimitCase{Kind::folder, 1'000'000'000, 90},
                      LimitCase{Kind::clipboard, 1'000'000'000, 90},
                      LimitCase{Kind::photos, 50'000'000, 90}));

struct TimedOutCase {
    Kind kind;
    double seconds;
    const char* error;
};

class RouterTimedOut : public ::testing::TestWithParam<TimedOutCase> {};

TEST_P(RouterTimedOut, NamesTheDestinationAndTheRoundedTime) {
    const Delivery d = Router::timedOut(GetParam().kind, GetParam().seconds);
    EXPECT_EQ(d,
              Delivery(GetParam().kind, false, std::nullopt, QString::fromUtf8(GetParam().error), "timeout"));
}

// The time is first rounded to whole seconds; from 120 on it is given in whole minutes, rounded
// down. So 119.4 becomes 119 seconds, 119.5 becomes 120 and reads 2 minutes, 179.4 becomes 179 and
// still reads 2, and 179.5 becomes 180 and reads 3.
INSTANTIATE_TEST_SUITE_P(
    Router, RouterTimedOut,
    ::testing::Values(TimedOutCase{Kind::clipboard, 90, "Clipboard did not answer in 90 seconds."},
                      TimedOutCase{Kind::icloud, 90, "iCloud Drive did not answer in 90 seconds."},
                      TimedOutCase{Kind::photos, 89.5, "Photos did not answer in 90 seconds."},
                      TimedOutCase{Kind::link, 119.4, "Link did not answer in 119 seconds."},
                      TimedOutCase{Kind::link, 119.5, "Link did not answer in 2 minutes."},
                      TimedOutCase{Kind::link, 179.4, "Link did not answer in 2 minutes."},
                      TimedOutCase{Kind::link, 179.5, "Link did not answer in 3 minutes."},
                      TimedOutCase{Kind::link, 200, "Link did not answer in 3 minutes."},
                      TimedOutCase{Kind::link, 3600, "Link did not answer in 60 minutes."}));

// For a folder or a link the detail is a path or an address, so the record says just "ok". An
// album name is kept as it is. The second argument, not the delivery's kind, is what the record
// shows as its kind.
TEST_F(RouterFanOut, TheRecordNeverHoldsAPathOrAnAddress) {
    Router::record(Delivery(Kind::folder, true, QStringLiteral("/home/someone/Shots/a.png")), "folder");
    Router::record(Delivery(Kind::link, true, QStringLiteral("https://cdn.example.com/a.png")), "link");
    Router::record(Delivery(Kind::photos, true, QStringLiteral("Mac Screenshots")), "photos");
    Router::record(Delivery(Kind::clipboard, true), "clipboard");
    Router::record(
        Delivery(Kind::dropbox, false, std::nullopt, QStringLiteral("The disk is full."), "posix 28"),
        "dropbox");
    Router::record(Delivery(Kind::photos, true, QStringLiteral("Hidden")), "photos-hidden");

    const QList<QJsonObject> records = events("delivery");
    ASSERT_EQ(records.size(), 6);
    // The fields are read as strings, the ok flag included. A key that is absent reads as an empty
    // string, so this does not tell a missing detail from an empty one.
    const auto fields = [](const QJsonObject& e) {
        return QStringList({e["kind"].toString(), e["ok"].toString(), e["detail"].toString(),
                            e["error"].toString(), e["code"].toString()});
    };
    EXPECT_EQ(fields(records[0]), QStringList({"folder", "true", "ok", "", ""}));
    EXPECT_EQ(fields(records[1]), QStringList({"link", "true", "ok", "", ""}));
    EXPECT_EQ(fields(records[2]), QStringList({"photos", "true", "Mac Screenshots", "", ""}));
    EXPECT_EQ(fields(records[3]), QStringList({"clipboard", "true", "", "", ""}));
    EXPECT_EQ(fields(records[4]), QStringList({"dropbox", "false", "", "The disk is full.", "posix 28"}));
    EXPECT_EQ(fields(records[5]), QStringList({"photos-hidden", "true", "Hidden", "", ""}));
}

// The private road, against the folder-backed photo library.
class RouterPrivately : public TempFolders {
protected:
    void SetUp() override {
        TempFolders::SetUp();
        library = std::make_unique<ScriptedPhotoLibrary>(scratch() + "/Photos");
        // Answers the access request in place of a user, so the tests do not stop at a prompt.
        library->real.setPrompt([](PhotoLibrary::AccessLevel) { return PhotoLibrary::Status::authorized; });
        QImage image(4, 4, QImage::Format_RGB32);
        image.fill(Qt::red);
        ASSERT_TRUE(QDir().mkpath(inbox()));
        ASSERT_TRUE(image.save(inbox() + "/Private.png"));
        // Reads the picture just saved, so the folder and the file must exist before this line.
        shot = *Shot::read(inbox() + "/Private.png");
    }
    void TearDown() override {
        // The library works on a folder under scratch(), so it is released before the base class
        // cleans up.
        library.reset();
        TempFolders::TearDown();
    }
    std::unique_ptr<ScriptedPhotoLibrary> library;
    Shot shot;
};

TEST_F(RouterPrivately, GoesToTheHiddenAlbumAndIsRecordedAsPhotosHidden) {
    const Delivery d = Router::deliverPrivately(shot, AppSettings());
    // The delivery itself carries the ordinary photos kind; only the record below tells the
    // private road apart.
    EXPECT_EQ(d, Delivery(Kind::photos, true, QStringLiteral("Hidden")));
    EXPECT_TRUE(QFile::exists(inbox() + "/Private.png")); // copied, never moved
    ASSERT_EQ(events("delivery").size(), 1);
    EXPECT_EQ(events("delivery")[0]["kind"].toString(), "photos-hidden");
    EXPECT_EQ(events("delivery")[0]["detail"].toString(), "Hidden");
}

TEST_F(RouterPrivately, ALibraryThatDoesNotAnswerTimesOutAfter90Seconds) {
    ManualLimits limits;
    Latch never;
    Router::Runner runner = Router::Runner::standard();
    runner.race = limits.race();
    // Holds the real add just before the library's change. The latch is captured by reference, so
    // it has to be opened, and the add has to get past it, before the test returns.
    library->beforeChange = [&never](const PhotoLibrary::Change&) { never.wait(); };
    std::optional<Delivery> result;
    std::thread worker([&] { result = Router::deliverPrivately(shot, AppSettings(), runner); });
    const QDeadlineTimer deadline(generousMs);
    // A noted change shows that the add has reached the library. Expiring the limit earlier could
    // end the race before there was any work to abandon.
    while (library->changes().empty() && !deadline.hasExpired())
        QThread::msleep(5);
    limits.expire(90);
    worker.join();
    // The abandoned add goes on once the library answers; it still lands, unreported.
    never.open();
    const QDeadlineTimer landed(generousMs);
    // Waits for the late file, which proves that the abandoned add went through and keeps the
    // latch and the library alive until it has.
    while (QDir(scratch() + "/Photos/Hidden").entryList(QDir::Files).isEmpty() && !landed.hasExpired())
        QThread::msleep(5);
    EXPECT_EQ(QDir(scratch() + "/Photos/Hidden").entryList(QDir::Files).size(), 1);

    EXPECT_EQ(*result,
              Delivery(Kind::photos, false, std::nullopt, "Photos did not answer in 90 seconds.", "timeout"));
    // Still a single record, although the picture has landed in the meantime.
    ASSERT_EQ(events("delivery").size(), 1);
    EXPECT_EQ(events("delivery")[0]["kind"].toString(), "photos-hidden");
    EXPECT_EQ(events("delivery")[0]["code"].toString(), "timeout");
}

TEST_F(RouterPrivately, AFailureIsWordedForPhotos) {
    library->failSilently = true;
    const Delivery d = Router::deliverPrivately(shot, AppSettings());
    EXPECT_EQ(d.kind, Kind::photos);
    EXPECT_FALSE(d.ok);
    // The wording is left open and must only not be empty; the code below is compared exactly.
    EXPECT_FALSE(d.error.value_or("").isEmpty());
    EXPECT_EQ(d.code, "VantrelCore.PhotosDestination.Failure 1");
}

// The real destinations through the fan-out: the clipboard step runs on the main thread, the
// photo library and a folder get the shot, and the result comes back on the main thread.
TEST_F(RouterPrivately, ARealSetDeliveryComesBackOnTheMainThread) {
    // Notes the thread of the write and leaves the rest to the memory pasteboard, so the count of
    // writes still works.
    class ThreadNotingPasteboard : public MemoryPasteboard {
    public:
        bool write(const QList<Item>& items, const QList<Promise>& promised = {}) override {
            writtenOn = QThread::currentThread();
            return MemoryPasteboard::write(items, promised);
        }
        QThread* writtenOn = nullptr;
    } board;
    AppSettings settings;
    settings.destinations[Kind::folder].folderPath = scratch() + "/Out";

    QObject context;
    std::optional<QList<Delivery>> result;
    QThread* doneOn = nullptr;
    // This form returns at once and hands the list to the callback later. The callback fills
    // locals by reference, so the test must stay in this scope until it has run.
    Router::deliver(shot, {Kind::folder, Kind::photos, Kind::clipboard}, settings, &context,
                    [&](QList<Delivery> list) {
                        doneOn = QThread::currentThread();
                        result = list;
                    });
    const QDeadlineTimer deadline(generousMs);
    // The test runs on the main thread, which both the clipboard step and the callback need.
    // Sleeping here instead of processing events would leave them waiting.
    while (!result && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    ASSERT_TRUE(result);
    EXPECT_EQ(doneOn, QCoreApplication::instance()->thread());
    EXPECT_EQ(board.writtenOn, QCoreApplication::instance()->thread());
    EXPECT_EQ(board.writes, 1);
    ASSERT_EQ(result->size(), 3);
    EXPECT_EQ((*result)[0], Delivery(Kind::clipboard, true));
    EXPECT_EQ((*result)[1], Delivery(Kind::photos, true, QStringLiteral("Screenshots")));
    EXPECT_EQ((*result)[2], Delivery(Kind::folder, true, scratch() + "/Out/Private.png"));
    EXPECT_TRUE(QFile::exists(scratch() + "/Out/Private.png"));
}

TEST_F(RouterPrivately, AResultForAContextThatIsGoneIsNotHandedBack) {
    MemoryPasteboard board;
    auto context = std::make_unique<QObject>();
    std::atomic<bool> called = false;
    Router::deliver(shot, {Kind::clipboard}, AppSettings(), context.get(),
                    [&](QList<Delivery>) { called = true; });
    // Destroyed before any event is processed. The clipboard step cannot have run yet, so the
    // context is certainly gone before there is a result to hand back.
    context.reset();
    // The clipboard step needs the main thread; once it has run, the delivery is recorded.
    const QDeadlineTimer deadline(generousMs);
    while (events("delivery").isEmpty() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    // The record may be written before a callback would arrive, so the event loop gets twenty more
    // short rounds in which a wrong call would show.
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    EXPECT_FALSE(called.load());
}

TEST(MainThread, WorkFromAWorkerRunsOnTheMainThreadAndAStoppedRequestIsSkipped) {
    QThread* ranOn = nullptr;
    std::thread worker([&] { MainThread::run([&] { ranOn = QThread::currentThread(); }); });
    // Events are processed before the join: the worker waits for the main thread, so joining first
    // would leave the two waiting for each other. ranOn is written and read on the main thread
    // alone.
    const QDeadlineTimer deadline(generousMs);
    while (!ranOn && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    worker.join();
    EXPECT_EQ(ranOn, QCoreApplication::instance()->thread());

    // Stopped before the main thread took it up: the call returns without the main thread.
    CancelToken token;
    std::atomic<bool> ran = false;
    std::optional<bool> outcome;
    std::thread stopped([&] { outcome = MainThread::run([&] { ran = true; }, &token); });
    // No events are processed between starting the thread and the join, so the work cannot have
    // been taken up, and the call can return only because of the token.
    token.cancel();
    stopped.join();
    EXPECT_EQ(outcome, false);
    // Gives a request left in the queue its chance to run, so the check below would notice it.
    QCoreApplication::processEvents();
    EXPECT_FALSE(ran.load());
}

} // namespace

namespace {

// The router's threads are not capped at the core count: a dozen jobs that wait for one another
// all run at once.
TEST(RouterPoolTest, EveryJobGetsAThreadAtOnce) {
    constexpr int jobs = 12;
    // The latch and the counters are shared by value with the jobs, so a job that outlasts a
    // failed test still has valid state.
    auto latch = std::make_shared<Latch>();
    auto running = std::make_shared<std::atomic<int>>(0);
    auto finished = std::make_shared<std::atomic<int>>(0);
    for (int i = 0; i < jobs; ++i) {
        RouterPool::shared().start([latch, running, finished] {
            ++*running;
            latch->wait();
            ++*finished;
        });
    }
    const QDeadlineTimer deadline(generousMs);
    // No job passes the latch before it is opened, so the count reaches twelve only if twelve
    // threads are running at once. With fewer threads it would stay short until the deadline,
    // which the later loops share.
    while (*running < jobs && !deadline.hasExpired())
        QThread::msleep(5);
    EXPECT_EQ(running->load(), jobs);
    // At least, not exactly: the shared pool may hold threads from other tests.
    EXPECT_GE(RouterPool::shared().threads(), jobs);
    latch->open();
    while (*finished < jobs && !deadline.hasExpired())
        QThread::msleep(5);
    EXPECT_EQ(finished->load(), jobs);
    // Finished threads wait for more work instead of ending at once.
    while (RouterPool::shared().idle() < jobs && !deadline.hasExpired())
        QThread::msleep(5);
    // A job counts itself as finished while still on its thread, shortly before that thread
    // becomes idle, hence the separate wait above.
    EXPECT_GE(RouterPool::shared().idle(), jobs);
}

} // namespace
