// The work the core's components do off their caller's thread runs on threads the application's
// exit knows of: the exit asks them to end, and returns only once none runs or its bound is over.
#include "EventWait.h"
#include "Latch.h"
#include "TestEnv.h"

#include "delivery/RouterPool.h"
#include "platform/SerialQueue.h"
#include "platform/ThreadsAtExit.h"
#include "records/Race.h"


#include <atomic>
#include <functional>
#include <memory>

namespace {

// Work held up until the test lets it go: a destination that does not answer, a display that does
// not answer, a limit far away.
struct Held {
    const char* name;
    // The threads it runs on while under way.
    int threads;
    // Starts the work, which opens `entered` and then waits at `gate`.
    std::function<void(Latch& entered, Latch& gate)> start;
    // After the exit: what the component tells of its threads.
    std::function<void()> afterExit = [] {};
};

} // namespace

TEST(ThreadsAtExitTest, WorkUnderWayIsWaitedForWithinTheBoundAndEndsBeforeTheExitReturns) {
    auto queue = std::make_unique<SerialQueue>("test-queue");
    auto behind = std::make_shared<std::atomic<bool>>(false);
    const Held cases[] = {
        {"a serial queue's job (the key takers' look)", 1,
         [&](Latch& entered, Latch& gate) {
             queue->start([&entered, &gate] {
                 entered.open();
                 gate.wait();
             });
             queue->start([behind] { *behind = true; });
         },
         [&] {
             EXPECT_FALSE(behind->load()) << "a job not started when the exit came never runs";
             // A job started after the exit starts the thread again.
             auto ran = std::make_shared<std::atomic<bool>>(false);
             queue->start([ran] { *ran = true; });
             EXPECT_TRUE(processUntil([&] { return ran->load(); }));
         }},
        {"a race's operation and the thread that watches its limit", 2,
         [](Latch& entered, Latch& gate) {
             Race::start<int>(
                 600,
                 [&entered, &gate](const CancelToken&) {
                     entered.open();
                     return gate.wait() ? 1 : 0;
                 },
                 [](std::optional<int>) {});
         },
         [] { EXPECT_EQ(Race::Deadlines::shared().pending(), 0); }},
        {"a destination's job on the router pool", 1,
         [](Latch& entered, Latch& gate) {
             RouterPool::shared().start([&entered, &gate] {
                 entered.open();
                 gate.wait();
             });
         },
         [] {
             // The idle thread ended at the exit, not when its idle time ran out.
             EXPECT_EQ(RouterPool::shared().threads(), 0);
         }},
    };
    for (const Held& held : cases) {
        SCOPED_TRACE(held.name);
        ASSERT_TRUE(ThreadsAtExit::end(30000)) << "an earlier case's threads still run";
        Latch entered, gate;
        held.start(entered, gate);
        ASSERT_TRUE(entered.wait());
        EXPECT_EQ(ThreadsAtExit::running(), held.threads) << "the exit does not know of the work";
        EXPECT_FALSE(ThreadsAtExit::end(50)) << "the exit returned while the work was under way";
        gate.open();
        EXPECT_TRUE(ThreadsAtExit::end(30000));
        EXPECT_EQ(ThreadsAtExit::running(), 0);
        held.afterExit();
    }
    queue.reset();
    EXPECT_TRUE(ThreadsAtExit::end(30000));
}

// An idle worker of the router pool ends at the exit at once, without any job under way: an exit
// that only counted running jobs would leave it waiting for its idle time.
TEST(ThreadsAtExitTest, AnIdleRouterThreadEndsAtTheExit) {
    ASSERT_TRUE(ThreadsAtExit::end(30000));
    auto done = std::make_shared<std::atomic<bool>>(false);
    RouterPool::shared().start([done] { *done = true; });
    ASSERT_TRUE(processUntil([&] { return done->load() && RouterPool::shared().idle() == 1; }));
    EXPECT_EQ(ThreadsAtExit::running(), 1);
    EXPECT_TRUE(ThreadsAtExit::end(30000));
    EXPECT_EQ(RouterPool::shared().threads(), 0);
}
