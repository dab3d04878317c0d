// The main thread waits for no other thread's work: the photo library's check (which can wait for a
// prompt or a change into the library) is read on the model's own thread, at start and whenever it is
// asked for, and a Shot Log line that meets the log rewritten on another thread waits for it there.
#include "Latch.h"
#include "ModelHarness.h"

#include "platform/ThreadsAtExit.h"

#include <QScopeGuard>
#include <QThread>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

using Access = PhotosDestination::Access;
using ModelOwnThread = ModelHarness;

TEST_F(ModelOwnThread, ThePhotoLibrarysAccessIsReadOffTheMainThread) {
    struct Checks {
        std::mutex lock;
        int onMain = 0;
        int elsewhere = 0;
    };
    auto checks = std::make_shared<Checks>();
    AppServices s = services();
    s.photos.access = [checks](bool) {
        std::lock_guard hold(checks->lock);
        ++(QThread::currentThread() == QCoreApplication::instance()->thread() ? checks->onMain : checks->elsewhere);
        return Access::denied;
    };
    model = std::make_unique<AppModel>(s);
    AppModel& m = *model;
    m.start();
    ASSERT_TRUE(until([&] { return m.photosAccess() == Access::denied; }));
    // Asked again (the status menu opens, the tour looks again), and after a change of the Photos
    // destination's settings.
    m.refreshPhotosAccess();
    m.changeSettings([](AppSettings& settings) {
        DestinationSettings photos = settings.destination(DestinationKind::photos);
        photos.album = QStringLiteral("Trips");
        settings.destinations[DestinationKind::photos] = photos;
    });
    ASSERT_TRUE(until([&] {
        std::lock_guard hold(checks->lock);
        return checks->onMain + checks->elsewhere >= 3;
    }));
    std::lock_guard hold(checks->lock);
    EXPECT_EQ(checks->onMain, 0);
}

// A check of the library's permission that began before the person's prompt and ends after its
// answer is out of date: the prompt's answer stands. A check asked for after it counts.
TEST_F(ModelOwnThread, ACheckOlderThanThePromptsAnswerDoesNotUndoIt) {
    const auto checks = std::make_shared<std::atomic<int>>(0);
    const auto released = std::make_shared<Latch>();
    const auto release = qScopeGuard([released] { released->open(); });
    AppServices s = services();
    // The first check waits at the latch and reads the library as it was; later ones read it as the
    // prompt left it.
    s.photos.access = [checks, released](bool) {
        if (++*checks > 1) return Access::granted;
        released->wait();
        return Access::notAsked;
    };
    s.photos.request = [](bool) { return Access::granted; };
    model = std::make_unique<AppModel>(s);
    AppModel& m = *model;
    QList<Access> seen;
    QObject::connect(&m, &AppModel::photosAccessChanged, [&] { seen << m.photosAccess(); });
    m.start(); // its check waits at the latch
    ASSERT_TRUE(until([&] { return checks->load() == 1; }));
    m.askForPhotos();
    ASSERT_TRUE(until([&] { return m.photosAccess() == Access::granted; }));
    // Asked again while the first check is under way: the second check starts once the first one's
    // answer has been taken or dropped.
    m.refreshPhotosAccess();
    released->open();
    ASSERT_TRUE(until([&] { return checks->load() == 2; }));
    ASSERT_TRUE(until([&] { return m.photosAccess() == Access::granted; }));
    EXPECT_EQ(seen, QList<Access>{Access::granted});
}

// The person's request for the photo library's permission (which waits for the library, and may
// wait for a prompt) runs on a thread the application's exit knows of: the exit does not return while
// it is under way, and once it has ended, none of the model's threads runs.
TEST_F(ModelOwnThread, ThePermissionsRequestIsOneOfTheThreadsTheExitWaitsFor) {
    auto entered = std::make_shared<Latch>();
    auto gate = std::make_shared<Latch>();
    const auto release = qScopeGuard([gate] { gate->open(); });
    AppServices s = services();
    s.photos.access = [](bool) { return Access::notAsked; };
    s.photos.request = [entered, gate](bool) {
        entered->open();
        gate->wait();
        return Access::granted;
    };
    model = std::make_unique<AppModel>(s);
    AppModel& m = *model;
    m.start();
    m.askForPhotos();
    ASSERT_TRUE(entered->wait());
    // Within this patience every idle thread of the model ends; the request does not.
    EXPECT_FALSE(ThreadsAtExit::end(2000)) << "the exit returned while the request was under way";
    gate->open();
    EXPECT_TRUE(ThreadsAtExit::end(30000));
    EXPECT_EQ(ThreadsAtExit::running(), 0);
    EXPECT_TRUE(until([&] { return m.photosAccess() == Access::granted; }));
}

// The kept copies' sweep rewrites the Shot Log on the model's own thread; a shot finished meanwhile
// does not wait for it: its line waits, and goes in once the log is free.
TEST_F(ModelOwnThread, AShotLineNeverWaitsForARewriteOfTheLog) {
    AppModel& m = make();
    m.shotArrived(picture("first.png"), std::nullopt);
    card->send();
    ASSERT_TRUE(until([&] { return log->entries(1, time.now()).size() == 1 && m.busy() == 0; }));

    // A rewrite of the whole log on another thread, held up until the test lets it go.
    std::mutex lock;
    std::condition_variable changed;
    bool rewriting = false, released = false, heldTooLong = false;
    std::thread rewrite([&] {
        log->updateEach([&](const ShotEntry&) -> std::optional<ShotEntry> {
            std::unique_lock hold(lock);
            rewriting = true;
            changed.notify_all();
            heldTooLong = !changed.wait_for(hold, std::chrono::seconds(20), [&] { return released; });
            return std::nullopt;
        });
    });
    {
        std::unique_lock hold(lock);
        changed.wait(hold, [&] { return rewriting; });
    }
    m.shotArrived(picture("second.png"), std::nullopt);
    card->send();
    const bool finished = until([&] { return !events("shot-line-waiting").isEmpty() && m.busy() == 0; });
    {
        std::lock_guard hold(lock);
        released = true;
    }
    changed.notify_all();
    rewrite.join();
    EXPECT_TRUE(finished);
    EXPECT_FALSE(heldTooLong) << "the main thread waited for the rewrite";
    EXPECT_EQ(events("shot-line-waiting").size(), 1);

    time.advance(1000);
    EXPECT_TRUE(until([&] { return log->entries(1, time.now()).size() == 2; }));
    EXPECT_EQ(events("shot-line-written").size(), 1);
}

} // namespace
