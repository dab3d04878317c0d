// The quality check over the generated corpus: the accurate level reads no worse than the fast
// level, and both read the large text exactly.
#include "text/TextReader.h"

#include "TestEnv.h"
#include "TextCorpus.h"

#include <gtest/gtest.h>

// Reads every sample of the corpus at both levels, measures each result's error rate against the
// known text and compares the two means. Samples of 20 pixels and more must also match once both
// sides are squeezed; smaller ones count only through the means.
TEST(TextQuality, AccurateReadsNoWorseThanFastAndBothReadLargeText) {
    double fastErrors = 0, accurateErrors = 0;
    const std::vector<TextCorpus::Sample> corpus = TextCorpus::all();
    for (const TextCorpus::Sample& sample : corpus) {
        const QString fast = TextReader::perform(sample.image, RecognitionLevel::fast).result();
        const QString accurate = TextReader::perform(sample.image, RecognitionLevel::accurate).result();
        const double fastRate = TextCorpus::errorRate(sample.text, fast);
        const double accurateRate = TextCorpus::errorRate(sample.text, accurate);
        fastErrors += fastRate;
        accurateErrors += accurateRate;
        std::printf("%-14s fast %.4f accurate %.4f\n", qPrintable(sample.name), fastRate, accurateRate);
        if (sample.pixelSize >= 20) {
            EXPECT_EQ(TextCorpus::squeezed(fast), TextCorpus::squeezed(sample.text)) << sample.name.toStdString();
            EXPECT_EQ(TextCorpus::squeezed(accurate), TextCorpus::squeezed(sample.text)) << sample.name.toStdString();
        }
    }
    // Each sample weighs the same whatever its length: rates of 0, 0.02 and 0.04 give 0.02. An
    // empty corpus gives 0/0, which is not a number and fails both comparisons below.
    fastErrors /= double(corpus.size());
    accurateErrors /= double(corpus.size());
    std::printf("mean character error rate: fast %.4f, accurate %.4f\n", fastErrors, accurateErrors);
    EXPECT_LE(accurateErrors, fastErrors);
    // An absolute bound as well, since two equally bad levels would pass the comparison alone.
    EXPECT_LT(fastErrors, 0.05);
}
