#include "records/ShotLogIndex.h"

#include "records/ShotLog.h"

#include <QHash>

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

    // Newest first, equal times in file order. Appends follow routing order, so the file is nearly
    // always in time order already: then the order is the file's backwards, run by run of equal
    // times. Otherwise a sort.
    QVector<qint32> order;
    order.reserve(lines.size());
    const bool inTimeOrder =
        std::is_sorted(lines.cbegin(), lines.cend(), [](const ShotLog::Line& a, const ShotLog::Line& b) {
            return a.routedAtMs < b.routedAtMs;
        });
    if (inTimeOrder) {
        for (qsizetype end = lines.size(); end > 0;) {
            qsizetype begin = end - 1;
            while (begin > 0 && lines.at(begin - 1).routedAtMs == lines.at(end - 1).routedAtMs)
                --begin;
            for (qsizetype k = begin; k < end; ++k)
                order.append(qint32(k));
            end = begin;
        }
    } else {
        for (qsizetype k = 0; k < lines.size(); ++k)
            order.append(qint32(k));
        std::stable_sort(order.begin(), order.end(), [&lines](qint32 a, qint32 b) {
            return lines.at(a).routedAtMs > lines.at(b).routedAtMs;
        });
    }

    // The lines the other index already found sound: found by id, then compared whole.
    QHash<quint64, qint32> sound;
    if (known) {
        sound.reserve(known->entryCount());
        for (qsizetype r = 0; r < known->m_rows.size(); ++r)
            if (!known->m_rows.at(r).isDay) sound.insert(known->m_rows.at(r).key, qint32(r));
    }
    const auto isSound = [&](quint64 key, QByteArrayView text) {
        const auto it = sound.constFind(key);
        return it != sound.constEnd() && known->line(*it) == text;
    };

    index.m_rows.reserve(lines.size() + lines.size() / 8 + 1);
    DayFinder days(window.zone);
    qsizetype nextReport = std::max<qsizetype>(1, firstBatch);
    for (const qint32 at : order) {
        const ShotLog::Line& line = lines.at(at);
        if (stopped && stopped()) return index;
        if (line.length > std::numeric_limits<qint32>::max()) continue;
        const QByteArrayView text(data.constData() + line.offset, line.length);
        const quint64 key = idKey(line.id);
        if (!line.decoded && !isSound(key, text) && !ShotEntry::fromJson(text)) continue;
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
        row.key = key;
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
