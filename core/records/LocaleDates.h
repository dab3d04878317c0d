#pragma once

#include <QDateTime>
#include <QLocale>
#include <QString>

// Short dates and times in the user's own locale, made from the locale's formats rather than a
// fixed English pattern, so each language keeps its order and its separators.
namespace LocaleDates {

// The abbreviated month and the day ("MMM d", "d. MMM", "M月d日"): the locale's long date format
// with the weekday and the year left out.
QString monthDayFormat(const QLocale& locale);

// Hours (with the AM/PM marker where the locale uses one) and minutes: the locale's short time
// format without seconds, which a few locales put there.
QString hourMinuteFormat(const QLocale& locale);

// The moment as the month and day, ", ", then hours and minutes ("Mar 1, 9:15 AM",
// "1. März, 09:15"), in the time zone `when` carries.
QString monthDayTime(const QDateTime& when, const QLocale& locale);

} // namespace LocaleDates
