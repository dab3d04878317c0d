/*
 * Runs sample texts through three functions of ReportRedaction and compares the results with texts
 * written out by hand. redact() replaces identifying values by marks such as [redacted], [url] or
 * ~, redactedTail() does the same for the last lines of a log, and withoutPaths() replaces paths
 * and picture or report names. Tables of cases fix the exact output, texts of several megabytes
 * bound the cost, and a chain of plain regular expressions serves as a second opinion on random
 * texts. The expected results depend on the order of the replacements, so changing that order can
 * change them.
 */
#include "TestEnv.h"

#include "records/ReportRedaction.h"

#include <QDir>

namespace {

// One row of the table: what names the case in test output, line goes into redact(), and expected
// is the whole result, so text that must stay is checked as strictly as text that must go.
struct RedactCase {
    const char* what;
    const char* line;
    const char* expected;
};

// googletest finds this by the argument's type and prints the case's name instead of the raw bytes
// of the struct.
void PrintTo(const RedactCase& c, std::ostream* os) { *os << c.what; }

class Redact : public ::testing::TestWithParam<RedactCase> {};

} // namespace

TEST_P(Redact, RemovesWhatIdentifiesTheUser) {
    EXPECT_EQ(ReportRedaction::redact(QString::fromUtf8(GetParam().line)), QString::fromUtf8(GetParam().expected));
}

INSTANTIATE_TEST_SUITE_P(Lines, Redact, ::testing::Values(
    RedactCase {"escaped quotes in a value", R"({"detail":"say \"hi\" to me","event":"x"})",
                R"({"detail":"[redacted]","event":"x"})"},
    RedactCase {"escaped backslash ends a value", R"({"detail":"C:\\","ok":"1"})", R"({"detail":"[redacted]","ok":"1"})"},
    RedactCase {"key that only ends with a listed key", R"({"filename":"a.png","name":"b"})",
                R"({"filename":"a.png","name":"[redacted]"})"},
    RedactCase {"all nine keys",
                R"({"name":"1","detail":"2","path":"3","to":"4","moved-to":"5","key":"6","url":"7","location":"8","file":"9"})",
                R"({"name":"[redacted]","detail":"[redacted]","path":"[redacted]","to":"[redacted]","moved-to":"[redacted]","key":"[redacted]","url":"[redacted]","location":"[redacted]","file":"[redacted]"})"},
    RedactCase {"values that are not strings, or written with blanks", R"({"name":5,"path": "x","to":null})",
                R"({"name":5,"path": "x","to":null})"},
    RedactCase {"web address and /Users/ path in another field",
                R"({"error":"could not reach https://bucket.example.com/x?y=1 for \/Users\/alice\/Pictures\/a.png"})",
                R"({"error":"could not reach [url] for ~/Pictures/a.png"})"},
    RedactCase {"a Linux home folder of any user", R"({"error":"no room in /home/bob/Pictures/x.png"})",
                R"({"error":"no room in ~/Pictures/x.png"})"},
    RedactCase {"plain http address", "see http://a.example/b\"", "see [url]\""},
    RedactCase {"e-mail address", "mail bob.smith+x@mail.example.co.uk now", "mail [email] now"},
    RedactCase {"e-mail addresses side by side", "a@b.cc-x@e.com", "[email][email]"},
    RedactCase {"not an e-mail address", "user@localhost and @x.com", "user@localhost and @x.com"},
    RedactCase {"screenshot name", R"({"error":"Screenshot 2025-01-31 at 9.41.07 PM.png is gone"})",
                R"({"error":"[shot] is gone"})"},
    RedactCase {"screenshot name with copy number", "Screenshot 2025-01-31 at 9.41.07 PM (2).png",
                "[shot]"},
    RedactCase {"screen recording name", "Screen Recording 2025-01-31 at 10.02.59AM.mov", "[shot]"},
    RedactCase {"other names stay", "Screenshot from 2025-01-31 21-41-07.png", "Screenshot from 2025-01-31 21-41-07.png"},
    RedactCase {"keys are redacted one after the other", R"("path":"x\"name":"y")",
                R"("path":"[redacted]":"[redacted]")"},
    RedactCase {"an unterminated value is left", R"({"path":"abc)", R"({"path":"abc)"},
    RedactCase {"a value broken by an escaped line feed is left",
                "\"name\":\"a\\\nb\" \"name\":\"c\"", "\"name\":\"a\\\nb\" \"name\":\"[redacted]\""}));

