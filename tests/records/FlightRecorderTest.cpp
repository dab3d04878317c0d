/*
 * Exercises the event log from one recorded line up to cutting a file of a gibibyte. Tests record
 * through the shared recorder, flush, and read the file at Paths::diagnostics() back as bytes or
 * as JSON objects; the trim tests call FlightRecorder::trim on a file of their own. The recorder
 * is one object for the whole process, so a problem it remembers outlives the test that caused it.
 * Tests that block the log therefore clear the way and record once more before they end.
 */
#include "PeakMemory.h"
#include "RecordingSystemLog.h"
#include "SmallDisk.h"
#include "SparseFile.h"
#include "TestEnv.h"

#include "records/FlightRecorder.h"
#include "records/Paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <mutex>

#include <sys/stat.h>
#include <unistd.h>

namespace {

class FlightRecorderTest : public TempFolders {};

// Gives a line of 8 + width bytes without its newline: lineOf(7, 3) is "00000007xxx". The padded
// number keeps all lines of a file equally long and tells which of them survived a cut.
QByteArray lineOf(int i, int width) {
    QByteArray line = QByteArray::number(i).rightJustified(8, '0');
    line.append(QByteArray(width, 'x'));
    return line;
}

// Writes `count` lines of about `width` bytes each.
void fill(const QString& path, int count, int width) {
    QByteArray all;
    for (int i = 0; i < count; ++i)
        all += lineOf(i, width) + '\n';
    // A fatal assertion needs a function returning void, and it ends only fill, not the test that
    // called it.
    ASSERT_TRUE(TestFiles::write(path, all));
}

} // namespace

TEST_F(FlightRecorderTest, WritesSortedCompactLinesWithAtAndEventWinning) {
    // The caller passes its own "event" and "at" and gives "b" before "a". The line must still
    // read a, at, b, event, with the recorder's time and the name "shot" in place of "fake" and
    // "never".
    FlightRecorder::shared().record("shot", {{"event", "fake"}, {"at", "never"}, {"b", "2"}, {"a", "1/2"}});
    FlightRecorder::shared().flush();
    const QList<QByteArray> lines = TestFiles::read(Paths::diagnostics()).split('\n');
    // The closing newline yields an empty second piece, so two pieces mean exactly one line.
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[1].isEmpty());
    const QByteArray line = lines[0];
    EXPECT_TRUE(line.startsWith("{\"a\":\"1/2\",\"at\":\"")) << line.constData();
    EXPECT_TRUE(line.endsWith("\",\"b\":\"2\",\"event\":\"shot\"}")) << line.constData();
    EXPECT_FALSE(line.contains(' '));
    EXPECT_FALSE(line.contains("never"));
    const auto e = events();
    ASSERT_EQ(e.size(), 1);
    EXPECT_TRUE(QRegularExpression("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ$")
                    .match(e[0]["at"].toString())
                    .hasMatch());
}

TEST_F(FlightRecorderTest, RecordWithoutFieldsHasExactlyAtThenEvent) {
    FlightRecorder::shared().record("launch");
    const auto e = events();
    ASSERT_EQ(e.size(), 1);
    EXPECT_EQ(e[0].keys(), (QStringList{"at", "event"}));
}

TEST_F(FlightRecorderTest, HomeFolderInValuesBecomesTilde) {
    const QString home = QDir::homePath();
    // The home folder is used as a key too: only values are shortened, at every occurrence, and
    // the key stays as given.
    FlightRecorder::shared().record("x", {{home, home + "/a and " + home + "/b"}});
    const auto e = events();
    ASSERT_EQ(e.size(), 1);
    EXPECT_EQ(e[0][home].toString(), "~/a and ~/b");
}

TEST_F(FlightRecorderTest, LinesKeepCallOrderAcrossThreads) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < 50; ++i)
                FlightRecorder::shared().record("n", {{"t", QString::number(t)}, {"i", QString::number(i)}});
        });
    for (auto& th : threads)
        th.join();
    const auto e = events();
    ASSERT_EQ(e.size(), 200);
    // The threads may interleave in any way, so only the order within a thread is checked. A
    // missing key starts at 0, and each thread's numbers must then run 0, 1, 2 up to 49.
    std::map<QString, int> next;
    for (const auto& o : e) {
        const QString t = o["t"].toString();
        EXPECT_EQ(o["i"].toString().toInt(), next[t]++);
    }
}

