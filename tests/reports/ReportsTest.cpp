// The application's report configuration: the install identifier, the diagnostics, the token and
// the configuration's fixed values.
#include "PeakMemory.h"
#include "SparseFile.h"
#include "TestEnv.h"

#include "records/AppSettings.h"
#include "records/Branding.h"
#include "records/Build.h"
#include "records/FlightRecorder.h"
#include "records/Paths.h"
#include "reports/ReportToken.h"
#include "reports/Reports.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <cstdlib>
#include <unistd.h>

namespace {

// The fixture for the tests that touch files or the environment: its base supplies the support()
// and scratch() folders they write into and events(), which reads recorded events back. The tests
// compare what Reports and ReportToken return with the bytes left on disk, so both the answer and
// its side effects are checked.
class ReportsConfig : public TempFolders {};

// Five groups of lower-case hexadecimal digits, 8-4-4-4-12, without the braces that
// QUuid::toString() adds by default. The version and variant digits are not checked.
const QRegularExpression uuid("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$");

// Builds the text a snapshot must open with under default settings; the Defaults line is the one
// part the caller chooses. Version, build and sha come from the same sources as the application,
// so a new release does not break the tests. The marker line at the end lets a test cut the header
// off by its length and look at the event lines alone.
QString header(const QString& defaults) {
    return "Build     v" + Branding::version() + " (" + Branding::build() + ") " + Build::sha() + "\n" +
           "Routing   on, thumbnail hidden, card 6s bottomRight\n" + "Defaults  " + defaults + "\n" +
           "Keep      recent 7d, log 90d, lock on\n" + "\n===== diagnostics.jsonl =====\n";
}

} // namespace

TEST_F(ReportsConfig, InstallIdentifierFromTheFileWithoutBlanks) {
    const QString file = support() + "/install-id";
    ASSERT_TRUE(TestFiles::write(file, "  \n3f2a9c1e-0000-4000-8000-00000000abcd \n\n"));
    EXPECT_EQ(Reports::installID(), "3f2a9c1e-0000-4000-8000-00000000abcd");
    // Reading trims the value that is returned but does not rewrite the file in a tidier form.
    EXPECT_EQ(TestFiles::read(file), "  \n3f2a9c1e-0000-4000-8000-00000000abcd \n\n");
}

TEST_F(ReportsConfig, InstallIdentifierReplacesAnEmptyOrUnreadableFile) {
    const QString file = support() + "/install-id";
    // An empty file, blanks alone, and bytes that are not UTF-8. The last needs its explicit
    // length of 3, since the string constructor would otherwise stop at the zero byte.
    for (const QByteArray& bad : {QByteArray(), QByteArray(" \n\t "), QByteArray("\xff\xfe\x00", 3)}) {
        ASSERT_TRUE(TestFiles::write(file, bad));
        const QString id = Reports::installID();
        EXPECT_TRUE(uuid.match(id).hasMatch()) << id.toStdString();
        // The new identifier replaces the bad bytes exactly, with no line break after it. Each
        // round overwrites the file again, so an identifier remembered from the round before would
        // fail here.
        EXPECT_EQ(TestFiles::read(file), id.toUtf8());
    }
}

TEST_F(ReportsConfig, InstallIdentifierMadeOnceWithItsFolder) {
    // Takes away the folder itself, so the first call has to create it before it can write the
    // file.
    QDir(support()).removeRecursively();
    const QString first = Reports::installID();
    EXPECT_TRUE(uuid.match(first).hasMatch());
    EXPECT_EQ(TestFiles::read(support() + "/install-id"), first.toUtf8());
    EXPECT_EQ(Reports::installID(), first);
}

