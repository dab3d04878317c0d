#include "records/ShotLogIndex.h"

#include "records/ShotLog.h"

#include <QHash>
#include <QSet>

#include <algorithm>
#include <limits>

namespace {

// The calendar day of a moment in a time zone, with the span of that day, so that the next moments
// of the same day need no conversion.
class DayFinder {
public:
    explicit DayFinder(const QTimeZone& zone) : m_zone(zone) {}

    // Finds the day of `ms`, converting only when it lies outside the day last found.
    void find(qint64 ms) {
        if (m_found && ms >= m_start && ms < m_end) return;
        m_date = QDateTime::fromMSecsSinceEpoch(ms, m_zone).date();
        m_start = QDateTime(m_date, QTime(0, 0), m_zone).toMSecsSinceEpoch();
        m_end = QDateTime(m_date.addDays(1), QTime(0, 0), m_zone).toMSecsSinceEpoch();
        // A day whose midnight does not exist in this zone: at least the moment itself is inside.
        m_start = std::min(m_start, ms);
        m_end = std::max(m_end, ms + 1);
        m_found = true;
    }
    QDate date() const { return m_date; }
    qint64 start() const { return m_start; }

private:
    QTimeZone m_zone;
    bool m_found = false;
    QDate m_date;
    qint64 m_start = 0, m_end = 0;
};

} // namespace

qint64 ShotLogIndex::Window::startMs() const {
    const QDate first = now.toTimeZone(zone).date().addDays(1 - qint64(std::max(1, days)));
    const QDateTime start(first, QTime(0, 0), zone);
    return start.isValid() ? start.toMSecsSinceEpoch() : std::numeric_limits<qint64>::min();
}

quint64 ShotLogIndex::idKey(QByteArrayView id) {
    return quint64(qHash(id, 0)) & ~(quint64(1) << 63);
}

QByteArrayView ShotLogIndex::line(qsizetype row) const {
    const Row& r = m_rows.at(row);
    if (r.isDay) return {};
    return QByteArrayView(m_bytes.constData() + r.offset, r.length);
}

std::optional<ShotEntry> ShotLogIndex::entry(qsizetype row) const {
    if (row < 0 || row >= m_rows.size() || m_rows.at(row).isDay) return std::nullopt;
    return ShotEntry::fromJson(line(row));
}

bool ShotLogIndex::endsDay(qsizetype row) const {
    if (m_rows.at(row).isDay) return false;
    return row + 1 >= m_rows.size() || m_rows.at(row + 1).isDay;
}

ShotLogIndex ShotLogIndex::build(QByteArray bytes, const Window& window, const ShotLogIndex* known,
                                 const std::function<void(const ShotLogIndex&)>& progress,
                                 const std::function<bool()>& stopped, qsizetype firstBatch) {
    ShotLogIndex index;
    index.m_bytes = std::move(bytes);
    index.m_window = window;
    const QByteArray& data = index.m_bytes;

    // The log's own window of `days` reaches back further than the calendar days: a superset.
    QList<ShotLog::Line> lines = ShotLog::scan(data, std::max(1, window.days), window.now);
    const qint64 startMs = window.startMs();
    lines.removeIf([startMs](const ShotLog::Line& line) { return line.routedAtMs < startMs; });
    std::stable_sort(lines.begin(), lines.end(), [](const ShotLog::Line& a, const ShotLog::Line& b) {
        return a.routedAtMs > b.routedAtMs;
    });

    // The lines the other index already found sound, by their text.
    QSet<QByteArrayView> sound;
    if (known) {
        sound.reserve(known->entryCount());
        for (qsizetype r = 0; r < known->m_rows.size(); ++r)
            if (!known->m_rows.at(r).isDay) sound.insert(known->line(r));
    }

    index.m_rows.reserve(lines.size() + lines.size() / 8 + 1);
    DayFinder days(window.zone);
    qsizetype nextReport = std::max<qsizetype>(1, firstBatch);
    for (const ShotLog::Line& line : lines) {
        if (stopped && stopped()) return index;
        if (line.length > std::numeric_limits<qint32>::max()) continue;
        const QByteArrayView text(data.constData() + line.offset, line.length);
        if (!line.decoded && !sound.contains(text) && !ShotEntry::fromJson(text)) continue;
        days.find(line.routedAtMs);
        if (index.m_days.isEmpty() || index.m_days.last() != days.date()) {
            index.m_days.append(days.date());
            Row day;
            day.isDay = true;
            day.routedAtMs = days.start();
            day.key = dayKey(days.date());
            day.day = qint32(index.m_days.size() - 1);
            index.m_rows.append(day);
        }
        Row row;
        row.routedAtMs = line.routedAtMs;
        row.key = idKey(line.id);
        row.offset = line.offset;
        row.length = qint32(line.length);
        row.day = qint32(index.m_days.size() - 1);
        index.m_rows.append(row);
        ++index.m_entries;
        if (progress && index.m_rows.size() >= nextReport) {
            progress(index);
            nextReport = index.m_rows.size() * 2;
        }
    }
    index.m_complete = true;
    return index;
}
