/*
 * Builds short date and time patterns by cutting a QLocale format into fields and literal text,
 * dropping the unwanted fields and gluing the rest back together. chunksOf() does the cutting and
 * joined() the gluing. In between, the two format functions edit the list, and isSeparator()
 * decides whether the text before a dropped field goes with it. monthDayTime() then formats a
 * moment with both patterns. No state is kept, so each call cuts the locale's formats again.
 */
#include "records/LocaleDates.h"

#include <QList>

namespace LocaleDates {
namespace {

// A date or time format split into fields (runs of one pattern letter) and the literal text between.
struct Chunk {
    QString text;
    bool field = false;
};

// Joining the texts of the result in order gives `format` back unchanged, so an edit to the list
// touches only the chunks it names. "d. MMMM" becomes field "d", literal ". ", field "MMMM".
QList<Chunk> chunksOf(const QString& format) {
    static const QString letters = QStringLiteral("dMyhHmszaApPtjL");
    QList<Chunk> chunks;
    for (qsizetype i = 0; i < format.size();) {
        const QChar c = format.at(i);
        if (letters.contains(c)) {
            qsizetype j = i;
            while (j < format.size() && format.at(j) == c)
                ++j;
            chunks.append({format.mid(i, j - i), true});
            i = j;
            continue;
        }
        Chunk literal;
        while (i < format.size() && !letters.contains(format.at(i))) {
            if (format.at(i) == QLatin1Char('\'')) {
                // A quoted literal runs to the next quote and is kept with its quotes.
                const qsizetype end = format.indexOf(QLatin1Char('\''), i + 1);
                // An unclosed quote takes the rest of the format. A doubled quote ('') ends at
                // once and is copied as it is, so it keeps its meaning as an escaped quote.
                const qsizetype stop = end < 0 ? format.size() : end + 1;
                literal.text += format.mid(i, stop - i);
                i = stop;
            } else {
                literal.text += format.at(i++);
            }
        }
        if (!chunks.isEmpty() && !chunks.last().field)
            chunks.last().text += literal.text;
        else
            chunks.append(literal);
    }
    return chunks;
}

// Letters, digits and quotes mark text that carries meaning, such as "日" or a quoted word; only
// punctuation, spaces and symbols count as a separator.
bool isSeparator(const QString& literal) {
    for (QChar c : literal)
        if (c.isLetterOrNumber() || c == QLatin1Char('\'')) return false;
    return true;
}

QString joined(const QList<Chunk>& chunks) {
    QString format;
    for (const Chunk& chunk : chunks)
        format += chunk.text;
    return format.trimmed();
}

} // namespace

// "dddd, MMMM d, yyyy" loses "dddd" with the ", " after it, then "yyyy" with the ", " before it,
// and "MMMM d" is left to become "MMM d".
QString monthDayFormat(const QLocale& locale) {
    QList<Chunk> chunks = chunksOf(locale.dateFormat(QLocale::LongFormat));
    for (qsizetype i = 0; i < chunks.size();) {
        const Chunk& chunk = chunks.at(i);
        const bool drop =
            chunk.field && (chunk.text.startsWith(QLatin1Char('y')) || chunk.text == QLatin1String("ddd") ||
                            chunk.text == QLatin1String("dddd"));
        if (!drop) {
            ++i;
            continue;
        }
        // The text after a dropped field belongs to it ("yyyy年", "dddd, "); at the end, the
        // separator before it goes with it (", yyyy") but a suffix of the day stays ("d日dddd").
        if (i + 1 < chunks.size() && !chunks.at(i + 1).field) {
            chunks.removeAt(i + 1);
        } else if (i + 1 == chunks.size() && i > 0 && !chunks.at(i - 1).field &&
                   isSeparator(chunks.at(i - 1).text)) {
            chunks.removeAt(i - 1);
            // Removing the chunk in front moved the field down by one; without this step the
            // removal below would miss it.
            --i;
        }
        chunks.removeAt(i);
    }
    // Only the full month name is shortened; a numeric month stays as the locale has it.
    for (Chunk& chunk : chunks)
        if (chunk.field && chunk.text == QLatin1String("MMMM")) chunk.text = QStringLiteral("MMM");
    return joined(chunks);
}

QString hourMinuteFormat(const QLocale& locale) {
    QList<Chunk> chunks = chunksOf(locale.timeFormat(QLocale::ShortFormat));
    for (qsizetype i = 0; i < chunks.size();) {
        const Chunk& chunk = chunks.at(i);
        if (!chunk.field ||
            !(chunk.text.startsWith(QLatin1Char('s')) || chunk.text.startsWith(QLatin1Char('z')))) {
            ++i;
            continue;
        }
        // Here the separator in front goes and the text behind stays: "h:mm:ss AP" becomes "h:mm
        // AP", with the space before the marker kept.
        if (i > 0 && !chunks.at(i - 1).field && isSeparator(chunks.at(i - 1).text)) {
            chunks.removeAt(i - 1);
            --i;
        }
        chunks.removeAt(i);
    }
    return joined(chunks);
}

QString monthDayTime(const QDateTime& when, const QLocale& locale) {
    // The ", " is added after formatting, so it is never read as part of a pattern.
    return locale.toString(when.date(), monthDayFormat(locale)) + QLatin1String(", ") +
           locale.toString(when.time(), hourMinuteFormat(locale));
}

} // namespace LocaleDates
