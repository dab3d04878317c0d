#include "records/UpdateState.h"

#include <QList>

namespace {

// A date or time format split into fields (runs of one pattern letter) and the literal text between.
struct Chunk {
    QString text;
    bool field = false;
};

QList<Chunk> chunksOf(const QString& format) {
    static const QString letters = QStringLiteral("dMyhHmszaApPtjL");
    QList<Chunk> chunks;
    for (qsizetype i = 0; i < format.size();) {
        const QChar c = format.at(i);
        if (letters.contains(c)) {
            qsizetype j = i;
            while (j < format.size() && format.at(j) == c) ++j;
            chunks.append({format.mid(i, j - i), true});
            i = j;
            continue;
        }
        Chunk literal;
        while (i < format.size() && !letters.contains(format.at(i))) {
            if (format.at(i) == QLatin1Char('\'')) {
                // A quoted literal runs to the next quote and is kept with its quotes.
                const qsizetype end = format.indexOf(QLatin1Char('\''), i + 1);
                const qsizetype stop = end < 0 ? format.size() : end + 1;
                literal.text += format.mid(i, stop - i);
                i = stop;
            } else {
                literal.text += format.at(i++);
            }
        }
        if (!chunks.isEmpty() && !chunks.last().field) chunks.last().text += literal.text;
        else chunks.append(literal);
    }
    return chunks;
}

bool isSeparator(const QString& literal) {
    for (QChar c : literal)
        if (c.isLetterOrNumber() || c == QLatin1Char('\'')) return false;
    return true;
}

QString joined(const QList<Chunk>& chunks) {
    QString format;
    for (const Chunk& chunk : chunks) format += chunk.text;
    return format.trimmed();
}

// The locale's abbreviated month and day ("Mar 1", "1. März", "3月1日"), made from its long date
// format with the weekday and the year left out.
QString monthDayFormat(const QLocale& locale) {
    QList<Chunk> chunks = chunksOf(locale.dateFormat(QLocale::LongFormat));
    for (qsizetype i = 0; i < chunks.size();) {
        const Chunk& chunk = chunks.at(i);
        const bool drop = chunk.field
            && (chunk.text.startsWith(QLatin1Char('y')) || chunk.text == QLatin1String("ddd")
                || chunk.text == QLatin1String("dddd"));
        if (!drop) {
            ++i;
            continue;
        }
        // The text after a dropped field belongs to it ("yyyy年", "dddd, "); at the end, the
        // separator before it goes with it (", yyyy") but a suffix of the day stays ("d日dddd").
        if (i + 1 < chunks.size() && !chunks.at(i + 1).field) {
            chunks.removeAt(i + 1);
        } else if (i + 1 == chunks.size() && i > 0 && !chunks.at(i - 1).field && isSeparator(chunks.at(i - 1).text)) {
            chunks.removeAt(i - 1);
            --i;
        }
        chunks.removeAt(i);
    }
    for (Chunk& chunk : chunks)
        if (chunk.field && chunk.text == QLatin1String("MMMM")) chunk.text = QStringLiteral("MMM");
    return joined(chunks);
}

// Hours (with the AM/PM marker where the locale uses one) and minutes: the locale's short time
// format without seconds, which a few locales put there.
QString hourMinuteFormat(const QLocale& locale) {
    QList<Chunk> chunks = chunksOf(locale.timeFormat(QLocale::ShortFormat));
    for (qsizetype i = 0; i < chunks.size();) {
        const Chunk& chunk = chunks.at(i);
        if (!chunk.field || !(chunk.text.startsWith(QLatin1Char('s')) || chunk.text.startsWith(QLatin1Char('z')))) {
            ++i;
            continue;
        }
        if (i > 0 && !chunks.at(i - 1).field && isSeparator(chunks.at(i - 1).text)) {
            chunks.removeAt(i - 1);
            --i;
        }
        chunks.removeAt(i);
    }
    return joined(chunks);
}

QString timeText(const QDateTime& when, const QLocale& locale) {
    return locale.toString(when.time(), hourMinuteFormat(locale));
}

} // namespace

std::optional<QString> UpdateAvailability::offered() const {
    if (m_kind != Kind::Available) return std::nullopt;
    return m_version;
}

std::optional<UpdateAvailability::MenuRow> UpdateAvailability::menuRow() const {
    if (m_kind != Kind::Available) return std::nullopt;
    return MenuRow {QLatin1Char('v') + m_version + QLatin1String(" Available"),
                    QStringLiteral("Click to learn more\u2026")};
}

QString UpdateAvailability::statusLine(bool checking, bool failed) const {
    if (checking) return QStringLiteral("Checking\u2026");
    switch (m_kind) {
    case Kind::Available: return QLatin1Char('v') + m_version + QLatin1String(" is available.");
    case Kind::UpToDate: return QStringLiteral("You're up to date.");
    case Kind::Unknown: break;
    }
    return failed ? QStringLiteral("The update server could not be reached.") : QStringLiteral("Not checked yet.");
}

QString UpdateAvailability::symbol() const {
    switch (m_kind) {
    case Kind::Available: return QStringLiteral("arrow.down.circle");
    case Kind::UpToDate: return QStringLiteral("checkmark.circle");
    case Kind::Unknown: break;
    }
    return QStringLiteral("arrow.triangle.2.circlepath");
}

QString UpdateAvailability::lastCheckLine(const std::optional<QDateTime>& lastChecked, const QDateTime& now,
                                          const QLocale& locale, const QTimeZone& zone) {
    if (!lastChecked || !lastChecked->isValid()) return QStringLiteral("Never checked");
    const QDateTime when = lastChecked->toTimeZone(zone);
    const QDate today = now.toTimeZone(zone).date();
    const QString time = timeText(when, locale);
    if (when.date() == today) return QLatin1String("Last check: Today, ") + time;
    const QDate yesterday = today.addDays(-1);
    if (yesterday.isValid() && when.date() == yesterday) return QLatin1String("Last check: Yesterday, ") + time;
    return QLatin1String("Last check: ") + locale.toString(when.date(), monthDayFormat(locale)) + QLatin1String(", ") + time;
}