TEST(ReportRedaction, CurrentHomeFolderBecomesTilde) {
    const QString home = QDir::homePath();
    // Under /home/ or /Users/ the general pattern for home folders would give the same tilde, and
    // the test would pass without the current home folder being looked up.
    ASSERT_FALSE(home.startsWith("/home/") || home.startsWith("/Users/"));   // the test main's private home
    EXPECT_EQ(ReportRedaction::redact("{\"error\":\"" + home + "/Pictures/x.png and " + home + "\"}"),
              "{\"error\":\"~/Pictures/x.png and ~\"}");
    // JSON may write a slash as \/, so the home folder has to be recognised in that form too.
    QString escaped = home;
    escaped.replace("/", "\\/");
    EXPECT_EQ(ReportRedaction::redact("{\"error\":\"" + escaped + "\\/a\"}"), "{\"error\":\"~/a\"}");
}

TEST(ReportRedaction, TailKeepsTheLastNonEmptyLines) {
    const QString log = "{\"name\":\"a\"}\n\n{\"n\":\"b\"}\n\n\n{\"n\":\"c\"}\n";
    // Blank lines do not count towards the limit: the last two lines with text are b and c, though
    // three line feeds stand between them. The key n is not a listed one, so their values stay.
    EXPECT_EQ(ReportRedaction::redactedTail(log, 2), "{\"n\":\"b\"}\n{\"n\":\"c\"}");
    // A limit above the number of lines gives them all, joined by single line feeds and with none
    // at the end.
    EXPECT_EQ(ReportRedaction::redactedTail(log, 400), "{\"name\":\"[redacted]\"}\n{\"n\":\"b\"}\n{\"n\":\"c\"}");
    EXPECT_EQ(ReportRedaction::redactedTail(log, 0), "");
    EXPECT_EQ(ReportRedaction::redactedTail(log, -3), "");
    EXPECT_EQ(ReportRedaction::redactedTail("", 5), "");
    EXPECT_EQ(ReportRedaction::redactedTail("\n\n", 5), "");
    EXPECT_FALSE(ReportRedaction::redactedTail(log, 400).contains("\n\n"));
}

