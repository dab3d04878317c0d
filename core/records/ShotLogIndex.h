#pragma once

#include "records/ShotEntry.h"

#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QTimeZone>
#include <QVector>

#include <functional>
#include <optional>

// The entries of one snapshot of the Shot Log within a window of calendar days, as a list shows
// them: newest first (equal times in file order), under one row per calendar day in a time zone. Every
// entry's line is known to decode; lines that do not are left out and never touched. The rows are
// small and point into the snapshot, which the index keeps; an entry is decoded when it is asked
// for. Copies share their data.
class ShotLogIndex {
public:
    struct Row {
        qint64 routedAtMs = 0; // an entry's routing time; a day row's start
        quint64 key = 0;       // an entry's id hashed, or dayKey() of a day row
        qsizetype offset = 0;  // an entry's line in bytes()
        qint32 length = 0;
        qint32 day = 0; // index into days()
        bool isDay = false;
        bool operator==(const Row&) const = default;
    };

    // The day of `now` in `zone` and the `days` - 1 days before it, each from its midnight: a
    // window of 1 is today alone.
    struct Window {
        int days = 7;
        QDateTime now;
        QTimeZone zone = QTimeZone::systemTimeZone();
        // The first moment inside the window.
        qint64 startMs() const;
    };

    ShotLogIndex() = default;

    // Builds the index of `bytes` (a snapshot of the log) for `window`. Lines whose text an index
    // of `known` holds are not decoded again. `progress`, when given, sees the index built so far
    // each time it has grown to `firstBatch` rows and then to twice the size of the last call;
    // `stopped`, when it answers true, ends the build early. complete() tells the two apart.
    static ShotLogIndex build(QByteArray bytes, const Window& window, const ShotLogIndex* known = nullptr,
                              const std::function<void(const ShotLogIndex&)>& progress = {},
                              const std::function<bool()>& stopped = {}, qsizetype firstBatch = 200);

    const QByteArray& bytes() const { return m_bytes; }
    const QVector<Row>& rows() const { return m_rows; }
    const QVector<QDate>& days() const { return m_days; }
    // The window it was built for.
    const Window& window() const { return m_window; }
    bool complete() const { return m_complete; }
    qsizetype entryCount() const { return m_entries; }

    bool isDay(qsizetype row) const { return m_rows.at(row).isDay; }
    QDate day(qsizetype row) const { return m_days.at(m_rows.at(row).day); }
    // The line of an entry row (empty for a day row).
    QByteArrayView line(qsizetype row) const;
    // The entry of an entry row; nothing for a day row.
    std::optional<ShotEntry> entry(qsizetype row) const;
    // An entry row that ends its day's group (the next row is another day, or there is none).
    bool endsDay(qsizetype row) const;

    // The key of a day row: never equal to an entry's key in practice, and equal for the same day.
    static quint64 dayKey(const QDate& date) { return (quint64(1) << 63) | quint64(date.toJulianDay()); }
    static quint64 idKey(QByteArrayView id);

private:
    QByteArray m_bytes;
    QVector<Row> m_rows;
    QVector<QDate> m_days;
    Window m_window;
    qsizetype m_entries = 0;
    bool m_complete = false;
};
