// The list index of the Shot Log: ordering, days in a time zone, the calendar-day window, lines
// that do not decode, and the rows handed out while it is built.
#include "ShotEntryPrint.h"
#include "TestEnv.h"

#include "records/ShotLog.h"
#include "records/ShotLogIndex.h"

namespace {

// A named zone keeps the expected days the same whatever zone the machine is set to.
const QTimeZone newYork("America/New_York");
// 09:15 in New York on Sunday, 1 March 2026 (14:15 UTC).
const QDateTime now(QDate(2026, 3, 1), QTime(9, 15), newYork);

// routedAt is turned into UTC, so lines carry it with a Z; the test that swaps in an offset
// searches for that spelling.
ShotEntry entry(const QString& id, const QDateTime& routedAt) {
    ShotEntry e;
    e.id = id;
    e.capturedAt = routedAt.addSecs(-3);
    e.routedAt = routedAt.toUTC();
    e.pixelWidth = 1440;
    e.pixelHeight = 900;
    e.bytes = 250'000;
    e.deliveries = {Delivery(DestinationKind::clipboard, true)};
    return e;
}
QByteArray line(const ShotEntry& e) {
    return *e.toJson() + '\n';
}
// A New York clock time in February 2026, and march() does the same for the next month: at(28, 23,
// 30) is half an hour before march(1, 0).
QDateTime at(int day, int hour, int minute = 0) {
    return QDateTime(QDate(2026, 2, day), QTime(hour, minute), newYork);
}
QDateTime march(int day, int hour, int minute = 0) {
    return QDateTime(QDate(2026, 3, day), QTime(hour, minute), newYork);
}

// The rows as text: "#<date>" for a day, the id for an entry.
QStringList outline(const ShotLogIndex& index) {
    QStringList out;
    // Day rows and entry rows share one numbering, so isDay() is asked before a row is read as
    // either.
    for (qsizetype r = 0; r < index.rows().size(); ++r) {
        if (index.isDay(r))
            out << QLatin1Char('#') + index.day(r).toString(Qt::ISODate);
        else
            out << index.entry(r)->id;
    }
    return out;
}

// Builds in one go with the fixed moment and zone, without known lines, hand-outs or a way to
// stop.
ShotLogIndex build(const QByteArray& bytes, int days) {
    return ShotLogIndex::build(bytes, ShotLogIndex::Window{days, now, newYork});
}

TEST(ShotLogIndexTest, NewestFirstUnderTheirLocalDays) {
    // 23:30 in New York on 28 February is already 1 March in UTC: the zone decides the day.
    const QByteArray bytes = line(entry("old", at(20, 12))) + line(entry("late", at(28, 23, 30))) +
                             line(entry("morning", march(1, 8))) + line(entry("early", at(28, 6))) +
                             line(entry("same-a", march(1, 7))) + line(entry("same-b", march(1, 7))) +
                             line(entry("thursday", at(26, 10)));
    // Seven days back from 1 March reach to midnight on 23 February, so "old" from the 20th is
    // out. The two entries of the same moment keep their file order.
    const ShotLogIndex index = build(bytes, 7);
    EXPECT_TRUE(index.complete());
    EXPECT_EQ(outline(index), (QStringList{"#2026-03-01", "morning", "same-a", "same-b", "#2026-02-28",
                                           "late", "early", "#2026-02-26", "thursday"}));
    EXPECT_EQ(index.entryCount(), 6);
    EXPECT_EQ(index.days(), (QVector<QDate>{QDate(2026, 3, 1), QDate(2026, 2, 28), QDate(2026, 2, 26)}));
    // Row 1 is followed by another entry of its day, row 3 by the heading of 28 February, and row
    // 8 is the last row of all.
    EXPECT_FALSE(index.endsDay(1));
    EXPECT_TRUE(index.endsDay(3));
    EXPECT_TRUE(index.endsDay(8));
    // An entry's line comes back as its bytes in the file, without the line feed.
    EXPECT_EQ(index.line(1), QByteArrayView(line(entry("morning", march(1, 8)))).chopped(1));
    // An entry's key follows from its id alone, and two day headings must not share a key.
    EXPECT_EQ(index.rows().at(1).key, ShotLogIndex::idKey("morning"));
    EXPECT_NE(index.rows().at(0).key, index.rows().at(4).key);
}

TEST(ShotLogIndexTest, TheWindowCountsCalendarDaysFromMidnight) {
    // One day means since midnight, not the last 24 hours: "last-night" is under ten hours old and
    // still out. With 7 the window opens at midnight on 23 February, which lets in "six-days" by
    // one minute and leaves out "seven-days" by one hour.
    const QByteArray bytes =
        line(entry("today", march(1, 0, 5))) + line(entry("last-night", at(28, 23, 59))) +
        line(entry("six-days", at(23, 0, 1))) + line(entry("seven-days", at(22, 23, 0))) +
        line(entry("years", QDateTime(QDate(2018, 5, 1), QTime(12, 0), newYork)));
    struct Case {
        int days;
        QStringList ids;
    };
    for (const Case& c :
         {Case{1, {"today"}}, Case{2, {"today", "last-night"}}, Case{7, {"today", "last-night", "six-days"}},
          Case{3650, {"today", "last-night", "six-days", "seven-days", "years"}}}) {
        QStringList ids;
        for (const QString& row : outline(build(bytes, c.days)))
            if (!row.startsWith(QLatin1Char('#'))) ids << row;
        EXPECT_EQ(ids, c.ids) << c.days;
    }
}

TEST(ShotLogIndexTest, LinesThatDoNotDecodeAreLeftOut) {
    ShotEntry offset = entry("offset", march(1, 7));
    // The replacement below works only if the encoder writes exactly this time. 07:00 at -05:00 is
    // the same moment as 12:00 UTC.
    QByteArray offsetLine = line(offset);
    // Written with an offset instead of Z: only a full read can tell its time.
    offsetLine.replace(QByteArray("\"routedAt\":\"2026-03-01T12:00:00Z\""),
                       QByteArray("\"routedAt\":\"2026-03-01T07:00:00-05:00\""));
    const QByteArray bytes =
        line(entry("good", march(1, 9))) + QByteArray(R"({"id":"torn","routedAt":"2026-03-01T1)") + '\n' +
        QByteArray("{\"id\":\"\xff\xfe\",\"routedAt\":\"2026-03-01T12:00:00Z\"}\n") +
        // Looks like an entry at a glance; its deliveries are not a list.
        QByteArray(R"({"id":"bad","capturedAt":"2026-03-01T12:00:00Z","routedAt":"2026-03-01T12:00:00Z",)"
                   R"("pixelWidth":1,"pixelHeight":1,"bytes":1,"deliveries":7,"dismissed":false})") +
        '\n' + QByteArray(R"({"note":"not an entry"})") + '\n' + offsetLine + "\n\n";
    const ShotLogIndex index = build(bytes, 7);
    EXPECT_EQ(outline(index), (QStringList{"#2026-03-01", "good", "offset"}));
}

TEST(ShotLogIndexTest, RowsAreHandedOutWhileBuildingAndTheBuildCanStop) {
    QByteArray bytes;
    // The newest entry is written last, so the rows must come out in the reverse of the file's
    // order.
    for (int i = 0; i < 1000; ++i)
        bytes += line(entry(QStringLiteral("e%1").arg(i), march(1, 0).addSecs(i)));
    QList<qsizetype> sizes;
    QList<bool> prefixes;
    ShotLogIndex last;
    const ShotLogIndex index = ShotLogIndex::build(
        bytes, ShotLogIndex::Window{7, now, newYork}, nullptr,
        [&](const ShotLogIndex& partial) {
            EXPECT_FALSE(partial.complete());
            sizes << partial.rows().size();
            last = partial;
        },
        {}, 100);
    // The first hand-out comes at 100 rows, the last argument, and each later one at twice the
    // size before. 1600 is never reached: there are 1000 entries and one day heading.
    EXPECT_EQ(sizes, (QList<qsizetype>{100, 200, 400, 800}));
    // Rows already handed out keep their places: the last partial index is the start of the
    // finished one.
    EXPECT_EQ(index.rows().mid(0, 800), last.rows());
    EXPECT_EQ(index.rows().size(), 1001);

    int asked = 0;
    // The callback says stop when it is asked for the eleventh time. The index given back then
    // holds few rows and says that it is not complete.
    const ShotLogIndex stopped = ShotLogIndex::build(bytes, ShotLogIndex::Window{7, now, newYork}, nullptr,
                                                     {}, [&] { return ++asked > 10; });
    EXPECT_FALSE(stopped.complete());
    EXPECT_LT(stopped.rows().size(), 100);

    // Built again with the first as known lines: the same rows.
    const ShotLogIndex again = ShotLogIndex::build(bytes, ShotLogIndex::Window{7, now, newYork}, &index);
    EXPECT_EQ(again.rows(), index.rows());
}

TEST(ShotLogScanTest, FindsIdsAndTimesWithoutDecodingWhereItCan) {
    const ShotEntry quick = entry("quick", march(1, 8));
    ShotEntry escaped = entry("esc\"aped", march(1, 9));
    const QByteArray bytes = line(quick) + "garbage\n" + line(escaped) + line(entry("old", at(1, 9)));
    const QList<ShotLog::Line> lines = ShotLog::scan(bytes, 7, now);
    // The garbage line and the entry from 1 February are left out. The rest stay in file order,
    // the older "quick" first.
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines.at(0).offset, 0);
    // The length leaves out the line feed, so offset and length cut out the bare JSON.
    EXPECT_EQ(lines.at(0).length, line(quick).size() - 1);
    EXPECT_EQ(lines.at(0).id, "quick");
    EXPECT_EQ(lines.at(0).routedAtMs, quick.routedAt.toMSecsSinceEpoch());
    // A plain line gives up its id and time without a full decode. The escaped quote in the other
    // id calls for one, which `decoded` reports.
    EXPECT_FALSE(lines.at(0).decoded);
    // "garbage" and its line feed take 8 bytes. Skipped lines still count towards the offsets.
    EXPECT_EQ(lines.at(1).offset, line(quick).size() + 8);
    EXPECT_EQ(lines.at(1).id, "esc\"aped");
    EXPECT_TRUE(lines.at(1).decoded);
}

} // namespace