// Lines of several megabytes, ordinary and hostile, are redacted whole and in linear time: a
// quadratic pattern would take hours here, and one that gives up would leave values in the clear.
TEST(ReportRedaction, MultiMegabyteLines) {
    const int n = 1 << 20;
    // Each repeat is an escaped backslash followed by an escaped quote, so no quote inside ends
    // the value and the match must run through to the last one.
    const QString escapes = QString("\\\\\\\"").repeated(n);   // \\\" repeated: 4 MB of escapes
    EXPECT_EQ(ReportRedaction::redact("{\"detail\":\"" + escapes + "\",\"e\":\"x\"}"),
              "{\"detail\":\"[redacted]\",\"e\":\"x\"}");
    const QString letters = QString("a").repeated(4 * n);
    // Comparing inside EXPECT_TRUE keeps a failure from printing megabytes of text.
    EXPECT_TRUE(ReportRedaction::redact(letters) == letters);
    EXPECT_EQ(ReportRedaction::redact(letters + "@example.com"), "[email]");
    // Without a dot after any @ there is no address, so the length stays 4 * n.
    EXPECT_EQ(ReportRedaction::redact(QString("x@").repeated(2 * n)).size(), 4 * n);
    EXPECT_TRUE(ReportRedaction::redact(QString("a@b.").repeated(n) + "cc").endsWith("a@b.a@[email]"));
    // The quote that opens the second repeat closes the empty value of the first, so the rest of
    // the second repeat, name":", is left standing as plain text.
    EXPECT_TRUE(ReportRedaction::redact(QString("\"name\":\"").repeated(n)).startsWith("\"name\":\"[redacted]\"name\":\""));
    // A value that never ends is left as it is.
    const QString open = "\"name\":\"" + QString("x\\\\").repeated(2 * n);
    EXPECT_TRUE(ReportRedaction::redact(open) == open);
    EXPECT_TRUE(ReportRedaction::redact(QString("https://x ").repeated(n)) == QString("[url] ").repeated(n));
    // A home folder needs a name after /Users/, but here another slash follows, so nothing
    // matches.
    EXPECT_EQ(ReportRedaction::redact(QString("/Users/").repeated(n)).size(), 7 * n);
    EXPECT_TRUE(ReportRedaction::redact(QString("\\/").repeated(2 * n)) == QString("/").repeated(2 * n));
    // The opening "Screenshot 2025-01-31 at " is 25 characters long and each "9." adds two. With
    // no AM or PM after the digits nothing is replaced.
    EXPECT_EQ(ReportRedaction::redact(QString("Screenshot 2025-01-31 at ").repeated(n / 4) + QString("9.").repeated(n)).size(),
              25 * (n / 4) + 2 * n);
    const QString lines = QString("{\"path\":\"/home/alice/x\",\"error\":\"bob@example.com\"}\n").repeated(n / 16);
    const QStringList tail = ReportRedaction::redactedTail(lines, 400).split('\n');
    ASSERT_EQ(tail.size(), 400);
    EXPECT_EQ(tail.last(), "{\"path\":\"[redacted]\",\"error\":\"[email]\"}");
}

// The redaction, written out directly as the chain of expressions it stands for, on short texts made
// of the fragments that matter; the real one must agree with it on every text.
TEST(ReportRedaction, AgreesWithThePlainExpressions) {
    static const QList<std::pair<QRegularExpression, QString>> members = [] {
        QList<std::pair<QRegularExpression, QString>> list;
        for (const char* key : {"name", "detail", "path", "to", "moved-to", "key", "url", "location", "file"}) {
            // The opening quote belongs to the pattern, so "filename" is not taken for "name".
            const QString quoted = QString("\"") + key;
            list.append({QRegularExpression(QRegularExpression::escape(quoted) + R"(":"(?:[^"\\]|\\.)*")"),
                         quoted + "\":\"[redacted]\""});
        }
        return list;
    }();
    static const QRegularExpression web(R"(https?://[^"\s]+)");
    static const QRegularExpression homes(R"(/(?:Users|home)/[^/"\s]+)");
    static const QRegularExpression email(R"([A-Za-z0-9._%+-]+@[A-Za-z0-9.-]+\.[A-Za-z]{2,})");
    static const QRegularExpression shot(
        R"(Screen(?:shot| Recording) [0-9]{4}-[0-9]{2}-[0-9]{2} at [0-9.]+ ?[AP]M(?: \([0-9]+\))?\.[A-Za-z0-9]+)");
    const auto reference = [](QString text) {
        text.replace("\\/", "/");
        for (const auto& [pattern, replacement] : members) text.replace(pattern, replacement);
        text.replace(web, "[url]");
        text.replace(QDir::homePath(), "~");
        text.replace(homes, "~");
        text.replace(email, "[email]");
        text.replace(shot, "[shot]");
        return text;
    };
    // Besides whole values there are halves, such as an unclosed "file, a lone backslash and a
    // line feed, so that joined fragments also form near misses.
    const QStringList fragments = {"a", "b", "7", "@", ".", "-", "\"", "\\", ":", " ", "\n", "/", "\"name\":\"",
                                "\"to\":\"", "\"file", "name", "https://", "/Users/", "/home/", "co", "x@y.io",
                                "Screenshot 2025-01-31 at 9.41.07 PM.png", "\\/"};
    // A fixed seed gives the same texts on every run, so a failure can be repeated.
    quint32 seed = 12345;
    // The product wraps modulo 2^32, which is well defined for unsigned numbers. The shift drops
    // the low bits, which repeat after short periods in such a generator.
    const auto next = [&seed] { seed = seed * 1664525u + 1013904223u; return seed >> 8; };
    for (int round = 0; round < 20000; ++round) {
        QString text;
        const int count = 1 + int(next() % 12);
        for (int i = 0; i < count; ++i) text += fragments.at(int(next() % fragments.size()));
        ASSERT_EQ(ReportRedaction::redact(text), reference(text)) << "for " << text.toStdString();
    }
}