TEST_F(ReportsConfig, InstallIdentifierWithoutAWritableFolderIsNewEachTime) {
    ASSERT_TRUE(TestFiles::write(scratch() + "/blocker", "a file"));
    // The support folder would have to lie beneath a regular file, which no process can create,
    // whatever its permissions. The call must still return a usable identifier, and since nothing
    // can be stored, two calls differ.
    qputenv("VANTREL_SUPPORT_DIR", (scratch() + "/blocker/support").toUtf8());
    const QString a = Reports::installID();
    const QString b = Reports::installID();
    EXPECT_TRUE(uuid.match(a).hasMatch());
    EXPECT_TRUE(uuid.match(b).hasMatch());
    EXPECT_NE(a, b);
}

// Links in the place of the install identifier and of the event log: what they lead to never goes
// into a report, and they stay as they are.
TEST_F(ReportsConfig, LinksInThePlaceOfItsFilesAreNotFollowed) {
    ASSERT_TRUE(QDir().mkpath(support()));
    const QString outside = scratch() + "/outside";
    ASSERT_TRUE(TestFiles::write(outside, "{\"event\":\"theirs\"}\n"));
    // symlink() fails when the name is already taken or its folder is missing, so the folder is
    // made first and the links are placed before anything asks for an identifier or a log.
    for (const QString& file : {support() + "/install-id", Paths::diagnostics()})
        ASSERT_EQ(::symlink(QFile::encodeName(outside).constData(), QFile::encodeName(file).constData()), 0);
    const QString id = Reports::installID();
    EXPECT_TRUE(uuid.match(id).hasMatch()) << id.toStdString();
    EXPECT_TRUE(QFileInfo(support() + "/install-id").isSymLink());
    // A linked log counts as no log: the result equals that of a missing file.
    EXPECT_EQ(Reports::snapshot(AppSettings()), header("clipboard, photos") + "(none)\n");
    // Also proves that the identifier made above was not written through the link.
    EXPECT_EQ(TestFiles::read(outside), "{\"event\":\"theirs\"}\n");
}

TEST_F(ReportsConfig, SnapshotLinesWithoutAnEventLog) {
    const AppSettings settings;
    EXPECT_EQ(Reports::snapshot(settings), header("clipboard, photos") + "(none)\n");
}

TEST_F(ReportsConfig, SnapshotDefaultsLine) {
    AppSettings none;
    // Goes through the iterator so that the stored destinations change, not copies of them.
    for (auto it = none.destinations.begin(); it != none.destinations.end(); ++it)
        it->onByDefault = false;
    // With nothing on by default the line stays, as its label and two spaces, and Keep follows
    // directly.
    EXPECT_TRUE(Reports::snapshot(none).contains("\nDefaults  \nKeep"));
    AppSettings all;
    // Switched on in a different order from the one expected below, which is alphabetical by name.
    for (const DestinationKind kind :
         {DestinationKind::clipboard, DestinationKind::photos, DestinationKind::folder,
          DestinationKind::dropbox, DestinationKind::icloud, DestinationKind::link})
        all.destinations[kind].onByDefault = true;
    EXPECT_TRUE(
        Reports::snapshot(all).contains("\nDefaults  clipboard, dropbox, folder, icloud, link, photos\n"));

    // Each value set here differs from the one in header(), for example 12 seconds against 6, so a
    // line that ignored the settings would be noticed.
    AppSettings other;
    other.routeMacShortcuts = false;
    other.hideMacThumbnail = false;
    other.cardSeconds = 12;
    other.cardCorner = HUDCorner::topLeft;
    other.keepRecentDays = 30;
    other.keepLogDays = 1000;
    other.logLock.askToUnlock = false;
    const QString text = Reports::snapshot(other);
    EXPECT_TRUE(text.contains("\nRouting   off, thumbnail shown, card 12s topLeft\n"));
    EXPECT_TRUE(text.contains("\nKeep      recent 30d, log 1000d, lock off\n"));
}

