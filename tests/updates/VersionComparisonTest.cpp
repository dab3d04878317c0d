// The standard version comparison, as a table of pairs and their order.
#include "updates/VersionComparison.h"

#include "TestEnv.h"

namespace {

using Order = VersionComparison::Order;

struct Case {
    const char* first;
    const char* second;
    Order order;
};

const Case cases[] = {
    {"1.0", "1.0", Order::same},
    {"1.0", "1.1", Order::ascending},
    {"1.1", "1.0", Order::descending},
    {"1.9", "1.10", Order::ascending}, // numbers by value, not by text
    {"1.10", "1.9", Order::descending},
    {"1.0", "1.0.0", Order::same}, // trailing zeros change nothing
    {"1.0.0.0", "1", Order::same},
    {"1.0", "1.0.1", Order::ascending},
    {"1.0.1", "1.0", Order::descending},
    {"1.0b1", "1.0", Order::ascending}, // a pre-release comes before its release
    {"1.0", "1.0b1", Order::descending},
    {"1.0b1", "1.0b2", Order::ascending},
    {"1.0a9", "1.0b1", Order::ascending},
    {"1.0b9", "1.0rc1", Order::ascending},
    {"1.0b1", "1.0.1", Order::ascending}, // a number beats a word at the same place
    {"1.0-beta", "1.0", Order::ascending},
    {"2.0 (140)", "2.0 (141)", Order::ascending},
    {"007", "7", Order::same},                                           // leading zeros ignored
    {"99999999999999999999", "100000000000000000000", Order::ascending}, // any length
    {"", "0", Order::same},
    {"", "1", Order::ascending},
    {"0", "1", Order::ascending},
    {"142", "141", Order::descending},
    {"1.0B1", "1.0b1", Order::ascending},       // case decides last
    {"1.0Beta", "1.0alpha", Order::descending}, // case ignored first
};

class VersionComparisonTable : public ::testing::TestWithParam<Case> {};

TEST_P(VersionComparisonTable, Compares) {
    const Case& c = GetParam();
    EXPECT_EQ(VersionComparison::compare(c.first, c.second), c.order) << c.first << " vs " << c.second;
    // The mirror pair gives the mirror order.
    const Order mirror = c.order == Order::ascending    ? Order::descending
                         : c.order == Order::descending ? Order::ascending
                                                        : Order::same;
    EXPECT_EQ(VersionComparison::compare(c.second, c.first), mirror) << c.second << " vs " << c.first;
}

INSTANTIATE_TEST_SUITE_P(Pairs, VersionComparisonTable, ::testing::ValuesIn(cases));

TEST(VersionComparison, NewerMeansTheCandidateComesAfter) {
    EXPECT_TRUE(VersionComparison::isNewer("1.1", "1.0"));
    EXPECT_FALSE(VersionComparison::isNewer("1.0", "1.0"));
    EXPECT_FALSE(VersionComparison::isNewer("1.0b1", "1.0"));
}

} // namespace
