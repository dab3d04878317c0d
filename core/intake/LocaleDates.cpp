/*
 * Writes a date as text through ICU. A formatter is opened for one locale and time zone, used
 * within the same call and closed through its smart pointer, so no formatter outlives a call or is
 * shared. Where ICU opens none, the pattern and styled forms fall back to Qt's own formatting,
 * while the lone word for a day comes back empty. The relative form asks ICU for a day word and
 * joins it to the short time, and returns the medium styled form when that fails or the day is too
 * far off.
 */
#include "intake/LocaleDates.h"

#include <unicode/udat.h>
#include <unicode/uloc.h>
#include <unicode/ureldatefmt.h>

#include <memory>

namespace LocaleDates {

namespace {

UDateFormatStyle icuStyle(Style style) {
    switch (style) {
    case Style::none:
        return UDAT_NONE;
    case Style::shortStyle:
        return UDAT_SHORT;
    case Style::medium:
        return UDAT_MEDIUM;
    case Style::full:
        return UDAT_FULL;
    }
    // Reached only by a value outside the enumerators, such as one made by a cast.
    return UDAT_NONE;
}

QByteArray icuLocale(const QLocale& locale) {
    // "C" has no ICU counterpart; ICU's POSIX English is the nearest.
    if (locale.language() == QLocale::C) return QByteArrayLiteral("en_US_POSIX");
    // BCP 47 names join their parts with hyphens and ICU names with underscores, so "pt-BR"
    // becomes "pt_BR".
    return locale.bcp47Name().replace(QLatin1Char('-'), QLatin1Char('_')).toLatin1();
}

// An invalid zone means the system's zone, and UTC stands in when the system names none, so ICU is
// given an explicit zone.
QString zoneId(const QTimeZone& zone) {
    const QByteArray id = zone.isValid() ? zone.id() : QTimeZone::systemTimeZoneId();
    return QString::fromLatin1(id.isEmpty() ? QByteArrayLiteral("UTC") : id);
}

struct Closer {
    void operator()(UDateFormat* format) const { udat_close(format); }
};
using Format = std::unique_ptr<UDateFormat, Closer>;

// ICU reports the full length when the text does not fit. A text of 80 UTF-16 units overflows the
// first 64, the string grows to 80 and the second pass fills it exactly; the missing room for a
// terminator is then only a warning, which U_FAILURE lets pass. Other errors give an empty string.
QString format(const Format& formatter, const QDateTime& date) {
    const UDate when = UDate(date.toMSecsSinceEpoch());
    QString out(64, Qt::Uninitialized);
    for (int attempt = 0; attempt < 2; ++attempt) {
        UErrorCode status = U_ZERO_ERROR;
        const int32_t length = udat_format(formatter.get(), when, reinterpret_cast<UChar*>(out.data()),
                                           int32_t(out.size()), nullptr, &status);
        if (status == U_BUFFER_OVERFLOW_ERROR && length > 0) {
            out.resize(length); // a longer text than expected: once more with room for it
            continue;
        }
        if (U_FAILURE(status) || length < 0) return {};
        out.truncate(length);
        return out;
    }
    return {};
}

// The time style comes first here, as in udat_open, while styled takes the date style first;
// swapping them would compile without complaint. A null pattern means that the two styles decide
// the form.
Format open(UDateFormatStyle timeStyle, UDateFormatStyle dateStyle, const QLocale& locale,
            const QTimeZone& zone, const QString& pattern = {}) {
    const QByteArray name = icuLocale(locale);
    const QString tz = zoneId(zone);
    UErrorCode status = U_ZERO_ERROR;
    UDateFormat* formatter = udat_open(
        timeStyle, dateStyle, name.constData(), reinterpret_cast<const UChar*>(tz.utf16()),
        int32_t(tz.size()), pattern.isNull() ? nullptr : reinterpret_cast<const UChar*>(pattern.utf16()),
        pattern.isNull() ? 0 : int32_t(pattern.size()), &status);
    if (U_FAILURE(status)) {
        if (formatter) udat_close(formatter);
        return nullptr;
    }
    return Format(formatter);
}

} // namespace

QString pattern(const QDateTime& date, const QString& text, const QLocale& locale, const QTimeZone& zone) {
    const Format formatter =
        open(UDAT_PATTERN, UDAT_PATTERN, locale, zone, text.isNull() ? QStringLiteral("") : text);
    if (!formatter) return date.toTimeZone(zone).toString(text);
    return format(formatter, date);
}

QString styled(const QDateTime& date, Style dateStyle, Style timeStyle, const QLocale& locale,
               const QTimeZone& zone) {
    const Format formatter = open(icuStyle(timeStyle), icuStyle(dateStyle), locale, zone);
    // Without ICU a medium date is written in Qt's short form, and the time is short whatever its
    // style.
    if (!formatter) {
        const QDateTime local = date.toTimeZone(zone);
        QStringList parts;
        if (dateStyle != Style::none)
            parts << locale.toString(local.date(),
                                     dateStyle == Style::full ? QLocale::LongFormat : QLocale::ShortFormat);
        if (timeStyle != Style::none) parts << locale.toString(local.time(), QLocale::ShortFormat);
        return parts.join(QLatin1Char(' '));
    }
    return format(formatter, date);
}

QString relativeDay(int days, const QLocale& locale) {
    // ICU words the days around the real today; a day that far from the real now gets the word,
    // any other gets a plain date, which is how a missing word shows.
    const Format relative = open(UDAT_NONE, UDAT_FULL_RELATIVE, locale, QTimeZone::systemTimeZone());
    const Format plain = open(UDAT_NONE, UDAT_FULL, locale, QTimeZone::systemTimeZone());
    if (!relative || !plain) return {};
    UErrorCode status = U_ZERO_ERROR;
    // Has to be set before formatting, since it changes how the formatter writes the word.
    udat_setContext(relative.get(), UDISPCTX_CAPITALIZATION_FOR_BEGINNING_OF_SENTENCE, &status);
    const QDateTime when = QDateTime::currentDateTime().addDays(days);
    const QString word = format(relative, when);
    // Both texts come from the same moment, so they differ only where the locale has a word: in
    // English -1 gives "Yesterday" against a full date, while 10 gives the same date twice and so
    // an empty result.
    if (word.isEmpty() || word == format(plain, when)) return {};
    return word;
}

QString relative(const QDateTime& date, const QDateTime& now, const QLocale& locale, const QTimeZone& zone) {
    const QString time = styled(date, Style::none, Style::shortStyle, locale, zone);
    // Counts calendar days in the zone, not spans of 24 hours: ten to midnight seen at ten past is
    // already -1, though only 20 minutes have gone by.
    const qint64 days = now.toTimeZone(zone).date().daysTo(date.toTimeZone(zone).date());
    if (days < -1 || days > 1) return styled(date, Style::medium, Style::shortStyle, locale, zone);

    const QByteArray name = icuLocale(locale);
    UErrorCode status = U_ZERO_ERROR;
    URelativeDateTimeFormatter* words = ureldatefmt_open(
        name.constData(), nullptr, UDAT_STYLE_LONG, UDISPCTX_CAPITALIZATION_FOR_MIDDLE_OF_SENTENCE, &status);
    if (U_FAILURE(status) || !words) {
        if (words) ureldatefmt_close(words);
        return styled(date, Style::medium, Style::shortStyle, locale, zone);
    }
    UChar day[64];
    // A day word longer than the 64 units sets a failing status, which skips the joining below and
    // ends in the medium style.
    const int32_t dayLength = ureldatefmt_format(words, double(days), UDAT_REL_UNIT_DAY, day, 64, &status);
    UChar whole[256];
    int32_t length = -1;
    if (U_SUCCESS(status))
        length = ureldatefmt_combineDateAndTime(words, day, dayLength,
                                                reinterpret_cast<const UChar*>(time.utf16()),
                                                int32_t(time.size()), whole, 256, &status);
    // Closed before the result is checked, so that the early return below does not leak it.
    ureldatefmt_close(words);
    if (U_FAILURE(status) || length < 0) return styled(date, Style::medium, Style::shortStyle, locale, zone);
    return QString(reinterpret_cast<const QChar*>(whole), length);
}

} // namespace LocaleDates
