// Reading order, word counts and the choice of recognition languages.
#include "text/TextReader.h"

#include "TestEnv.h"

#include <gtest/gtest.h>

using TextReader::Line;

namespace {

struct AssemblyCase {
    const char* name;
    QList<Line> lines;
    QString text;
};

} // namespace

TEST(TextAssembly, OrdersRowsTopDownAndPiecesLeftToRight) {
    const std::vector<AssemblyCase> cases{
        {"nothing", {}, ""},
        {"one piece, trimmed", {{0.5, 0.1, 0.05, "  Hello \n"}}, "Hello"},
        {"higher first", {{0.2, 0.1, 0.05, "below"}, {0.8, 0.1, 0.05, "above"}}, "above\nbelow"},
        // Middles 0.02 apart, half the smaller height is 0.025: one row, left piece first.
        {"same row", {{0.50, 0.6, 0.05, "right"}, {0.52, 0.1, 0.06, "left"}}, "left  right"},
        // Middles 0.04 apart, more than half of the smaller height (0.025): two rows.
        {"two rows", {{0.50, 0.1, 0.05, "lower"}, {0.54, 0.6, 0.06, "upper"}}, "upper\nlower"},
        // The third piece is within half a height of the second but not of the row's first.
        {"first piece is the reference",
         {{0.50, 0.1, 0.04, "a"}, {0.485, 0.3, 0.04, "b"}, {0.47, 0.5, 0.04, "c"}},
         "a  b\nc"},
        // Equal y: smaller x first; equal pieces keep the service's order.
        {"ties", {{0.5, 0.4, 0.05, "second"}, {0.5, 0.1, 0.05, "first"}, {0.5, 0.4, 0.05, "third"}},
         "first  second  third"},
        {"blank rows trimmed", {{0.9, 0.1, 0.05, " "}, {0.5, 0.1, 0.05, "text"}, {0.1, 0.1, 0.05, ""}}, "text"},
    };
    for (const AssemblyCase& c : cases) EXPECT_EQ(TextReader::assemble(c.lines), c.text) << c.name;
}

TEST(TextAssembly, ResultsBecomeLinesFromTheirBoxes) {
    // Boxes are normalised with the origin at the lower left: y is the bottom edge.
    std::vector<TextObservation> results{
        {QRectF(0.6, 0.70, 0.3, 0.10), QString("Right")},
        {QRectF(0.1, 0.71, 0.3, 0.10), QString("Left")},
        {QRectF(0.1, 0.20, 0.3, 0.10), std::nullopt},   // no candidate: skipped
        {QRectF(0.1, 0.10, 0.3, 0.05), QString("Bottom")},
    };
    EXPECT_EQ(TextReader::text(results), "Left  Right\nBottom");
}

TEST(TextAssembly, CountsWords) {
    const std::vector<std::pair<QString, QString>> cases{
        {"", "0 words"},
        {" \n\t ", "0 words"},
        {"Hello", "1 word"},
        {"  Hello\n", "1 word"},
        {"two  words", "2 words"},
        {"a\nb\tc d\u00a0e", "5 words"},   // a no-break space separates too
        {"one-piece, two. three", "3 words"},
    };
    for (const auto& [text, words] : cases) EXPECT_EQ(TextReader::count(text), words) << text.toStdString();
}

TEST(TextLanguages, MapsPreferredTagsOntoSupportedOnes) {
    struct Case {
        const char* name;
        QStringList preferred, supported, result;
    };
    const std::vector<Case> cases{
        {"exact match", {"fr-FR"}, {"en-US", "fr-FR"}, {"fr-FR"}},
        {"same language, duplicate dropped", {"en-GB", "en-US"}, {"en-US", "fr-FR"}, {"en-US"}},
        {"script picks its own", {"zh-Hant-TW"}, {"zh-Hans", "zh-Hant"}, {"zh-Hant"}},
        {"script falls back to a scriptless tag", {"zh-Hant-TW"}, {"zh-Hans", "zh-CN"}, {"zh-CN"}},
        {"script with no fitting tag", {"zh-Hant-TW"}, {"zh-Hans", "en-US"}, {"en-US"}},
        {"first candidate without script", {"de"}, {"de-DE", "de-AT"}, {"de-DE"}},
        {"case matters", {"EN-us", "fr-FR"}, {"en-US", "fr-FR"}, {"fr-FR"}},
        {"nothing maps", {"xx-YY", "-", ""}, {"en-US", "fr-FR"}, {"en-US"}},
        {"no preferences", {}, {"fr-FR"}, {"en-US"}},
        {"at most three", {"fr-FR", "de-DE", "it-IT", "es-ES"}, {"es-ES", "it-IT", "de-DE", "fr-FR"},
         {"fr-FR", "de-DE", "it-IT"}},
        {"empty pieces ignored", {"fr--CA"}, {"fr-FR"}, {"fr-FR"}},
    };
    for (const Case& c : cases) EXPECT_EQ(TextReader::languages(c.preferred, c.supported), c.result) << c.name;
}