TEST_F(FlightRecorderTest, FileIsPrivateAndForcedBackTo0600) {
    FlightRecorder::shared().record("first");
    FlightRecorder::shared().flush();
    EXPECT_EQ(TestFiles::mode(Paths::diagnostics()), 0600);
}

TEST_F(FlightRecorderTest, UnwritableSupportFolderDropsTheLineAndSaysSoInTheSystemLog) {
    RecordingSystemLog system;
    // The support folder's place is taken by a file: folders cannot be made, the line is dropped.
    QDir().mkpath(scratch());
    TestFiles::write(scratch() + "/blocker", "x");
    // The parent of this path is a regular file, so creating the folder fails whatever rights the
    // user has.
    const QString blocked = scratch() + "/blocker/support";
    qputenv("VANTREL_SUPPORT_DIR", blocked.toUtf8());
    FlightRecorder::shared().record("lost");
    FlightRecorder::shared().record("lost too");
    FlightRecorder::shared().flush();
    const std::optional<QString> problem = FlightRecorder::shared().problem();
    ASSERT_TRUE(problem);
    EXPECT_TRUE(problem->startsWith("Vantrel cannot create its folder " + blocked + ": "))
        << problem->toStdString();
    ASSERT_EQ(system.lines().size(), 1) << "said once, not for every line";
    EXPECT_EQ(system.lines()[0], qMakePair(SystemLog::Level::error, *problem));

    // The recorder follows the variable at the next record, with no restart. That success clears
    // the problem and adds one notice after the one error, which makes two system log lines in
    // all.
    qputenv("VANTREL_SUPPORT_DIR", support().toUtf8());
    FlightRecorder::shared().record("kept");
    const auto e = events();
    ASSERT_EQ(e.size(), 1);
    EXPECT_EQ(e[0]["event"].toString(), "kept");
    EXPECT_FALSE(FlightRecorder::shared().problem());
    ASSERT_EQ(system.lines().size(), 2);
    EXPECT_EQ(system.lines()[1].first, SystemLog::Level::notice);
}

TEST_F(FlightRecorderTest, AnEventLogThatCannotBeOpenedTellsItsListeners) {
    RecordingSystemLog system;
    // The listener may be called on a thread other than the test's, so the list is guarded both
    // where it grows and where it is read.
    std::mutex lock;
    QList<std::optional<QString>> heard;
    const int handle =
        FlightRecorder::shared().addProblemListener([&](const std::optional<QString>& problem) {
            const std::lock_guard hold(lock);
            heard << problem;
        });
    // A folder in the event log's place: it cannot be opened for writing, not even by root.
    ASSERT_TRUE(QDir().mkpath(Paths::diagnostics()));
    FlightRecorder::shared().record("lost");
    FlightRecorder::shared().flush();
    const QString expected =
        "Vantrel cannot write its event log " + Paths::diagnostics() + ": Is a directory";
    EXPECT_EQ(FlightRecorder::shared().problem(), expected);

    ASSERT_TRUE(QDir(Paths::diagnostics()).removeRecursively());
    FlightRecorder::shared().record("kept");
    // The flush makes sure the recovery has been handled before the listener is removed. The
    // listener holds references to locals of this test, so it must be gone before they are.
    FlightRecorder::shared().flush();
    FlightRecorder::shared().removeProblemListener(handle);
    ASSERT_TRUE(QFile::remove(Paths::diagnostics()));
    ASSERT_TRUE(QDir().mkpath(Paths::diagnostics()));
    FlightRecorder::shared().record("lost again, heard by nobody");
    FlightRecorder::shared().flush();
    {
        const std::lock_guard hold(lock);
        // The listener hears the problem and then its end as an empty value. The second failure
        // comes after its removal and must not show up here.
        EXPECT_EQ(heard, (QList<std::optional<QString>>{expected, std::nullopt}));
    }
    // Error, notice, error: the system log still gets the third message that the removed listener
    // missed.
    EXPECT_EQ(system.lines().size(), 3);
    // Leave the recorder writing again for the tests after this one.
    ASSERT_TRUE(QDir(Paths::diagnostics()).removeRecursively());
    FlightRecorder::shared().record("kept again");
    FlightRecorder::shared().flush();
    EXPECT_FALSE(FlightRecorder::shared().problem());
}

