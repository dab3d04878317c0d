#include "records/Race.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {
qint64 elapsedMs(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since).count();
}
} // namespace

TEST(Race, ResultBeforeTheLimitArrivesAtOnce) {
    const auto start = std::chrono::steady_clock::now();
    const auto result = Race::timeout<int>(5.0, [](const CancelToken&) {
        std::this_thread::sleep_for(10ms);
        return 7;
    });
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(*result, 7);
    EXPECT_LT(elapsedMs(start), 2000);
}

TEST(Race, LimitFirstGivesNothingAndCancelsTheOperation) {
    auto sawCancel = std::make_shared<std::atomic<bool>>(false);
    const auto start = std::chrono::steady_clock::now();
    const auto result = Race::timeout<int>(0.2, [sawCancel](const CancelToken& token) {
        while (!token.cancelled()) std::this_thread::sleep_for(5ms);
        *sawCancel = true;
        return 1;
    });
    EXPECT_FALSE(result.has_value());
    const qint64 took = elapsedMs(start);
    EXPECT_GE(took, 190);
    for (int i = 0; i < 200 && !*sawCancel; ++i) std::this_thread::sleep_for(5ms);
    EXPECT_TRUE(*sawCancel);
}

TEST(Race, AnOperationThatIgnoresCancellationIsDroppedLater) {
    auto late = std::make_shared<std::atomic<bool>>(false);
    const auto result = Race::timeout<int>(0.05, [late](const CancelToken&) {
        std::this_thread::sleep_for(300ms);
        *late = true;
        return 9;
    });
    EXPECT_FALSE(result.has_value());
    for (int i = 0; i < 100 && !*late; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(*late);  // it finished, and its result went nowhere
}

TEST(Race, CancelCallbacksRunOnceAndAtOnceWhenAlreadyCancelled) {
    CancelToken token;
    int calls = 0;
    token.onCancel([&] { ++calls; });
    token.cancel();
    token.cancel();
    EXPECT_EQ(calls, 1);
    token.onCancel([&] { ++calls; });
    EXPECT_EQ(calls, 2);
}

TEST(Once, ExactlyOneWinnerAcrossThreads) {
    for (int round = 0; round < 20; ++round) {
        Once once;
        std::atomic<int> winners{0};
        std::vector<std::thread> threads;
        for (int i = 0; i < 16; ++i)
            threads.emplace_back([&] {
                if (once.first()) ++winners;
            });
        for (auto& t : threads) t.join();
        EXPECT_EQ(winners.load(), 1);
    }
}

namespace {

// What a started race hands to its completion, waited for without a fixed sleep.
struct Outcome {
    std::mutex lock;
    std::condition_variable arrived;
    std::vector<std::optional<int>> results;

    std::function<void(std::optional<int>)> done() {
        return [this](std::optional<int> result) {
            std::lock_guard guard(lock);
            results.push_back(result);
            arrived.notify_all();
        };
    }
    std::vector<std::optional<int>> wait() {
        std::unique_lock guard(lock);
        arrived.wait_for(guard, 60s, [&] { return !results.empty(); });
        return results;
    }
};

} // namespace

// The operation's result arrives once; its deadline is forgotten.
TEST(RaceStart, AResultInTimeIsHandedOnOnce) {
    const int pendingBefore = Race::Deadlines::shared().pending();
    Outcome outcome;
    Race::start<int>(
        3600, [](const CancelToken&) { return 5; }, outcome.done());
    EXPECT_EQ(outcome.wait(), std::vector<std::optional<int>>{5});
    EXPECT_EQ(Race::Deadlines::shared().pending(), pendingBefore);
}

// An operation still waiting for a thread when its limit passed never runs: the limit has been
// reported, and nothing would take its result.
TEST(RaceStart, AnOperationThatWaitedPastItsLimitNeverRuns) {
    std::function<void()> held;
    auto ran = std::make_shared<std::atomic<bool>>(false);
    Outcome outcome;
    Race::start<int>(
        0,
        [ran](const CancelToken&) {
            *ran = true;
            return 1;
        },
        outcome.done(), [&held](std::function<void()> job) { held = std::move(job); });
    EXPECT_EQ(outcome.wait(), std::vector<std::optional<int>>{std::nullopt});
    held(); // a thread comes free only now
    EXPECT_FALSE(ran->load());
    EXPECT_EQ(outcome.results.size(), 1u);
}

// A running operation that passes its limit is told to stop; its late result goes nowhere.
TEST(RaceStart, ALateResultIsDropped) {
    auto sawCancel = std::make_shared<std::atomic<bool>>(false);
    Outcome outcome;
    // Started on this very thread: it runs before its limit can pass, and until told to stop.
    Race::start<int>(
        0.2,
        [sawCancel](const CancelToken& token) {
            while (!token.cancelled())
                std::this_thread::sleep_for(1ms);
            *sawCancel = true;
            return 3;
        },
        outcome.done(), [](std::function<void()> job) { job(); });
    EXPECT_TRUE(sawCancel->load());
    EXPECT_EQ(outcome.wait(), std::vector<std::optional<int>>{std::nullopt});
}
