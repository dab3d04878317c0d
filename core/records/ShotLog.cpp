#include "records/ShotLog.h"

#include "records/CoreError.h"
#include "records/FlightRecorder.h"
#include "records/OversizeFile.h"
#include "records/Paths.h"
#include "records/PosixFile.h"

#include <QDate>
#include <QHash>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The non-empty pieces of `bytes` between line feeds, in order, as views into `bytes`.
QList<QByteArrayView> lines(const QByteArray& bytes) {
    QList<QByteArrayView> out;
    const char* p = bytes.constData();
    const char* const end = p + bytes.size();
    while (p < end) {
        const char* nl = static_cast<const char*>(std::memchr(p, '\n', size_t(end - p)));
        if (!nl) nl = end;
        if (nl > p) out.append(QByteArrayView(p, nl - p));
        p = nl + 1;
    }
    return out;
}

// What a quick look at one line finds without decoding it: when `sure`, a JSON reader would find
// the top-level "id" and "routedAt" members exactly as given here (absent when the line has no
// such member or its value is not a string). When not sure, only a full decode can tell.
struct Peek {
    bool sure = false;
    std::optional<QByteArrayView> id;
    std::optional<QByteArrayView> routedAt;
};

class PeekScanner {
public:
    explicit PeekScanner(QByteArrayView line) : m_p(line.data()), m_n(line.size()) {}

    Peek run() {
        Peek peek;
        bool seenId = false, seenRoutedAt = false;
        skipBlanks();
        if (!take('{')) return {};
        skipBlanks();
        if (!take('}')) {
            for (;;) {
                skipBlanks();
                bool escaped = false;
                const std::optional<QByteArrayView> key = string(&escaped);
                // A key spelt with escapes could be "id" or "routedAt": leave it to the decoder.
                if (!key || escaped) return {};
                skipBlanks();
                if (!take(':')) return {};
                skipBlanks();
                std::optional<QByteArrayView> text;
                if (m_i < m_n && m_p[m_i] == '"') {
                    text = string(&escaped);
                    if (!text) return {};
                } else if (!skipValue()) {
                    return {};
                }
                const bool isId = *key == "id";
                const bool isRoutedAt = !isId && *key == "routedAt";
                if (isId || isRoutedAt) {
                    bool& seen = isId ? seenId : seenRoutedAt;
                    if (seen || (text && escaped)) return {};
                    seen = true;
                    (isId ? peek.id : peek.routedAt) = text;
                }
                skipBlanks();
                if (take(',')) continue;
                if (take('}')) break;
                return {};
            }
        }
        skipBlanks();
        if (m_i != m_n) return {};
        peek.sure = true;
        return peek;
    }

private:
    void skipBlanks() {
        while (m_i < m_n && (m_p[m_i] == ' ' || m_p[m_i] == '\t' || m_p[m_i] == '\r' || m_p[m_i] == '\n'))
            ++m_i;
    }
    bool take(char c) {
        if (m_i < m_n && m_p[m_i] == c) {
            ++m_i;
            return true;
        }
        return false;
    }
    // A string starting at the current quote: its raw content, and whether it holds escapes.
    std::optional<QByteArrayView> string(bool* escaped) {
        *escaped = false;
        if (!take('"')) return std::nullopt;
        const qsizetype start = m_i;
        while (m_i < m_n) {
            const char c = m_p[m_i];
            if (c == '"') {
                ++m_i;
                return QByteArrayView(m_p + start, m_i - 1 - start);
            }
            if (c == '\\') {
                *escaped = true;
                m_i += 2;
            } else {
                ++m_i;
            }
        }
        return std::nullopt;
    }
    // Any value other than a string: a number, a literal, or a nested object or array.
    bool skipValue() {
        if (m_i >= m_n) return false;
        if (m_p[m_i] == '{' || m_p[m_i] == '[') {
            int depth = 0;
            while (m_i < m_n) {
                const char c = m_p[m_i];
                if (c == '"') {
                    bool escaped = false;
                    if (!string(&escaped)) return false;
                    continue;
                }
                ++m_i;
                if (c == '{' || c == '[')
                    ++depth;
                else if ((c == '}' || c == ']') && --depth == 0)
                    return true;
            }
            return false;
        }
        const qsizetype start = m_i;
        while (m_i < m_n && std::strchr(",}] \t\r\n", m_p[m_i]) == nullptr)
            ++m_i;
        return m_i > start;
    }