// One file to trim: so many lines, each of 8 + width bytes and a newline, and whether a cut is
// expected.
struct TrimCase {
    const char* name;
    int lines;
    int width;
    bool cut;
};

class TrimTest : public TempFolders, public ::testing::WithParamInterface<TrimCase> {};

TEST_P(TrimTest, CutsOnlyWhenBothBytesAndLinesAreOver) {
    const TrimCase c = GetParam();
    const QString path = support() + "/log.jsonl";
    QDir().mkpath(support());
    fill(path, c.lines, c.width);
    const qint64 size = QFileInfo(path).size();
    // The second argument is the number of lines to keep. The result holds a value only if the
    // file was cut.
    const auto left = FlightRecorder::trim(path, 4000);
    const QList<QByteArray> lines = TestFiles::read(path).split('\n');
    if (c.cut) {
        ASSERT_TRUE(left.has_value()) << size;
        // 4000 kept lines and the empty piece after the last newline. With 4501 lines the first
        // 501 go, so the first one left is number 501 and the last is 4500.
        ASSERT_EQ(lines.size(), 4001);
        EXPECT_EQ(lines.first(), lineOf(c.lines - 4000, c.width));
        EXPECT_EQ(lines[3999], lineOf(c.lines - 1, c.width));
        EXPECT_EQ(TestFiles::mode(path), 0600);
    } else {
        EXPECT_FALSE(left.has_value()) << size;
        EXPECT_EQ(lines.size(), c.lines + 1);
    }
}