struct PathCase {
    const char* what;
    const char* text;
    const char* expected;
};

void PrintTo(const PathCase& c, std::ostream* os) { *os << c.what; }

class WithoutPaths : public ::testing::TestWithParam<PathCase> {};

TEST_P(WithoutPaths, DropsPathsAndFileNamesWhereverTheyStand) {
    EXPECT_EQ(ReportRedaction::withoutPaths(QString::fromUtf8(GetParam().text)), QString::fromUtf8(GetParam().expected));
}

// The rows show where a path ends. In "/mnt/My Shots/Day 1/a.png, then" the blanks belong to it,
// because the word after each one runs on to a slash. In "~/c/d to /e" a blank stands between "to"
// and the slash, so two paths result. Marks left by redact() pass through unchanged.
INSTANTIATE_TEST_SUITE_P(Texts, WithoutPaths, ::testing::Values(
    PathCase{"a path outside any home", R"({"error":"no room on /mnt/data/shots"})", R"({"error":"no room on [path]"})"},
    PathCase{"a path under the home sign", "kept in ~/Pictures/Vantrel/Inbox now", "kept in [path] now"},
    PathCase{"a path with blanks in its names", "into /mnt/My Shots/Day 1/a.png, then", "into [path], then"},
    PathCase{"paths side by side", "from /a/b ~/c/d to /e", "from [path] [path] to [path]"},
    PathCase{"a path in brackets, before a full stop", "The folder is not on this computer (/media/usb/x).",
             "The folder is not on this computer ([path])."},
    PathCase{"a path after an equals sign", "location=/var/tmp/x", "location=[path]"},
    PathCase{"a report file name", "report not sent (Orvane answered 500.); saved Vantrel-report-2026-01-31-0942-2.txt",
             "report not sent (Orvane answered 500.); saved [file]"},
    PathCase{"picture and recording names, any case", "cat.PNG and clip.mov.", "[file] and [file]."},
    PathCase{"slashes inside words stay", "on/off and and/or 1/2", "on/off and and/or 1/2"},
    PathCase{"a lone slash or home sign stays", "a / b ~ c", "a / b ~ c"},
    PathCase{"numbers and other names stay", "v1.0.0 took 1.5s with settings.json", "v1.0.0 took 1.5s with settings.json"},
    PathCase{"the redaction marks stay", R"({"name":"[redacted]","url":"[url]"})", R"({"name":"[redacted]","url":"[url]"})"}));

// Linear in the length, also for texts made only of what starts a path or a name.
TEST(ReportRedaction, WithoutPathsOnMultiMegabyteTexts) {
    const int n = 1 << 20;
    EXPECT_EQ(ReportRedaction::withoutPaths(QString(" /a").repeated(n)), QString(" [path]").repeated(n));
    // Each blank is followed by b/, so the whole text is one path and gives one mark.
    EXPECT_EQ(ReportRedaction::withoutPaths("/" + QString("a b/").repeated(n)), "[path]");
    EXPECT_EQ(ReportRedaction::withoutPaths(QString("x.png ").repeated(n)), QString("[file] ").repeated(n));
    const QString dots = QString(".").repeated(4 * n);
    EXPECT_TRUE(ReportRedaction::withoutPaths(dots) == dots);
}
