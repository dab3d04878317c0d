#pragma once

#include "records/ShotEntry.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QSet>
#include <QString>

#include <functional>
#include <mutex>
#include <optional>

// The Shot Log, "shots.jsonl" in the support folder: one ShotEntry per line, appended as shots
// are routed, changed in place by rewriting the whole file, swept by age.
//
// The file is handled as bytes split at line feeds. A line that does not decode as an entry (torn,
// not UTF-8, from another version) is skipped by readers and kept byte for byte by every rewrite
// and sweep. Failures are recorded in the event log, never raised. One mutex per object
// serialises the file operations; any thread may call any of them.
//
// No reader takes in more than maxBytes of the file. A log that grew past it is set aside whole, by
// the first operation that reads it, under a free name beside it ("shots-too-large.jsonl", ...; the
// event log says "support-file-set-aside"), and the log starts again empty.
class ShotLog {
public:
    // The most the log's readers take in.
    static constexpr qint64 maxBytes = qint64(64) << 20;

    // The log of the support folder, made on first use with the support folder of that moment.
    static ShotLog& shared();

    // A log for any file; nothing is touched on disk.
    explicit ShotLog(QString url);

    QString fileURL() const { return m_url; }

    // Adds the entry as the last line, creating the file (mode 0600) when needed. The first
    // append of this object narrows the file's mode to 0600; a torn last line gets its line feed
    // first, so the entry always starts a line of its own. The line is written whole or not at all
    // (what a full disk let through is cut off again); false when it was not written.
    bool append(const ShotEntry& entry);
    enum class Appended { written, failed, busy };
    // As append(), but never waits for another operation of this log (a rewrite of the whole file
    // on another thread): busy, with nothing written, while one is under way.
    Appended appendNow(const ShotEntry& entry);

    // The entries routed within `days` calendar days before `now` (at or after the same wall-clock
    // time that many days earlier), newest first; equal times keep their file order.
    QList<ShotEntry> entries(qint64 days, const QDateTime& now);

    // The newest entry, read from the end of the file: the last line that decodes, when it was
    // routed within `days` calendar days before `now`. Appends follow routing order, so this is
    // the first of entries(days, now) without reading the rest of the log.
    std::optional<ShotEntry> newest(qint64 days, const QDateTime& now);

    // The entries of entries(days, now), read from the end of the file back to the first entry routed
    // a day or more before the cut-off (appends follow routing order, so an entry of the window that
    // stands before it is missed), never further back than maxBytes. Never waits for another operation of this log:
    // the file is only ever replaced whole, so the read sees one version of it, and a line being
    // appended the same moment may be missing.
    QList<ShotEntry> recentEntries(qint64 days, const QDateTime& now);

    // The file's bytes as they are now, read under the log's lock; empty when it is missing or
    // cannot be read. For readers that show many entries from one consistent copy (see scan()).
    QByteArray snapshot();

    // A line of a snapshot that may hold an entry.
    struct Line {
        qsizetype offset = 0; // where the line starts in the snapshot
        qsizetype length = 0; // its length without the line feed
        QByteArray id;        // the entry's id (shares the snapshot's memory where it can)
        qint64 routedAtMs = 0;
        bool decoded = false; // decoded in full on the way: a sound entry
    };
    // The lines of `bytes` that may hold entries routed within `days` calendar days before `now`, in
    // file order, found without decoding them wherever a quick look is certain of their id and
    // routing time; a line it is not certain of is decoded in full and left out unless it decodes.
    // Lines that hold no entry, or one routed earlier, are left out. A line found by the quick look
    // may still fail to decode in full. `bytes` must outlive the ids.
    static QList<Line> scan(const QByteArray& bytes, qint64 days, const QDateTime& now);

    // Replaces the lines whose entries have the same id as one of `changed` (the later one wins
    // when the list holds an id twice). Never adds lines. False when the log could not be read or
    // the changed file could not be put in place; true otherwise, also when nothing matched.
    bool update(const ShotEntry& changed);
    bool update(const QList<ShotEntry>& changed);

    struct Mutation {
        // The changed entry (of the last line holding the id), or nothing when no line holds it.
        std::optional<ShotEntry> entry;
        // False when the log could not be read or the changed file could not be put in place:
        // the entry above is then not what the file holds.
        bool saved = true;
    };
    // Applies `change` to the entry or entries with this id and rewrites the file. `change` must
    // not call this log.
    Mutation mutate(const QString& id, const std::function<void(ShotEntry&)>& change);

    // Asks `change` about every entry of the log and replaces those it gives a replacement for;
    // gives the replacements in file order, or nothing when the file could not be read or written.
    // Every line is decoded, so this is for rare changes that no id names. `change` must not call
    // this log.
    using Change = std::function<std::optional<ShotEntry>(const ShotEntry&)>;
    QList<ShotEntry> updateEach(const Change& change);

    // Drops the entries routed before the cut-off of `keepDays` calendar days before `now`.
    // Refuses (and records "shotlog-sweep-refused") when the log has 11 lines or more and fewer
    // than half would stay. Before dropping anything the old file is copied byte for byte to
    // "<log>.bak"; when that copy cannot be written nothing is dropped.
    void sweep(qint64 keepDays, const QDateTime& now);

    // Replaces `target` with `bytes` through a private temporary file and a rename: the one way the
    // Shot Log and the event log are rewritten. True when the target now holds exactly `bytes`.
    static bool replacePrivately(const QString& target, const QByteArray& bytes);

    // Whether a line appended to the file needs no line feed in front of it: true when the file
    // is missing, unreadable or empty, or ends with a line feed.
    static bool endsWithNewline(const QString& path);

    // The moment `days` calendar days before `now` in local time; the distant past when the
    // calendar cannot work it out (a count of days beyond its range among them).
    static QDateTime cutoff(qint64 days, const QDateTime& now);

private:
    // The file's bytes, the log's lock held: empty for a missing file and for one set aside for
    // being past maxBytes; nothing when it cannot be read.
    std::optional<QByteArray> readHeld();
    // append() with the log's lock held.
    bool appendHeld(const ShotEntry& entry);
    // Rewrites the lines whose entries `change` replaces. Only lines that may hold one of `ids`
    // are decoded (every line without `ids`). False when the file could not be read or written.
    bool rewrite(const QString& op, const QSet<QByteArray>* ids, const Change& change);

    const QString m_url;
    std::mutex m_lock;
    bool m_tightened = false;
};
