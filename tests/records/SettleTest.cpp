/*
 * Checks which file names count as candidates or movies, the fixed waiting figures, and the
 * verdict drawn from a list of observed sizes. A size list runs from oldest to newest, and an
 * empty optional in it stands for an observation without a size.
 */
#include "records/Settle.h"

#include <gtest/gtest.h>

using Settle::Verdict;

namespace {
constexpr std::nullopt_t none = std::nullopt;
}

TEST(Settle, CandidateNames) {
    // The last extension decides, in either case: "Shot.tmp.PNG" passes and "Screenshot.png.tmp"
    // does not. A leading dot refuses even a picture.
    const struct {
        const char* name;
        bool candidate;
    } cases[] = {
        {".Screenshot.png", false}, {"Screenshot.png.tmp", false},
        {"clip.mov.part", false},   {"Screenshot.PNG", true},
        {"a.heic", true},           {"b.Tif", true},
        {"clip.m4v", true},         {"x.pdf", true},
        {"archive.zip", false},     {"no-dot", false},
        {"notes.txt", false},       {"Shot.tmp.PNG", true},
        {"trailing.", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Settle::isCandidate(QString::fromUtf8(c.name)), c.candidate) << c.name;
}

TEST(Settle, RecordingNames) {
    // Unlike isCandidate, a leading dot is no bar here, but ".mov" has nothing before its
    // extension and is refused.
    EXPECT_TRUE(Settle::isMovie(".x.mov"));
    EXPECT_TRUE(Settle::isMovie("/home/me/Inbox/Clip.MOV"));
    EXPECT_TRUE(Settle::isMovie("a.mp4"));
    EXPECT_FALSE(Settle::isMovie("picture.png"));
    EXPECT_FALSE(Settle::isMovie("/some.mov/picture"));
    EXPECT_FALSE(Settle::isMovie(".mov"));
}

TEST(Settle, QuietAndPatience) {
    EXPECT_EQ(Settle::quietObservations(true), 10);
    EXPECT_EQ(Settle::quietObservations(false), 2);
    EXPECT_EQ(Settle::patience(true), 96'000);
    EXPECT_EQ(Settle::patience(false), 40);
    EXPECT_EQ(Settle::stepMilliseconds, 150);
}

TEST(Settle, Verdicts) {
    // Ready needs the last `quiet` sizes to be present, equal and above zero. Earlier ones do not
    // matter: 8 followed by ten 9s is ready at 10. A missing size at the end means gone once a
    // size was seen.
    const struct {
        Settle::History sizes;
        int quiet;
        Verdict expected;
    } cases[] = {
        {{}, 2, Verdict::notYet},
        {{none}, 2, Verdict::notYet},
        {{none, none}, 2, Verdict::notYet},
        {{512, none}, 2, Verdict::gone},
        {{none, 512, none}, 2, Verdict::gone},
        {{512}, 2, Verdict::notYet},
        {{512, 512}, 2, Verdict::ready},
        {{480, 512}, 2, Verdict::notYet},
        {{none, 512, 512}, 2, Verdict::ready},
        {{0, 0, 0}, 2, Verdict::notYet},
        {{512, none, 512}, 2, Verdict::notYet},
        {{9, 9, 9, 9, 9, 9, 9, 9, 9}, 10, Verdict::notYet},
        {{9, 9, 9, 9, 9, 9, 9, 9, 9, 9}, 10, Verdict::ready},
        {{8, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9}, 10, Verdict::ready},
    };
    int row = 0;
    for (const auto& c : cases)
        EXPECT_EQ(Settle::verdict(c.sizes, c.quiet), c.expected) << "row " << row++;
}