    const char* m_p;
    qsizetype m_n;
    qsizetype m_i = 0;
};

Peek peek(QByteArrayView line) {
    return PeekScanner(line).run();
}

// Seconds since the epoch of a date in the form the log writes, "YYYY-MM-DDTHH:MM:SSZ"; nothing
// for any other text (which then needs the full reader).
std::optional<qint64> quickDate(QByteArrayView text) {
    if (text.size() != 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' ||
        text[16] != ':' || text[19] != 'Z')
        return std::nullopt;
    int parts[6];
    const int at[6] = {0, 5, 8, 11, 14, 17};
    const int width[6] = {4, 2, 2, 2, 2, 2};
    for (int k = 0; k < 6; ++k) {
        int v = 0;
        for (int j = 0; j < width[k]; ++j) {
            const char c = text[at[k] + j];
            if (c < '0' || c > '9') return std::nullopt;
            v = v * 10 + (c - '0');
        }
        parts[k] = v;
    }
    if (!QDate::isValid(parts[0], parts[1], parts[2]) || parts[3] > 23 || parts[4] > 59 || parts[5] > 59)
        return std::nullopt;
    const qint64 days = QDate(parts[0], parts[1], parts[2]).toJulianDay() - QDate(1970, 1, 1).toJulianDay();
    return days * 86400 + parts[3] * 3600 + parts[4] * 60 + parts[5];
}

// Where a line stands against a cut-off without decoding it, when that can be told for sure.
enum class Age { Recent, Old, NotAnEntry, Unknown };

Age age(QByteArrayView line, qint64 cutoffMs) {
    const Peek p = peek(line);
    if (!p.sure) return Age::Unknown;
    if (!p.routedAt || !p.id) return Age::NotAnEntry;
    const std::optional<qint64> seconds = quickDate(*p.routedAt);
    if (!seconds) return Age::Unknown;
    return *seconds * 1000 >= cutoffMs ? Age::Recent : Age::Old;
}

qint64 cutoffMs(const QDateTime& cutoff) {
    return cutoff.isValid() ? cutoff.toMSecsSinceEpoch() : std::numeric_limits<qint64>::min();
}

// Hands the non-empty lines of the open file `fd` to `take`, last line first, until `take` says
// false; no further back than ShotLog::maxBytes from the end. Blocks are read backwards; `tail` holds
// the bytes from the block start up to the last line not yet handed over. A block is at least as
// large as that unfinished line, so one very long line costs a few doubling reads rather than one
// copy per block.
void linesFromEnd(int fd, const std::function<bool(QByteArrayView)>& take) {
    const qint64 bound = ShotLog::maxBytes;
    const off_t fileEnd = ::lseek(fd, 0, SEEK_END);
    off_t end = fileEnd;
    QByteArray tail;
    bool more = true;
    while (more && end > 0 && fileEnd - end < bound) {
        const qsizetype want =
            std::min<qint64>(std::max<qsizetype>(64 * 1024, tail.size()), bound - (fileEnd - end));
        const qsizetype size = qsizetype(std::min<off_t>(want, end));
        QByteArray chunk(size, Qt::Uninitialized);
        ssize_t n;
        do {
            n = ::pread(fd, chunk.data(), size_t(size), end - size);
        } while (n < 0 && errno == EINTR);
        if (n != size) break;
        end -= size;
        tail.prepend(chunk);
        qsizetype stop = tail.size();
        for (;;) {
            const qsizetype nl = stop > 0 ? tail.lastIndexOf('\n', stop - 1) : -1;
            // The first piece of the block is a whole line only at the start of the file.
            const qsizetype start = nl >= 0 ? nl + 1 : 0;
            if ((nl >= 0 || end == 0) && stop > start) {
                more = take(QByteArrayView(tail.constData() + start, stop - start));
                if (!more) break;
            }
            if (nl < 0) break;
            stop = nl;
        }
        tail.truncate(stop);
    }
}

void record(const QString& event, const FlightRecorder::Fields& fields) {
    FlightRecorder::shared().record(event, fields);
}

} // namespace

ShotLog& ShotLog::shared() {
    static ShotLog log(Paths::shotLog());
    return log;
}

ShotLog::ShotLog(QString url) : m_url(std::move(url)) {}

bool ShotLog::replacePrivately(const QString& target, const QByteArray& bytes) {
    return PosixFile::replacePrivately(target, bytes);
}

