// What the process gives back after work: once, when it has been quiet for a while after the last
// piece of work ended.
#include "VirtualTime.h"

#include "platform/ResidentMemory.h"

#include <gtest/gtest.h>

#include <malloc.h>

namespace {

TEST(ResidentMemoryTest, FreedMemoryGoesBackOnceTheWorkHasBeenOverForAWhile) {
    VirtualTime time;
    int trims = 0;
    ResidentMemory memory(time, [&] { ++trims; });
    memory.workEnded();
    time.advance(ResidentMemory::quietMs - 1);
    // More work ended meanwhile: the quiet period starts again.
    memory.workEnded();
    time.advance(ResidentMemory::quietMs - 1);
    EXPECT_EQ(trims, 0);
    time.advance(1);
    EXPECT_EQ(trims, 1);
    time.advance(10 * ResidentMemory::quietMs);
    EXPECT_EQ(trims, 1);
    memory.workEnded();
    time.advance(ResidentMemory::quietMs);
    EXPECT_EQ(trims, 2);
}

TEST(ResidentMemoryTest, AMemoryMadeAndGoneLeavesNoTrimBehind) {
    VirtualTime time;
    int trims = 0;
    {
        ResidentMemory memory(time, [&] { ++trims; });
        memory.workEnded();
    }
    time.advance(ResidentMemory::quietMs);
    EXPECT_EQ(trims, 0);
}

// A large block goes back to the system when it is freed, whatever was freed before it.
TEST(ResidentMemoryTest, ALargeBlockIsGivenBackWhenFreed) {
    ResidentMemory::configure();
    const auto mapped = [] { return mallinfo2().hblkhd; };
    // Freeing a large mapped block would raise glibc's own threshold above it if it were not fixed.
    void* first = std::malloc(8 << 20);
    std::free(first);
    const size_t before = mapped();
    void* picture = std::malloc(8 << 20);
    ASSERT_NE(picture, nullptr);
    EXPECT_GE(mapped(), before + (8 << 20));
    std::free(picture);
    EXPECT_EQ(mapped(), before);
}

} // namespace
