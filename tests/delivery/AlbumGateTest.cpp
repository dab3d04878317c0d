/*
 * Checks that a gate hands out one identifier per name by running the maker function passed to it:
 * a slow making under one name must not hold up another name. A maker that throws must come back
 * as an empty result and a logged event, with the next call for that name making again.
 */
#include "TestEnv.h"

#include "delivery/AlbumGate.h"
#include "records/CoreError.h"

#include <QDeadlineTimer>

#include <atomic>
#include <thread>

namespace {
class AlbumGateTest : public TempFolders {};
} // namespace

TEST_F(AlbumGateTest, OtherNamesProceedWhileOneIsBeingMade) {
    AlbumGate gate;
    std::atomic<bool> release{false};
    std::optional<QString> slow;
    std::thread first([&] {
        slow = gate.identifier("Slow", [&](const QString&) {
            // The flag is set after the "Quick" call returns, so a gate that made that call wait
            // for this one would leave both stuck; the deadline ends the spin.
            const QDeadlineTimer deadline(60000);
            while (!release && !deadline.hasExpired()) std::this_thread::yield();
            return std::optional<QString>("slow-id");
        });
    });
    // Made while "Slow" is still being made.
    EXPECT_EQ(gate.identifier("Quick", [](const QString& name) { return std::optional<QString>(name + "-id"); }),
              QString("Quick-id"));
    release = true;
    // Joining comes before the read of slow, which is a plain optional written by the other
    // thread.
    first.join();
    EXPECT_EQ(slow, QString("slow-id"));
}

TEST_F(AlbumGateTest, AFailedMakingRecordsAndALaterCallStartsAfresh) {
    AlbumGate gate;
    int makings = 0;
    EXPECT_EQ(gate.identifier("Mac Screenshots",
                              [&](const QString&) -> std::optional<QString> {
                                  ++makings;
                                  // The exception must stop inside the gate: the caller gets an
                                  // empty optional, and the message turns up in the event read
                                  // below.
                                  throw CoreError("The disk is full.", CoreError::Domain::Photos, 3305);
                              }),
              std::nullopt);
    EXPECT_EQ(gate.identifier("Mac Screenshots",
                              [&](const QString&) {
                                  ++makings;
                                  return std::optional<QString>("id");
                              }),
              QString("id"));
    EXPECT_EQ(makings, 2);
    const auto failed = events("photos-album-failed");
    ASSERT_EQ(failed.size(), 1);
    EXPECT_EQ(failed[0]["name"].toString(), "Mac Screenshots");
    EXPECT_EQ(failed[0]["error"].toString(), "The disk is full.");
}
