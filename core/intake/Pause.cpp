/*
 * Turns a pause choice into an end time and words a running pause from that end time alone.
 * until() computes the end, isPaused() compares it with the present, and title() and detail()
 * describe it. An open-ended pause is marked by the exact moment forever() returns, so that value
 * must reach the two texts unchanged. Days are compared in the time zone passed in, not in the
 * zone a date happens to carry.
 */
#include "intake/Pause.h"

#include "intake/LocaleDates.h"
#include "platform/PlatformWords.h"

namespace {

// An end less than twelve hours away is shown in title() as a time alone, even past midnight: at
// 22:00, an end at 01:00 is three hours off and gets no date.
constexpr qint64 halfDaySeconds = 43'200;

// Both moments move to `zone` first, because date() reads a moment in its own zone. 23:30 and
// 00:30 UTC are different days in UTC but the same day at UTC+2.
bool sameDay(const QDateTime& a, const QDateTime& b, const QTimeZone& zone) {
    return a.toTimeZone(zone).date() == b.toTimeZone(zone).date();
}

QString shortTime(const QDateTime& date, const QTimeZone& zone, const QLocale& locale) {
    return LocaleDates::styled(date, LocaleDates::Style::none, LocaleDates::Style::shortStyle, locale, zone);
}

} // namespace

QString Pause::rawValue() const {
    switch (m_case) {
    case quarterHour:
        return QStringLiteral("quarterHour");
    case hour:
        return QStringLiteral("hour");
    case restOfDay:
        return QStringLiteral("restOfDay");
    case untilResumed:
        return QStringLiteral("untilResumed");
    }
    return {};
}

QString Pause::label() const {
    switch (m_case) {
    case quarterHour:
        return QStringLiteral("For 15 Minutes");
    case hour:
        return QStringLiteral("For 1 Hour");
    case restOfDay:
        return QStringLiteral("For the Rest of Today");
    case untilResumed:
        return QStringLiteral("Until I Resume It");
    }
    return {};
}

// Searches allCases() through rawValue(), so a new case can be read back only once it is in both.
std::optional<Pause> Pause::fromRawValue(const QString& raw) {
    for (const Pause pause : allCases())
        if (pause.rawValue() == raw) return pause;
    return std::nullopt;
}

QList<Pause> Pause::allCases() {
    return {quarterHour, hour, restOfDay, untilResumed};
}

QDateTime Pause::forever() {
    // Fixed in UTC, so the comparison with == finds the same instant whatever the user's zone is.
    return QDateTime(QDate(4001, 1, 1), QTime(0, 0), QTimeZone::utc());
}

QDateTime Pause::until(const QDateTime& from, const QTimeZone& calendar) const {
    switch (m_case) {
    case quarterHour:
        return from.addSecs(900);
    case hour:
        return from.addSecs(3'600);
    case restOfDay: {
        // addDays() steps by calendar day, not by 24 hours, so a day of 23 or 25 hours still leads
        // to the next date. Only that date is used afterwards.
        QDateTime next = from.toTimeZone(calendar).addDays(1);
        if (!next.isValid()) next = from.addSecs(86'400).toTimeZone(calendar);
        // startOfDay() gives the first moment that exists on that date, which is later than 00:00
        // where a clock change skips midnight.
        const QDateTime start = next.date().startOfDay(calendar);
        return start.isValid() ? start : next;
    }
    case untilResumed:
        return forever();
    }
    return forever();
}

bool Pause::isPaused(const std::optional<QDateTime>& until, const QDateTime& now) {
    // An end equal to `now` is already over.
    return until && until->isValid() && *until > now;
}

QString Pause::day(const QDateTime& date, const QDateTime& now, const QTimeZone& calendar,
                   const QLocale& locale) {
    const QDateTime tomorrow = now.toTimeZone(calendar).addDays(1);
    if (tomorrow.isValid() && sameDay(date, tomorrow, calendar))
        return QStringLiteral("Tomorrow at ") + shortTime(date, calendar, locale);
    return LocaleDates::styled(date, LocaleDates::Style::medium, LocaleDates::Style::shortStyle, locale,
                               calendar);
}

QString Pause::title(const QDateTime& until, const QDateTime& now, const QTimeZone& calendar,
                     const QLocale& locale) {
    if (until == forever()) return QStringLiteral("Paused Until You Resume It");
    if (sameDay(until, now, calendar) || now.msecsTo(until) < halfDaySeconds * 1000)
        return QStringLiteral("Paused Until ") + shortTime(until, calendar, locale);
    return QStringLiteral("Paused Until ") + day(until, now, calendar, locale);
}

QString Pause::detail(const QDateTime& until, const QDateTime& now, const QTimeZone& calendar,
                      const QLocale& locale) {
    if (until == forever())
        return PlatformWords::say(QStringLiteral(
            "Paused until you resume it. The computer saves screenshots where it did before."));
    // Unlike title(), this has no twelve-hour rule: at 22:00, an end at 01:00 reads "tomorrow at".
    // The word is lowered because it stands inside a sentence.
    const QString moment = sameDay(until, now, calendar)
                               ? shortTime(until, calendar, locale)
                               : day(until, now, calendar, locale)
                                     .replace(QStringLiteral("Tomorrow"), QStringLiteral("tomorrow"));
    return QStringLiteral("Paused until ") + moment +
           PlatformWords::say(QStringLiteral(". The computer saves screenshots where it did before, then ")) +
           QStringLiteral("Vantrel") + QStringLiteral(" catches them again.");
}