// The last 400 non-empty lines, redacted, and without paths or file names anywhere in them; the
// event log itself keeps them.
TEST_F(ReportsConfig, SnapshotTailIsRedactedAndDropsPathsAndFileNames) {
    QByteArray log;
    // Writes 1000 numbered lines and 334 blank ones. With the three events added below there are
    // 1003 non-empty lines; keeping the last 400 drops 603 of them, numbers 0 to 602, so the tail
    // must begin at 603. Counting blank lines towards the 400 would shift that.
    for (int i = 0; i < 1000; ++i) {
        log += "{\"event\":\"line\",\"n\":\"" + QByteArray::number(i) + "\"}\n";
        if (i % 3 == 0) log += "\n";
    }
    // The folder names contain spaces, so a path cut at its first blank would leave "Shots/Day
    // 1/cat.png" in the report.
    log += R"({"error":"could not copy into /mnt/data/My Shots/Day 1/cat.png","event":"delivery"})"
           "\n";
    log +=
        R"({"event":"report","what":"report not sent (Orvane answered 500.); saved Vantrel-report-2026-01-31-0942.txt"})"
        "\n";
    // Here the fields "name" and "to" lose their whole value, whereas in the two events above only
    // the path or file name inside a sentence is replaced.
    log += R"({"event":"shot","name":"Screenshot 2026-01-31 at 9.41.07 PM.png","to":"/srv/shots"})"
           "\n";
    ASSERT_TRUE(TestFiles::write(Paths::diagnostics(), log));

    const QString text = Reports::snapshot(AppSettings());
    ASSERT_TRUE(text.startsWith(header("clipboard, photos")));
    // Dropping the final line break first keeps split() from adding an empty last entry, which
    // would make 401.
    const QStringList tail = text.mid(header("clipboard, photos").size()).chopped(1).split('\n');
    ASSERT_EQ(tail.size(), 400);
    EXPECT_EQ(tail.first(), R"({"event":"line","n":"603"})");
    EXPECT_EQ(tail.at(396), R"({"event":"line","n":"999"})");
    EXPECT_EQ(tail.at(397), R"({"error":"could not copy into [path]","event":"delivery"})");
    EXPECT_EQ(tail.at(398),
              R"({"event":"report","what":"report not sent (Orvane answered 500.); saved [file]"})");
    EXPECT_EQ(tail.at(399), R"({"event":"shot","name":"[redacted]","to":"[redacted]"})");
    EXPECT_TRUE(TestFiles::read(Paths::diagnostics()).contains("/mnt/data/My Shots/Day 1/cat.png"));
}

// An event log of a gibibyte (mostly a hole): the report takes its newest lines from the end of the
// file, whole, without reading the rest.
TEST_F(ReportsConfig, SnapshotOfAnEventLogOfAGibibyteReadsItsEndOnly) {
    QByteArray tail = "{\"event\":\"cut\",\"n\":\"";
    for (int i = 0; i < 500; ++i)
        tail += "{\"event\":\"line\",\"n\":\"" + QByteArray::number(i) + "\"}\n";
    ASSERT_TRUE(QDir().mkpath(support()));
    ASSERT_TRUE(SparseFile::make(Paths::diagnostics(), qint64(1) << 30, tail));

    // The peak only grows, so it is reset first; otherwise a high mark left by an earlier test
    // could hide what this snapshot uses.
    PeakMemory::reset();
    const long before = PeakMemory::peakKiB();
    const QString text = Reports::snapshot(AppSettings());
    const long peak = PeakMemory::peakKiB();
    ASSERT_GT(before, 0);
    // 128 MiB of growth is allowed, an eighth of the file's size, so loading the whole log would
    // fail.
    EXPECT_LT(peak - before, 128 * 1024) << "peak " << peak << " KiB, before " << before << " KiB";

    ASSERT_TRUE(text.startsWith(header("clipboard, photos")));
    const QStringList lines = text.mid(header("clipboard, photos").size()).chopped(1).split('\n');
    ASSERT_EQ(lines.size(), 400);
    EXPECT_EQ(lines.first(), R"({"event":"line","n":"100"})");
    EXPECT_EQ(lines.last(), R"({"event":"line","n":"499"})");
    // The hole reads as zero bytes, and none of them may reach the report.
    EXPECT_FALSE(text.contains(QChar(0)));
}

