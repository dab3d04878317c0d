// The request body, its shortening to the size limit, the answer's members and the report text.
#include "TestEnv.h"

#include "platform/SystemInfo.h"
#include "reports/ReportBuilder.h"

#include <QJsonDocument>
#include <QJsonObject>

using namespace ReportProblem;

namespace {

// The slash in "GNU/Linux" matters too: it lets the body test see escaping in a fact as well as in
// the user's text.
const Facts facts{"com.orvane.vantrel", "1.0.0", "7", "Debian GNU/Linux 12 (bookworm), Linux 6.1.0",
                  "Test Machine"};

// Must match the builder's marker exactly, line break included, as the trim tests compare whole
// strings.
QString marker(qsizetype cut) {
    return QString::fromUtf8("[\u2026 ") + QString::number(cut) +
           QString::fromUtf8(" earlier characters trimmed to fit \u2026]\n");
}

// A text of 'a's that makes the body with `diagnostics` exactly `bytes` long.
QString textFor(qsizetype bytes, const QString& diagnostics) {
    // Measures the body with an empty text, then fills the rest. This works because each 'a' takes
    // one byte in JSON and needs no escape. `bytes` must be at least the base size, and callers
    // must encode with the same name, id and facts or the size will be off.
    const qsizetype base = Builder::encode({}, "Vantrel", "id", diagnostics, facts).size();
    return QString(bytes - base, QLatin1Char('a'));
}

// Gives an empty string when the body is no JSON object or has no such text, so a broken body
// fails the comparison with a marker.
QString diagnosticsOf(const QByteArray& body) {
    return QJsonDocument::fromJson(body).object().value("diagnostics").toString();
}

} // namespace

TEST(ReportBody, NineSortedTextsWithEscapedSlashesAndTrimmedText) {
    const QByteArray body =
        Builder::body("  I/O went wrong \n\n", "Vantrel", "id-1", "a/b \"q\"\nline", facts);
    // Compares raw bytes, since parsing would hide both the escaped slashes and the order of the
    // keys. That order is by character code: "macOS" precedes "machine" because a capital O sorts
    // before a small h.
    EXPECT_EQ(body,
              QByteArray(R"({"appName":"Vantrel","build":"7","bundleId":"com.orvane.vantrel",)"
                         R"("diagnostics":"a\/b \"q\"\nline","installId":"id-1",)"
                         R"("macOS":"Debian GNU\/Linux 12 (bookworm), Linux 6.1.0","machine":"Test Machine",)"
                         R"("text":"I\/O went wrong","version":"1.0.0"})"));
    // Non-ASCII text goes as UTF-8 as it is.
    const QByteArray accented = Builder::body("Café 👍", "Vantrel", "id", "", facts);
    EXPECT_TRUE(accented.contains(QString("\"text\":\"Café 👍\"").toUtf8()));
}