bool ShotLog::endsWithNewline(const QString& path) {
    const int fd = PosixFile::openRegular(path, O_RDONLY);
    if (fd < 0) return true;
    const off_t end = ::lseek(fd, 0, SEEK_END);
    if (end <= 0) {
        ::close(fd);
        return true;
    }
    char last = 0;
    ssize_t n;
    do {
        n = ::pread(fd, &last, 1, end - 1);
    } while (n < 0 && errno == EINTR);
    ::close(fd);
    return n == 1 && last == '\n';
}

QDateTime ShotLog::cutoff(qint64 days, const QDateTime& now) {
    // Counted in local time, given in UTC: comparing with the entries' UTC dates is then cheap.
    // Beyond a hundred million days (some 270,000 years) no cut-off is a real date: more days keep
    // everything, fewer (negative) days are held there.
    constexpr qint64 calendarDays = 100'000'000;
    if (days > calendarDays) return QDateTime();
    const QDateTime earlier = now.toLocalTime().addDays(-std::max(days, -calendarDays));
    return earlier.isValid() ? earlier.toUTC() : QDateTime();
}

bool ShotLog::append(const ShotEntry& entry) {
    const std::lock_guard<std::mutex> hold(m_lock);
    return appendHeld(entry);
}

ShotLog::Appended ShotLog::appendNow(const ShotEntry& entry) {
    const std::unique_lock<std::mutex> hold(m_lock, std::try_to_lock);
    if (!hold.owns_lock()) return Appended::busy;
    return appendHeld(entry) ? Appended::written : Appended::failed;
}

bool ShotLog::appendHeld(const ShotEntry& entry) {
    const std::optional<QByteArray> json = entry.toJson();
    if (!json || !json->isValidUtf8()) {
        record(QStringLiteral("shotlog-append-failed"), {{"why", "encode"}, {"id", entry.id}});
        return false;
    }
    QByteArray line = *json + '\n';

    try {
        Paths::ensure();
    } catch (const CoreError& e) {
        record(QStringLiteral("shotlog-append-failed"), {{"why", "folder"}, {"error", e.sentence()}});
    }
    // Only a regular file is written: a FIFO, a folder or a device under the log's name stays as
    // it is, unopened for good, and the line waits.
    const int fd = PosixFile::openRegular(m_url, O_WRONLY | O_APPEND | O_CREAT, 0600);
    if (fd < 0) {
        record(QStringLiteral("shotlog-append-failed"), {{"why", "open"}, {"errno", QString::number(errno)}});
        return false;
    }
    if (!m_tightened) {
        (void)::fchmod(fd, 0600);
        m_tightened = true;
    }
    if (!endsWithNewline(m_url)) line.prepend('\n');
    // The line goes in whole or not at all: what a full disk let through of it is cut off again, so
    // the file never ends in a torn line.
    bool cut = false;
    const int err = PosixFile::appendWhole(fd, line, &cut);
    if (err != 0) {
        record(QStringLiteral("shotlog-append-failed"), {{"why", "write"},
                                                         {"errno", QString::number(err)},
                                                         {"id", entry.id},
                                                         {"cut", cut ? "true" : "false"}});
    }
    ::close(fd);
    return err == 0;
}

QList<ShotEntry> ShotLog::entries(qint64 days, const QDateTime& now) {
    QByteArray bytes;
    {
        const std::lock_guard<std::mutex> hold(m_lock);
        bytes = readHeld().value_or(QByteArray());
    }
    const QDateTime from = cutoff(days, now);
    const qint64 fromMs = cutoffMs(from);
    QList<ShotEntry> out;
    for (const QByteArrayView line : lines(bytes)) {
        const Age a = age(line, fromMs);
        if (a == Age::Old || a == Age::NotAnEntry) continue;
        std::optional<ShotEntry> entry = ShotEntry::fromJson(line);
        if (entry && (!from.isValid() || entry->routedAt >= from)) out.append(std::move(*entry));
    }
    std::stable_sort(out.begin(), out.end(),
                     [](const ShotEntry& a, const ShotEntry& b) { return a.routedAt > b.routedAt; });
    return out;
}

QByteArray ShotLog::snapshot() {
    const std::lock_guard<std::mutex> hold(m_lock);
    return readHeld().value_or(QByteArray());
}