// A report made while the event log is shorter than the read: the whole file, its first line too.
TEST_F(ReportsConfig, SnapshotOfAShortEventLogKeepsItsFirstLine) {
    ASSERT_TRUE(TestFiles::write(Paths::diagnostics(), "{\"event\":\"first\"}\n{\"event\":\"second\"}\n"));
    EXPECT_EQ(Reports::snapshot(AppSettings()),
              header("clipboard, photos") + "{\"event\":\"first\"}\n{\"event\":\"second\"}\n");
}

TEST_F(ReportsConfig, TheConfigurationsFixedValues) {
    const ReportProblem::Config c = Reports::make();
    EXPECT_EQ(c.appName, "Vantrel");
    EXPECT_EQ(c.endpoint.scheme(), "https");
    EXPECT_EQ(c.endpoint.host(), Branding::reportHost);
    EXPECT_EQ(c.endpoint.path(), "/report");
    // Stops the test here when there is no page, since the next lines dereference the optional.
    ASSERT_TRUE(c.fallbackPage.has_value());
    EXPECT_EQ(c.fallbackPage->scheme(), "https");
    EXPECT_EQ(c.fallbackPage->path(), "/report");
    EXPECT_EQ(c.contentSize, QSize(580, 520));
    EXPECT_EQ(c.supportEmail, Branding::supportEmail);
    EXPECT_EQ(c.example, "EX: I pressed the computer's screenshot keys and the card never appeared.");
    EXPECT_TRUE(c.consent.has_value());
    EXPECT_EQ(c.accent, PaletteTokens::accent);
    EXPECT_EQ(c.onAccent, PaletteTokens::onAccent);

    // The sink writes one "report" event with one field.
    c.record("report copied");
    // The local variable hides the fixture's method of the same name, hence this->.
    const QList<QJsonObject> events = this->events("report");
    ASSERT_EQ(events.size(), 1);
    EXPECT_EQ(events.first().value("what").toString(), "report copied");
    // QJsonObject gives its keys in sorted order. The time and the event name accompany the one
    // field.
    EXPECT_EQ(events.first().keys(), (QStringList{"at", "event", "what"}));
    // The identifier and the diagnostics are the application's.
    EXPECT_EQ(c.installID(), Reports::installID());
}

// The accepted shape is three letters or digits, 11 lower-case letters and 24 lower-case
// hexadecimal digits, joined by underscores. "ts_abcdefghijkl_…" has the right total of 40
// characters but groups of 2 and 12, so a check of length alone would pass it. The case ending in
// a line break matters because $ in a regular expression also matches just before a final one.
TEST(ReportToken, Shape) {
    const QList<std::pair<QString, bool>> cases = {
        {"tst_abcdefghijk_0123456789abcdef01234567", true},
        {"A1b_zzzzzzzzzzz_ffffffffffffffffffffffff", true},
        {"tst_abcdefghijk_0123456789abcdef0123456", false},  // 23 hexadecimal digits
        {"tst_abcdefghijk_0123456789ABCDEF01234567", false}, // upper-case digits
        {"tst_abcdefghiJk_0123456789abcdef01234567", false},
        {"ts_abcdefghijkl_0123456789abcdef01234567", false},
        {"tst-abcdefghijk-0123456789abcdef01234567", false},
        {"tst_abcdefghijk_0123456789abcdef01234567\n", false},
        {"", false},
    };
    for (const auto& [token, ok] : cases)
        EXPECT_EQ(ReportToken::isWellFormed(token), ok) << token.toStdString();
}