// 4,500 lines of 223 bytes (with the newline) are 1,003,500 bytes: over the size, not over the count.
INSTANTIATE_TEST_SUITE_P(Table, TrimTest,
                         ::testing::Values(TrimCase{"bigButFewLines", 4500, 214, false},
                                           TrimCase{"bigAndManyLines", 4501, 214, true},
                                           TrimCase{"manyShortLines", 5000, 20, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(FlightRecorderTest, TrimDropsBlankLinesAndKeepsNonUtf8LinesByteForByte) {
    const QString path = support() + "/log.jsonl";
    QDir().mkpath(support());
    QByteArray all;
    // Each line takes 259 bytes with its newline, about 1.3 MB in all, so both thresholds are
    // passed. Every odd line is followed by a blank one, which must not count among the 4000 kept.
    for (int i = 0; i < 5000; ++i) {
        all += lineOf(i, 250);
        all += (i % 2) ? "\n\n" : "\n";
    }
    // These bytes are not valid UTF-8. A trim that went through a QString would replace them, and
    // the comparison of the ending below would fail.
    all += QByteArray("\xff\xfe torn \xc3", 9) + '\n';
    ASSERT_TRUE(TestFiles::write(path, all));
    ASSERT_TRUE(FlightRecorder::trim(path, 4000).has_value());
    const QByteArray out = TestFiles::read(path);
    EXPECT_FALSE(out.contains("\n\n"));
    EXPECT_TRUE(out.endsWith(QByteArray("\xff\xfe torn \xc3\n", 10)));
    EXPECT_EQ(out.count('\n'), 4000);
}

TEST_F(FlightRecorderTest, RecordingTrimsAnOverlongLogAndKeepsLogging) {
    QDir().mkpath(support());
    // A file over both thresholds, with a torn last line and no final newline.
    QByteArray all;
    for (int i = 0; i < 4600; ++i)
        all += lineOf(i, 250) + '\n';
    all += "{\"torn";
    ASSERT_TRUE(TestFiles::write(Paths::diagnostics(), all));
    FlightRecorder::shared().record("after");
    FlightRecorder::shared().flush();
    const QByteArray out = TestFiles::read(Paths::diagnostics());
    // The torn line and the new record count among the 4000. Of 4602 lines in all, the oldest 602
    // are dropped.
    EXPECT_EQ(out.count('\n'), 4000);
    // The torn line stays as it was and the new record starts a line of its own.
    const QList<QByteArray> lines = out.split('\n');
    ASSERT_GE(lines.size(), 3);
    // Counted from the end: the empty piece after the last newline, the new record, then the torn
    // line.
    EXPECT_EQ(lines[lines.size() - 3], "{\"torn");
    EXPECT_EQ(QJsonDocument::fromJson(lines[lines.size() - 2]).object().value("event").toString(), "after");
    FlightRecorder::shared().record("again");
    FlightRecorder::shared().flush();
    EXPECT_TRUE(TestFiles::read(Paths::diagnostics()).endsWith("\"event\":\"again\"}\n"));
}

TEST_F(FlightRecorderTest, ARecordAfterATornLineStartsALineOfItsOwn) {
    ASSERT_TRUE(TestFiles::write(Paths::diagnostics(), "{\"at\":\"x\",\"ev"));
    FlightRecorder::shared().record("next");
    const auto e = events();
    ASSERT_EQ(e.size(), 2); // the torn line reads as an empty object, the record as itself
    EXPECT_EQ(e[1]["event"].toString(), "next");
    EXPECT_TRUE(TestFiles::read(Paths::diagnostics()).startsWith("{\"at\":\"x\",\"ev\n{"));
}

// A link in the place of the event log, to a file elsewhere or to nothing, is never written through:
// the line is dropped, the thing stays as it was, and the event log says what is wrong.
TEST_F(FlightRecorderTest, ALinkInThePlaceOfTheEventLogIsNeverWrittenThrough) {
    RecordingSystemLog system;
    Paths::ensure();
    const QString outside = scratch() + "/outside.jsonl";
    ASSERT_TRUE(TestFiles::write(outside, "theirs\n"));
    // With a mode other than 0600, a change of mode made through the link would show at the end,
    // as would a change of content.
    ASSERT_EQ(::chmod(QFile::encodeName(outside).constData(), 0644), 0);
    const QString nowhere = scratch() + "/nowhere.jsonl";
    // The first target exists and could be appended to; the second does not, and opening it
    // through the link for creation would make it.
    for (const QString& target : {outside, nowhere}) {
        SCOPED_TRACE(target.toStdString());
        const QByteArray link = QFile::encodeName(Paths::diagnostics());
        ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), link.constData()), 0);
        FlightRecorder::shared().record("through-a-link", {{"a", "1"}});
        FlightRecorder::shared().flush();
        EXPECT_TRUE(QFileInfo(Paths::diagnostics()).isSymLink());
        const std::optional<QString> problem = FlightRecorder::shared().problem();
        ASSERT_TRUE(problem);
        EXPECT_EQ(*problem, "Vantrel cannot write its event log " + Paths::diagnostics() +
                                ": a link is in its place, and Vantrel writes through none");
        // unlink removes the link itself and leaves its target alone.
        ASSERT_EQ(::unlink(link.constData()), 0);
        // Without the link the log is written again.
        FlightRecorder::shared().record("in-place");
        const auto e = events();
        ASSERT_EQ(e.size(), 1);
        EXPECT_EQ(e[0]["event"].toString(), "in-place");
        EXPECT_FALSE(FlightRecorder::shared().problem());
        // The name must be free again, because symlink fails when something already has it.
        ASSERT_TRUE(QFile::remove(Paths::diagnostics()));
    }
    EXPECT_EQ(TestFiles::read(outside), "theirs\n");
    EXPECT_EQ(TestFiles::mode(outside), 0644);
    EXPECT_FALSE(QFileInfo::exists(nowhere));
    // One error for each of the two targets: the recovery in between ends the first problem, so
    // the second is reported anew.
    EXPECT_EQ(system.errors().size(), 2);
}