std::optional<QByteArray> ShotLog::readHeld() {
    int error = 0;
    std::optional<QByteArray> bytes = PosixFile::readAll(m_url, &error, maxBytes);
    if (bytes || error != EFBIG) return bytes;
    const std::optional<PosixFile::Identity> found = PosixFile::identity(m_url);
    if (OversizeFile::setAside(m_url, found ? qint64(found->size) : -1, maxBytes).isEmpty()) return std::nullopt;
    return QByteArray();
}

QList<ShotLog::Line> ShotLog::scan(const QByteArray& bytes, qint64 days, const QDateTime& now) {
    const QDateTime from = cutoff(days, now);
    const qint64 fromMs = cutoffMs(from);
    QList<Line> out;
    out.reserve(bytes.count('\n') + 1);
    for (const QByteArrayView line : lines(bytes)) {
        Line found;
        found.offset = line.data() - bytes.constData();
        found.length = line.size();
        const Peek p = peek(line);
        const std::optional<qint64> seconds = p.sure && p.routedAt ? quickDate(*p.routedAt) : std::nullopt;
        if (p.sure && (!p.id || !p.routedAt)) continue; // not an entry
        if (seconds && p.id) {
            if (*seconds * 1000 < fromMs) continue;
            found.id = QByteArray::fromRawData(p.id->data(), p.id->size());
            found.routedAtMs = *seconds * 1000;
        } else {
            const std::optional<ShotEntry> entry = ShotEntry::fromJson(line);
            if (!entry || (from.isValid() && entry->routedAt < from)) continue;
            found.id = entry->id.toUtf8();
            found.routedAtMs = entry->routedAt.toMSecsSinceEpoch();
            found.decoded = true;
        }
        out.append(std::move(found));
    }
    return out;
}

std::optional<ShotEntry> ShotLog::newest(qint64 days, const QDateTime& now) {
    std::optional<ShotEntry> found;
    {
        const std::lock_guard<std::mutex> hold(m_lock);
        const int fd = PosixFile::openRegular(m_url, O_RDONLY);
        if (fd < 0) return std::nullopt;
        struct stat st {};
        if (::fstat(fd, &st) == 0 && st.st_size > maxBytes) {
            ::close(fd);
            (void)OversizeFile::setAside(m_url, qint64(st.st_size), maxBytes);
            return std::nullopt;
        }
        linesFromEnd(fd, [&found](QByteArrayView line) {
            found = ShotEntry::fromJson(line);
            return !found;
        });
        ::close(fd);
    }
    if (!found) return std::nullopt;
    const QDateTime from = cutoff(days, now);
    if (from.isValid() && found->routedAt < from) return std::nullopt;
    return found;
}

QList<ShotEntry> ShotLog::recentEntries(qint64 days, const QDateTime& now) {
    const QDateTime from = cutoff(days, now);
    const qint64 fromMs = cutoffMs(from);
    QList<ShotEntry> out;
    const int fd = PosixFile::openRegular(m_url, O_RDONLY);
    if (fd < 0) return out;
    // Lines a little out of routing order (the clock set back) are passed over: the read stops at the
    // first entry routed a day or more before the cut-off.
    constexpr qint64 dayMs = 86'400'000;
    const qint64 stopMs = fromMs < std::numeric_limits<qint64>::min() + dayMs ? fromMs : fromMs - dayMs;
    linesFromEnd(fd, [&](QByteArrayView line) {
        const Age a = age(line, fromMs);
        if (a == Age::NotAnEntry) return true;
        if (a == Age::Old) return age(line, stopMs) != Age::Old;
        std::optional<ShotEntry> entry = ShotEntry::fromJson(line);
        if (!entry) return true;
        if (from.isValid() && entry->routedAt < from) return entry->routedAt.toMSecsSinceEpoch() >= stopMs;
        out.append(std::move(*entry));
        return true;
    });
    ::close(fd);
    // Found newest line first: back to file order, so that equal times keep it.
    std::reverse(out.begin(), out.end());
    std::stable_sort(out.begin(), out.end(),
                     [](const ShotEntry& a, const ShotEntry& b) { return a.routedAt > b.routedAt; });
    return out;
}

bool ShotLog::update(const ShotEntry& changed) {
    return update(QList<ShotEntry>{changed});
}

bool ShotLog::update(const QList<ShotEntry>& changed) {
    if (changed.isEmpty()) return true;
    QHash<QString, ShotEntry> byId;
    QSet<QByteArray> ids;
    for (const ShotEntry& e : changed) {
        byId.insert(e.id, e);
        ids.insert(e.id.toUtf8());
    }
    return rewrite(QStringLiteral("update"), &ids, [&byId](const ShotEntry& e) -> std::optional<ShotEntry> {
        const auto it = byId.constFind(e.id);
        if (it == byId.constEnd()) return std::nullopt;
        return *it;
    });
}

