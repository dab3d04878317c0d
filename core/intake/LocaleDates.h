#pragma once

#include <QDateTime>
#include <QLocale>
#include <QString>
#include <QTimeZone>

// Dates written the way the user's locale writes them, through ICU (the same locale data the
// platform's date formatters use): fixed patterns with the locale's symbols, and the locale's
// date and time styles. The time zone decides the wall-clock time shown.
namespace LocaleDates {

enum class Style { none, shortStyle, medium, full };

// `date` written with an ICU pattern such as "yyyy-MM-dd 'at' h.mm.ss a".
QString pattern(const QDateTime& date, const QString& pattern, const QLocale& locale, const QTimeZone& zone);

// `date` in the locale's date style followed by its time style (either may be none).
QString styled(const QDateTime& date, Style dateStyle, Style timeStyle, const QLocale& locale,
               const QTimeZone& zone);

// The locale's own word for the day `days` away from today (0 today, -1 yesterday), capitalised to
// begin a title ("Today", "Yesterday"); empty when the locale has no word for that day.
QString relativeDay(int days, const QLocale& locale);
// `date` as a day relative to `now` where the locale has a word for it ("today", "yesterday",
// "tomorrow", as written inside a sentence) followed by the short time, e.g. "today, 3:04 PM";
// any other day in the medium date style with the short time. Days are those of `zone`.
QString relative(const QDateTime& date, const QDateTime& now, const QLocale& locale, const QTimeZone& zone);

} // namespace LocaleDates
