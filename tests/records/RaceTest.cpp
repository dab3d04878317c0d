#include "records/Race.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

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