ShotLog::Mutation ShotLog::mutate(const QString& id, const std::function<void(ShotEntry&)>& change) {
    Mutation result;
    const QSet<QByteArray> ids{id.toUtf8()};
    result.saved =
        rewrite(QStringLiteral("mutate"), &ids, [&](const ShotEntry& e) -> std::optional<ShotEntry> {
            if (e.id != id) return std::nullopt;
            ShotEntry copy = e;
            change(copy);
            result.entry = copy;
            return copy;
        });
    return result;
}

QList<ShotEntry> ShotLog::updateEach(const Change& change) {
    QList<ShotEntry> changed;
    const bool saved =
        rewrite(QStringLiteral("update"), nullptr, [&](const ShotEntry& e) -> std::optional<ShotEntry> {
            std::optional<ShotEntry> next = change(e);
            if (next) changed << *next;
            return next;
        });
    return saved ? changed : QList<ShotEntry>();
}

bool ShotLog::rewrite(const QString& op, const QSet<QByteArray>* ids, const Change& change) {
    const std::lock_guard<std::mutex> hold(m_lock);
    const std::optional<QByteArray> bytes = readHeld();
    if (!bytes) {
        record(QStringLiteral("shotlog-write-failed"), {{"op", op}, {"why", "unreadable"}});
        return false;
    }
    QByteArray out;
    out.reserve(bytes->size() + 1024);
    bool changed = false;
    for (const QByteArrayView line : lines(*bytes)) {
        const Peek p = peek(line);
        // A line whose id is known and none of the wanted ones stays as it is, undecoded.
        const bool mayMatch =
            !ids || !p.sure || (p.id && ids->contains(QByteArray::fromRawData(p.id->data(), p.id->size())));
        std::optional<QByteArray> replacement;
        if (mayMatch) {
            if (const std::optional<ShotEntry> entry = ShotEntry::fromJson(line)) {
                if (const std::optional<ShotEntry> next = change(*entry)) replacement = next->toJson();
            }
        }
        if (replacement) {
            out.append(*replacement);
            changed = true;
        } else {
            out.append(line);
        }
        out.append('\n');
    }
    if (!changed) return true;
    if (!replacePrivately(m_url, out)) {
        record(QStringLiteral("shotlog-write-failed"), {{"op", op}});
        return false;
    }
    return true;
}

void ShotLog::sweep(qint64 keepDays, const QDateTime& now) {
    const std::lock_guard<std::mutex> hold(m_lock);
    const std::optional<QByteArray> bytes = readHeld();
    if (!bytes || bytes->isEmpty()) return;
    const QDateTime from = cutoff(keepDays, now);
    const qint64 fromMs = cutoffMs(from);

    const QList<QByteArrayView> all = lines(*bytes);
    QList<QByteArrayView> kept;
    kept.reserve(all.size());
    for (const QByteArrayView line : all) {
        bool keep = true;
        switch (age(line, fromMs)) {
        case Age::Recent:
        case Age::NotAnEntry:
            break;
        case Age::Old:
        case Age::Unknown:
            // Only a line that decodes can be dropped; whatever does not decode is kept.
            if (const std::optional<ShotEntry> entry = ShotEntry::fromJson(line))
                keep = !from.isValid() || entry->routedAt >= from;
            break;
        }
        if (keep) kept.append(line);
    }
    const qsizetype n = all.size(), k = kept.size();
    if (k == n) return;
    if (n >= 11 && 2 * k < n) {
        record(QStringLiteral("shotlog-sweep-refused"), {{"lines", QString::number(n)},
                                                         {"wouldKeep", QString::number(k)},
                                                         {"keepDays", QString::number(keepDays)}});
        return;
    }
    // The backup is the only copy of the dropped lines: without it nothing is dropped.
    if (!replacePrivately(m_url + QStringLiteral(".bak"), *bytes)) {
        record(QStringLiteral("shotlog-write-failed"), {{"op", "sweep"}, {"why", "backup"}});
        return;
    }
    QByteArray out;
    out.reserve(bytes->size());
    for (const QByteArrayView line : kept)
        out.append(line).append('\n');
    if (!replacePrivately(m_url, out)) record(QStringLiteral("shotlog-write-failed"), {{"op", "sweep"}});
}