// On a full disk a line goes in whole or not at all: one that finds room for only its first bytes
// leaves the log as it was, and once there is room again every line reads as a whole record.
TEST_F(FlightRecorderTest, OnAFullDiskALineGoesInWholeOrNotAtAll) {
    SmallDisk disk(scratch() + "/disk", "64k");
    if (!disk.mounted()) GTEST_SKIP() << disk.why().constData();
    qputenv("VANTREL_SUPPORT_DIR", (disk.folder() + "/support").toUtf8());
    Paths::ensure();
    // An earlier record that leaves the last block of the log 40 bytes: the next line does not fit.
    QByteArray earlier = R"({"at":"2026-03-01T09:15:02Z","event":"earlier","pad":")";
    // The 3 stands for the closing quote, brace and newline, which brings the record to exactly
    // 4056 bytes.
    earlier += QByteArray(4096 - 40 - earlier.size() - 3, 'p') + "\"}\n";
    ASSERT_EQ(earlier.size(), 4096 - 40);
    ASSERT_TRUE(TestFiles::write(Paths::diagnostics(), earlier));
    ASSERT_TRUE(disk.fill());

    // The id alone has 36 characters, so with its other fields the line is well over the 40 bytes
    // left.
    const QString id = "4016087f-0583-4c3e-a90e-" + QString(12, '7');
    FlightRecorder::shared().record("no-room", {{"id", id}});
    FlightRecorder::shared().flush();
    EXPECT_EQ(TestFiles::read(Paths::diagnostics()), earlier);
    EXPECT_TRUE(FlightRecorder::shared().problem());

    ASSERT_TRUE(QFile::remove(disk.filler()));
    FlightRecorder::shared().record("room", {{"id", id}});
    FlightRecorder::shared().flush();
    const QByteArray after = TestFiles::read(Paths::diagnostics());
    ASSERT_TRUE(after.endsWith('\n'));
    QStringList names;
    // Without its last newline the text splits into records only, with no empty piece that would
    // fail to parse.
    for (const QByteArray& line : after.chopped(1).split('\n')) {
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(line, &error);
        EXPECT_EQ(error.error, QJsonParseError::NoError) << line.toStdString();
        names << document.object().value("event").toString();
    }
    EXPECT_EQ(names, (QStringList{"earlier", "room"}));
    EXPECT_FALSE(FlightRecorder::shared().problem());
    qputenv("VANTREL_SUPPORT_DIR", support().toUtf8());
}

// An event log of a gibibyte is cut from its end: only its last bytes are read, its newest whole
// lines stay, the event log says so, and memory stays small.
TEST_F(FlightRecorderTest, AnEventLogOfAGibibyteIsCutFromItsEnd) {
    QDir().mkpath(support());
    QByteArray newest = "\n";
    for (int i = 0; i < 10; ++i)
        newest += lineOf(i, 100) + '\n';
    const qint64 gib = qint64(1) << 30;
    ASSERT_TRUE(SparseFile::make(Paths::diagnostics(), gib, newest));

    // The peak is reset first, so that memory used by earlier tests does not hide growth here. The
    // limit is 64 MiB, a sixteenth of the file.
    PeakMemory::reset();
    const long before = PeakMemory::peakKiB();
    FlightRecorder::shared().record("after");
    FlightRecorder::shared().flush();
    const long grown = PeakMemory::peakKiB() - before;
    EXPECT_LT(grown, 64 * 1024) << "peak memory grew by " << grown << " KiB";

    const QList<QJsonObject> said = events("support-file-read-from-end");
    ASSERT_EQ(said.size(), 1);
    EXPECT_EQ(said[0]["file"].toString(), "diagnostics.jsonl");
    // More than the planted size, because the "after" record was already appended when the size
    // was taken.
    EXPECT_GT(said[0]["bytes"].toString().toLongLong(), gib + newest.size());
    EXPECT_EQ(said[0]["bound"].toString(), QString::number(FlightRecorder::trimReadBytes));
    const QList<QByteArray> lines = TestFiles::read(Paths::diagnostics()).split('\n');
    // Ten planted lines, the "after" record, the event about the cut, and the empty piece after
    // the last newline.
    ASSERT_EQ(lines.size(), 13);
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(lines[i], lineOf(i, 100));
    EXPECT_EQ(QJsonDocument::fromJson(lines[10]).object().value("event").toString(), "after");
    EXPECT_EQ(QJsonDocument::fromJson(lines[11]).object().value("event").toString(), "support-file-read-from-end");
}
