/*
 * Checks when a pause ends, whether it still holds, and how its end is worded. until() turns a
 * choice and a start into an end time, which isPaused(), title() and detail() then compare with
 * the current moment. Now, zone and locale are passed in by the tests, so results do not depend on
 * the computer's clock or region. Most moments are New York wall-clock times, chosen around
 * midnight and the two clock changes of 2024, where counting hours and counting calendar days give
 * different answers.
 */
#include "intake/Pause.h"

#include "TestEnv.h"

namespace {

const QTimeZone newYork("America/New_York");
const QLocale us(QLocale::English, QLocale::UnitedStates);

QDateTime at(int y, int m, int d, int h, int min, int s = 0) {
    return QDateTime(QDate(y, m, d), QTime(h, min, s), newYork);
}

// Newer locale data puts a narrow no-break space before "AM"/"PM"; compare texts with plain spaces.
QString plain(QString text) {
    text.replace(QChar(0x202F), QLatin1Char(' '));
    text.replace(QChar(0x00A0), QLatin1Char(' '));
    return text;
}

// Common ending of the detail sentence for a pause with an end time; the full stop closes the part
// before it. A pause without an end uses a shorter ending, since nothing resumes by itself.
const QString rest = ". The computer saves screenshots where it did before, then Vantrel catches them again.";

TEST(PauseTest, CasesRawValuesAndLabels) {
    QStringList raw, labels;
    for (const Pause p : Pause::allCases()) {
        raw << p.rawValue();
        labels << p.label();
        EXPECT_EQ(p.id(), p.rawValue());
        // Raw values have to survive the round trip. The match is exact: another letter case or a
        // leading space gives no pause.
        EXPECT_EQ(Pause::fromRawValue(p.rawValue()), p);
    }
    EXPECT_EQ(raw, (QStringList{"quarterHour", "hour", "restOfDay", "untilResumed"}));
    EXPECT_EQ(labels,
              (QStringList{"For 15 Minutes", "For 1 Hour", "For the Rest of Today", "Until I Resume It"}));
    for (const QString& bad : {QStringLiteral("Hour"), QString(), QStringLiteral(" hour")})
        EXPECT_FALSE(Pause::fromRawValue(bad)) << bad.toStdString();
}

// The rest of the day ends at the next midnight in the given zone. A start exactly at midnight
// therefore gets the whole day, not an empty pause. Fixed lengths count real time: on 10 March the
// clock jumps from 2:00 to 3:00, so 1:50 plus 15 minutes reads 3:05.
TEST(PauseTest, EndTimes) {
    const struct {
        const char* what;
        Pause pause;
        QDateTime start;
        QDateTime end;
    } cases[] = {
        {"quarter hour", Pause::quarterHour, at(2024, 5, 1, 10, 0), at(2024, 5, 1, 10, 15)},
        {"hour", Pause::hour, at(2024, 5, 1, 22, 0), at(2024, 5, 1, 23, 0)},
        {"rest of day at 23:59", Pause::restOfDay, at(2024, 5, 1, 23, 59), at(2024, 5, 2, 0, 0)},
        {"rest of day at 00:00", Pause::restOfDay, at(2024, 5, 1, 0, 0), at(2024, 5, 2, 0, 0)},
        // Clocks go forward on 10 March 2024 in New York: that day has 23 hours ...
        {"rest of a short day", Pause::restOfDay, at(2024, 3, 10, 0, 0), at(2024, 3, 11, 0, 0)},
        {"rest of the day before", Pause::restOfDay, at(2024, 3, 9, 23, 30), at(2024, 3, 10, 0, 0)},
        // ... and back on 3 November 2024: that day has 25.
        {"rest of a long day", Pause::restOfDay, at(2024, 11, 3, 0, 0), at(2024, 11, 4, 0, 0)},
        // Fixed lengths are elapsed time, whatever the clock does.
        {"quarter hour across the change", Pause::quarterHour, at(2024, 3, 10, 1, 50), at(2024, 3, 10, 3, 5)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.pause.until(c.start, newYork), c.end) << c.what;

    // The elapsed seconds show that midnight is found through the calendar. Adding 86,400 seconds
    // to the start would end at 1:00 on 11 March after the short day, and at 23:00 on 3 November
    // itself on the long one.
    EXPECT_EQ(at(2024, 5, 1, 0, 0).secsTo(Pause(Pause::restOfDay).until(at(2024, 5, 1, 0, 0), newYork)),
              86'400);
    EXPECT_EQ(at(2024, 3, 10, 0, 0).secsTo(Pause(Pause::restOfDay).until(at(2024, 3, 10, 0, 0), newYork)),
              23 * 3600);
    EXPECT_EQ(at(2024, 11, 3, 0, 0).secsTo(Pause(Pause::restOfDay).until(at(2024, 11, 3, 0, 0), newYork)),
              25 * 3600);
    EXPECT_EQ(Pause(Pause::untilResumed).until(at(2024, 5, 1, 0, 0), newYork), Pause::forever());
    // An open-ended pause is a real, far-off date and not a missing value, because a missing end
    // means not paused.
    EXPECT_EQ(Pause::forever(), QDateTime(QDate(4001, 1, 1), QTime(0, 0), QTimeZone::utc()));
}

TEST(PauseTest, RestOfDayFollowsTheCalendarsTimeZone) {
    // 23:30 in New York is already the next day in Berlin.
    const QDateTime start = at(2024, 5, 1, 23, 30);
    const QTimeZone berlin("Europe/Berlin");
    // 23:30 on 1 May in New York is 5:30 on 2 May in Berlin, so the day that runs out there is 2
    // May and the pause ends as 3 May begins.
    EXPECT_EQ(Pause(Pause::restOfDay).until(start, berlin),
              QDateTime(QDate(2024, 5, 3), QTime(0, 0), berlin));
}

TEST(PauseTest, IsPaused) {
    const QDateTime now = at(2024, 5, 1, 12, 0);
    EXPECT_FALSE(Pause::isPaused(std::nullopt, now));
    // The end itself no longer belongs to the pause: at that very second it is over, one second
    // earlier it still holds.
    EXPECT_FALSE(Pause::isPaused(now, now));
    EXPECT_FALSE(Pause::isPaused(now.addSecs(-1), now));
    EXPECT_TRUE(Pause::isPaused(now.addSecs(1), now));
    EXPECT_TRUE(Pause::isPaused(Pause::forever(), now));
}

// The title is the shorter text. It gives the bare time for an end later today or less than twelve
// hours away, and adds "Tomorrow at" for the next day from exactly twelve hours on: 18:00 to 6:00
// gets it, 18:00:01 to 6:00 does not. The detail says "tomorrow" for the next calendar day however
// near it is. From two days ahead both give the date.
TEST(PauseTest, StatusLineAndSentence) {
    const struct {
        const char* what;
        QDateTime now;
        QDateTime until;
        QString title;
        QString detail;
    } cases[] = {
        {"one hour at 22:00", at(2024, 5, 1, 22, 0), at(2024, 5, 1, 23, 0),
         "Paused Until 11:00 PM", "Paused until 11:00 PM" + rest},
        {"06:00 the next morning", at(2024, 5, 1, 22, 0), at(2024, 5, 2, 6, 0),
         "Paused Until 6:00 AM", "Paused until tomorrow at 6:00 AM" + rest},
        {"exactly twelve hours, next day", at(2024, 5, 1, 18, 0), at(2024, 5, 2, 6, 0),
         "Paused Until Tomorrow at 6:00 AM", "Paused until tomorrow at 6:00 AM" + rest},
        {"just under twelve hours, next day", at(2024, 5, 1, 18, 0, 1), at(2024, 5, 2, 6, 0),
         "Paused Until 6:00 AM", "Paused until tomorrow at 6:00 AM" + rest},
        {"two days ahead", at(2024, 5, 1, 10, 0), at(2024, 5, 3, 15, 4),
         "Paused Until May 3, 2024, 3:04 PM", "Paused until May 3, 2024, 3:04 PM" + rest},
        {"later today, more than twelve hours", at(2024, 5, 1, 0, 30), at(2024, 5, 1, 23, 0),
         "Paused Until 11:00 PM", "Paused until 11:00 PM" + rest},
        {"rest of the short day", at(2024, 3, 10, 0, 30), at(2024, 3, 11, 0, 0),
         "Paused Until Tomorrow at 12:00 AM", "Paused until tomorrow at 12:00 AM" + rest},
        {"into the short day", at(2024, 3, 9, 20, 0), at(2024, 3, 10, 5, 0),
         "Paused Until 5:00 AM", "Paused until tomorrow at 5:00 AM" + rest},
        {"until resumed", at(2024, 5, 1, 10, 0), Pause::forever(), "Paused Until You Resume It",
         "Paused until you resume it. The computer saves screenshots where it did before."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(plain(Pause::title(c.until, c.now, newYork, us)), c.title) << c.what;
        EXPECT_EQ(plain(Pause::detail(c.until, c.now, newYork, us)), c.detail) << c.what;
    }
}

TEST(PauseTest, DayWording) {
    const QDateTime now = at(2024, 3, 9, 2, 30); // tomorrow at this time does not exist on the clock
    // "Tomorrow" goes by the calendar date, not by 24 hours: this end is 43.5 hours away and still
    // counts. One hour later the date is 11 March, and the full date is given.
    EXPECT_EQ(plain(Pause::day(at(2024, 3, 10, 23, 0), now, newYork, us)), "Tomorrow at 11:00 PM");
    EXPECT_EQ(plain(Pause::day(at(2024, 3, 11, 0, 0), now, newYork, us)), "Mar 11, 2024, 12:00 AM");
}

TEST(PauseTest, TextsFollowTheLocaleAndTheTimeZone) {
    const QDateTime now = at(2024, 5, 1, 10, 0);
    const QDateTime until = at(2024, 5, 1, 11, 0);
    const QLocale british(QLocale::English, QLocale::UnitedKingdom);
    EXPECT_EQ(plain(Pause::title(until, now, newYork, british)), "Paused Until 11:00");
    // Only the zone changes here: 11:00 in New York is 17:00 in Berlin. The British locale
    // accounts for the 24-hour clock.
    EXPECT_EQ(plain(Pause::title(until, now, QTimeZone("Europe/Berlin"), british)),
              "Paused Until 17:00");
    const QLocale german(QLocale::German, QLocale::Germany);
    // The locale shapes the date and time only; the words around them stay English.
    EXPECT_EQ(plain(Pause::title(at(2024, 5, 3, 15, 4), now, newYork, german)),
              "Paused Until 03.05.2024, 15:04");
}

} // namespace