struct TrimCase {
    const char* what;
    qsizetype diagnosticsLength; // ASCII 'd's
    qsizetype bodyBytes;         // the body's size with the whole diagnostics
    qsizetype expectedCut;       // -1: sent as is; 0: diagnostics emptied
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// TrimCase. A failing row is then named by its description.
void PrintTo(const TrimCase& c, std::ostream* os) {
    *os << c.what;
}

class ReportTrim : public ::testing::TestWithParam<TrimCase> {};

TEST_P(ReportTrim, ShortensTheDiagnosticsFromTheFront) {
    const TrimCase& c = GetParam();
    QString d;
    // Running digits show which end was cut: after dropping 1,025 from the front the rest starts
    // with 5, while a cut at the back would leave it starting with 0.
    for (qsizetype i = 0; i < c.diagnosticsLength; ++i)
        d.append(QLatin1Char(char('0' + i % 10)));
    const QString text = textFor(c.bodyBytes, d);
    // Confirms the row's premise first; a body of another size would make the expected cut
    // meaningless.
    ASSERT_EQ(Builder::encode(text, "Vantrel", "id", d, facts).size(), c.bodyBytes);

    const QByteArray body = Builder::body(text, "Vantrel", "id", d, facts);
    if (c.expectedCut < 0) {
        EXPECT_EQ(body, Builder::encode(text, "Vantrel", "id", d, facts));
    } else if (c.expectedCut == 0) {
        EXPECT_EQ(body, Builder::encode(text, "Vantrel", "id", "", facts));
    } else {
        EXPECT_EQ(diagnosticsOf(body), marker(c.expectedCut) + d.mid(c.expectedCut));
        // The marker adds bytes back, so the cut must leave room for it. In the second row it
        // takes 50 bytes (45 characters, two of them three bytes long, and an escaped line break):
        // 256,001 - 1,025 + 50 = 255,026.
        EXPECT_LE(body.size(), Builder::bodyLimit);
    }
}

// For 256,001 bytes the excess is 1, so 1 + 1,024 = 1,025 beats a tenth of 5,000. With 20,000
// characters the tenth, 2,000, wins; at 260,000 bytes the excess gives 4,000 + 1,024 = 5,024. What
// remains, marker included, must be longer than 64 characters, or the diagnostics are emptied.
INSTANTIATE_TEST_SUITE_P(
    Table, ReportTrim,
    ::testing::Values(TrimCase{"256,000 bytes go as they are", 5000, 256'000, -1},
                      TrimCase{"one byte over cuts the larger of a tenth and the excess plus 1,024", 5000,
                               256'001, 1025},
                      TrimCase{"a tenth when that is larger", 20'000, 256'001, 2000},
                      TrimCase{"the excess when that is larger", 20'000, 260'000, 260'000 - 254'976},
                      TrimCase{"marker and 20 characters (65) are kept", 1045, 256'001, 1025},
                      TrimCase{"marker and 19 characters (64) empty the diagnostics", 1044, 256'001, 0},
                      TrimCase{"everything cut empties the diagnostics", 800, 256'001, 0},
                      TrimCase{"still too large without diagnostics: sent unshortened", 5000, 400'000, 0}));

TEST(ReportTrim, TheMarkerIsFortyFiveCharacters) {
    EXPECT_EQ(Builder::characterCount(marker(1025)), 45);
}

TEST(ReportTrim, NoDiagnosticsAndTooLargeGoesAsItIs) {
    // With no diagnostics there is nothing to shorten. The user's text is left whole even though
    // the body stays above the limit.
    const QString text = textFor(300'000, "");
    EXPECT_EQ(Builder::body(text, "Vantrel", "id", "", facts).size(), 300'000);
}

// Each of these is one user-perceived character made of several code points: a family joined with
// zero-width joiners, a thumb with a skin tone, a flag of two regional indicators and an e with a
// combining accent.
TEST(ReportTrim, NeverSplitsACharacter) {
    const QStringList clusters = {QString::fromUtf8("👨‍👩‍👧‍👦"),
                                  QString::fromUtf8("👍🏽"), QString::fromUtf8("🇩🇪"),
                                  QString::fromUtf8("e\u0301")};
    QString d;
    for (int i = 0; i < 4000; ++i)
        d += clusters.at(i % 4);
    // Guards the premise that neighbours do not merge and that clusters are counted: the same text
    // holds 21,000 UTF-16 units.
    ASSERT_EQ(Builder::characterCount(d), 4000);

    const QString text = textFor(256'001, d);
    const QString sent = diagnosticsOf(Builder::body(text, "Vantrel", "id", d, facts));
    // A tenth of 4,000 characters is less than 1,025.
    ASSERT_TRUE(sent.startsWith(marker(1025)));
    QString expected;
    // Starts inside the pattern, as 1,025 % 4 is 1: the first character kept is the thumb, whose
    // skin tone must stay attached.
    for (int i = 1025; i < 4000; ++i)
        expected += clusters.at(i % 4);
    EXPECT_TRUE(sent.mid(marker(1025).size()) == expected);
}

TEST(ReportTrim, CharactersAreCountedAndDroppedWhole) {
    const QString flagAndFamily = QString::fromUtf8("🇩🇪👨‍👩‍👧x");
    EXPECT_EQ(Builder::characterCount(flagAndFamily), 3);
    EXPECT_EQ(Builder::dropCharacters(flagAndFamily, 1), QString::fromUtf8("👨‍👩‍👧x"));
    EXPECT_EQ(Builder::dropCharacters(flagAndFamily, 2), "x");
    // Dropping more characters than there are gives an empty text.
    EXPECT_EQ(Builder::dropCharacters(flagAndFamily, 9), "");
    EXPECT_EQ(Builder::characterCount(""), 0);
}

struct AnswerCase {
    const char* answer;
    std::optional<QString> id;
    std::optional<QString> error;
};

TEST(ReportAnswer, TextMembersOnly) {
    // A member counts only when the answer is an object and the value is a string. Numbers, nested
    // objects, arrays, HTML and an empty answer all give nullopt, not an empty string or an error.
    const QList<AnswerCase> cases = {
        {R"({"id":"R-2026-0131"})", "R-2026-0131", std::nullopt},
        {R"({"id":42})", std::nullopt, std::nullopt},
        {R"({"error":"quota exceeded"})", std::nullopt, "quota exceeded"},
        {R"({"error":{"text":"x"}})", std::nullopt, std::nullopt},
        {R"(["id","x"])", std::nullopt, std::nullopt},
        {"<html><body>Not Found</body></html>", std::nullopt, std::nullopt},
        {"", std::nullopt, std::nullopt},
    };
    for (const AnswerCase& c : cases) {
        EXPECT_EQ(Builder::reportID(c.answer), c.id) << c.answer;
        EXPECT_EQ(Builder::member(c.answer, "error"), c.error) << c.answer;
    }
}

TEST(ReportText, LabelsLineUpAndTheDiagnosticsFollowWhole) {
    const QString text = Builder::reportText("\n  The card never appeared.  \n", "Vantrel", "0b0e-id",
                                             "line one\nline two\n", facts);
    // Values start at the eleventh column, after the longest label, "Computer", and two blanks.
    // The user's text loses its outer white space, while the diagnostics keep their final line
    // break.
    EXPECT_EQ(text, "Vantrel problem report\n"
                    "Version   1.0.0 (7)\n"
                    "System    Debian GNU/Linux 12 (bookworm), Linux 6.1.0\n"
                    "Computer  Test Machine\n"
                    "Install   0b0e-id\n"
                    "\n"
                    "What happened:\n"
                    "The card never appeared.\n"
                    "\n"
                    "===== diagnostics =====\n"
                    "line one\nline two\n");
    EXPECT_TRUE(Builder::reportText("  ", "Vantrel", "id", "", facts).contains("What happened:\n\n\n====="));
}

// A computer whose firmware names no model: the file says so plainly ("Computer  a computer" read as a
// stutter), while the request keeps the value its peer knows.
TEST(ReportText, AComputerWithoutAModelNameSaysSo) {
    Facts unnamed = facts;
    // A root folder that does not exist offers no model to read, which brings out the fallback
    // value on every computer.
    unnamed.machine = SystemInfo::model(QStringLiteral("/nonexistent-root"));
    ASSERT_EQ(unnamed.machine, SystemInfo::unknownModel);
    const QString text = Builder::reportText("It broke.", "Vantrel", "id", "", unnamed);
    EXPECT_TRUE(text.contains("\nComputer  model not known\n")) << text.toStdString();
    EXPECT_FALSE(text.contains("a computer"));
    const QJsonObject body =
        QJsonDocument::fromJson(Builder::body("It broke.", "Vantrel", "id", "", unnamed)).object();
    EXPECT_EQ(body.value("machine").toString(), SystemInfo::unknownModel);
}
