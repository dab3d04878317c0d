/*
 * Converts between QDateTime and one fixed text form in UTC with whole seconds. The parser also
 * accepts numeric offsets and turns them into UTC, and the stamp for file names is derived from
 * the formatter, so a change to the format changes those names too.
 */
#include "records/IsoDate.h"

#include <QRegularExpression>
#include <QTimeZone>

namespace IsoDate {

QString format(const QDateTime& when) {
    const QDateTime utc = when.toUTC();
    const QDateTime whole = QDateTime::fromSecsSinceEpoch(utc.toSecsSinceEpoch(), QTimeZone::utc());
    return whole.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")) + QLatin1Char('Z');
}

std::optional<QDateTime> parse(const QString& text) {
    static const QRegularExpression form(QStringLiteral(
        "^(\\d{4})-(\\d{2})-(\\d{2})T(\\d{2}):(\\d{2}):(\\d{2})(Z|([+-])(\\d{2}):(\\d{2}))$"));
    const QRegularExpressionMatch m = form.match(text);
    if (!m.hasMatch()) return std::nullopt;
    const QDate date(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    const QTime time(m.captured(4).toInt(), m.captured(5).toInt(), m.captured(6).toInt());
    // Catches digits that fit the pattern but name no real moment, such as February 30 or second
    // 60.
    if (!date.isValid() || !time.isValid()) return std::nullopt;
    int offset = 0;
    if (m.captured(7) != QLatin1String("Z")) {
        const int hours = m.captured(9).toInt();
        const int minutes = m.captured(10).toInt();
        if (hours > 23 || minutes > 59) return std::nullopt;
        offset = (hours * 60 + minutes) * 60 * (m.captured(8) == QLatin1String("-") ? -1 : 1);
    }
    const QDateTime local(date, time, QTimeZone::utc());
    // The fields were read as if they were UTC, so the offset is taken away: 10:00:00+02:00 has
    // offset 7200 and gives 08:00:00Z.
    return local.addSecs(-offset);
}

QString fileStamp(const QDateTime& when) { return format(when).replace(QLatin1Char(':'), QLatin1Char('-')); }

} // namespace IsoDate