TEST_F(ReportsConfig, TokenFromTheEnvironmentElseTheFile) {
    const QString fromFile = "fil_abcdefghijk_0123456789abcdef01234567";
    const QString fromEnv = "env_abcdefghijk_0123456789abcdef01234567";
    const QString path = ReportToken::filePath();
    EXPECT_EQ(path, QDir::homePath() + "/.config/vantrel/report-token");
    qunsetenv(ReportToken::environmentName);
    // The adopted token outlives a single test in the process; adopting with the variable unset
    // clears it.
    ReportToken::adopt(); // nothing adopted
    EXPECT_EQ(ReportToken::current(), "");
    ASSERT_TRUE(TestFiles::write(path, "  " + fromFile.toUtf8() + "\n"));
    EXPECT_EQ(ReportToken::current(), fromFile);
    qputenv(ReportToken::environmentName, fromEnv.toUtf8());
    EXPECT_EQ(ReportToken::current(), fromEnv);
    qputenv(ReportToken::environmentName, "not a token");
    // A malformed variable yields no token at all, even though the file holds a good one. An empty
    // variable, next, counts as unset and lets the file speak.
    EXPECT_EQ(ReportToken::current(), "");
    qputenv(ReportToken::environmentName, "");
    EXPECT_EQ(ReportToken::current(), fromFile);
    // Starts with a well-formed token, but the whole content is judged, so the first line is not
    // picked out and used.
    ASSERT_TRUE(TestFiles::write(path, "fil_abcdefghijk_0123456789abcdef01234567\r\nX-Injected: 1"));
    EXPECT_EQ(ReportToken::current(), "");

    // Adopted, the token leaves the environment that programs started later inherit, and stays.
    qputenv(ReportToken::environmentName, fromEnv.toUtf8());
    ReportToken::adopt();
    EXPECT_EQ(std::getenv(ReportToken::environmentName), nullptr);
    EXPECT_EQ(ReportToken::current(), fromEnv);
    EXPECT_EQ(Reports::make().appToken, fromEnv);
    QFile::remove(path);
    // The variable is already gone, so this second call drops the adopted token; with the file
    // removed too, no source is left.
    ReportToken::adopt();
    EXPECT_EQ(ReportToken::current(), "");
}

// A copy started after an update is handed the token its predecessor took from its environment;
// its own environment's token wins, and a file's token is never handed over (the new copy reads
// the file itself).
TEST_F(ReportsConfig, TheTokenHandedToACopyStartedAfterAnUpdate) {
    const QByteArray token = "env_abcdefghijk_0123456789abcdef01234567";
    const QByteArray other = "new_abcdefghijk_0123456789abcdef01234567";
    qputenv(ReportToken::environmentName, token);
    ReportToken::adopt();
    EXPECT_EQ(ReportToken::handOver(), token);

    qunsetenv(ReportToken::environmentName);
    ReportToken::adopt();
    ASSERT_TRUE(TestFiles::write(ReportToken::filePath(), other));
    EXPECT_EQ(ReportToken::handOver(), "") << "the file's token stays in the file";
    // Otherwise the cases below that expect no token would find this one.
    QFile::remove(ReportToken::filePath());

    struct Case {
        QByteArray environment, handedOver, taken;
    };
    // The third case follows two that took a token, so it also shows that adopt() forgets the
    // earlier one.
    const QList<Case> cases = {
        {"", token, token},
        {"", token + "\n", token},
        {"", "not a token", ""},
        {"", "", ""},
        {other, token, other},
    };
    for (const Case& c : cases) {
        qputenv(ReportToken::environmentName, c.environment);
        ReportToken::adopt();
        // Comes after adopt(), as the last case needs: a token already taken from the environment
        // is kept over the one handed in.
        ReportToken::receive(c.handedOver);
        EXPECT_EQ(ReportToken::current(), QString::fromUtf8(c.taken)) << c.handedOver.toStdString();
        EXPECT_EQ(std::getenv(ReportToken::environmentName), nullptr);
    }
    // Leaves neither a variable nor an adopted token behind for the tests that run after this one.
    qunsetenv(ReportToken::environmentName);
    ReportToken::adopt();
}
