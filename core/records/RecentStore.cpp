#include "records/RecentStore.h"

#include "records/CoreError.h"
#include "records/FlightRecorder.h"
#include "records/FreeName.h"
#include "records/Paths.h"
#include "records/PosixFile.h"
#include "records/ShotEntry.h"

#include <QFileInfo>
#include <QUuid>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <filesystem>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace RecentStore {
namespace {

// How often keep() plans a fresh name when another writer took the planned one meanwhile.
constexpr int planAttempts = 16;

QString describe(int err, const QString& path) {
    return CoreError::posix(err, path).sentence();
}

void recordFailure(const char* event, const QString& error) {
    FlightRecorder::shared().record(QString::fromLatin1(event), {{QStringLiteral("error"), error}});
}

bool exists(const QString& path) {
    struct stat st {};
    return ::lstat(PosixFile::encode(path).constData(), &st) == 0;
}

// Removes a file, or a folder with everything in it. Returns 0 or an errno.
int removeEntry(const QString& path) {
    const QByteArray p = PosixFile::encode(path);
    struct stat st {};
    if (::lstat(p.constData(), &st) != 0) return errno;
    if (!S_ISDIR(st.st_mode)) return ::unlink(p.constData()) == 0 ? 0 : errno;
    std::error_code ec;
    std::filesystem::remove_all(std::filesystem::path(p.toStdString()), ec);
    return ec ? (ec.value() ? ec.value() : EIO) : 0;
}

struct Entry {
    QString path;
    qint64 modifiedMs = LLONG_MIN; // the distant past when it cannot be read
    qint64 size = -1;              // -1 unless a regular file
};

// Whether `folder` may hold kept copies: 0 when it is a folder itself or missing (Paths::ensure()
// makes it), ELOOP for a link, ENOTDIR for anything else. A link in the place of "Recent" (to a
// folder elsewhere, perhaps open to others) is never followed: no kept copy lands outside the private
// support folder, and nothing outside it is swept or deleted.
int refusal(const QString& folder) {
    struct stat st {};
    if (::lstat(PosixFile::encode(folder).constData(), &st) != 0) return 0;
    if (S_ISLNK(st.st_mode)) return ELOOP;
    return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
}

// The folder's entries, hidden ones included, in listing order; nothing when it cannot be listed or
// is a link.
std::optional<std::vector<Entry>> list(const QString& folder) {
    const int fd = ::open(PosixFile::encode(folder).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return std::nullopt;
    }
    std::vector<Entry> entries;
    while (const dirent* d = ::readdir(dir)) {
        const QByteArray name(d->d_name);
        if (name == "." || name == "..") continue;
        Entry e;
        e.path = folder + QLatin1Char('/') + QFile::decodeName(name);
        struct stat st {};
        if (::fstatat(::dirfd(dir), d->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
            e.modifiedMs = qint64(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1'000'000;
            if (S_ISREG(st.st_mode)) e.size = st.st_size;
        }
        entries.push_back(std::move(e));
    }
    ::closedir(dir);
    return entries;
}

// The moment `days` whole days of 86,400 seconds before `now`; days of 0 or less give `now`.
// Beyond a hundred million days (some 270,000 years, before any file date) it is the earliest
// moment after the distant past, so a file whose date cannot be read still counts as older.
qint64 cutoffMs(const QDateTime& now, qint64 days) {
    constexpr qint64 dayMs = 86'400'000;
    constexpr qint64 calendarDays = 100'000'000;
    if (days > calendarDays) return LLONG_MIN + 1;
    return now.toMSecsSinceEpoch() - std::max<qint64>(days, 0) * dayMs;
}

} // namespace

namespace {

// The first free path in "Recent" for a file to be kept as `name`.
QString plannedFor(const QString& name) {
    const QString folder = Paths::recent();
    // Shortened where the name and its number would not fit the folder's file system.
    const int limit = FreeName::maxNameBytes(folder);
    QString candidate = folder + QLatin1Char('/') + FreeName::candidate(name, 0, limit);
    for (int i = 1; exists(candidate); ++i)
        candidate = folder + QLatin1Char('/') + FreeName::candidate(name, i, limit);
    return candidate;
}

std::optional<QString> keepCopyAs(const QString& file, qint64 days, const QString& name);

} // namespace

QString plannedURL(const QString& file) {
    return plannedFor(QFileInfo(file).fileName());
}

std::optional<QString> keep(const QString& file, qint64 days) {
    return keep(file, days, QFileInfo(file).fileName());
}

std::optional<QString> keep(const QString& file, qint64 days, const QString& name) {
    if (days < 1) {
        if (const int err = removeEntry(file)) recordFailure("inbox-remove-failed", describe(err, file));
        return std::nullopt;
    }
    // Only a regular file is kept: a link or a pipe swapped in for the shot is not moved in, where a
    // later resend would read through it.
    struct stat st {};
    if (::lstat(PosixFile::encode(file).constData(), &st) == 0 && !S_ISREG(st.st_mode)) {
        recordFailure("recent-keep-failed", describe(S_ISLNK(st.st_mode) ? ELOOP : EINVAL, file));
        return std::nullopt;
    }
    // A file with another name elsewhere (a hard link) is that file too: moving it in would make the
    // kept copy the other name's file and take its mode. It is copied, and only this name goes.
    if (st.st_nlink > 1) {
        const std::optional<QString> kept = keepCopyAs(file, days, name);
        if (kept && ::unlink(PosixFile::encode(file).constData()) != 0) {
            // The inbox name stays: the copy is not kept, so the shot is not found twice.
            recordFailure("inbox-remove-failed", describe(errno, file));
            removeEntry(Paths::recent() + QLatin1Char('/') + *kept);
            return std::nullopt;
        }
        return kept;
    }
    try {
        Paths::ensure();
    } catch (const CoreError&) {
        // The move below reports what matters.
    }
    if (const int refused = refusal(Paths::recent())) {
        recordFailure("recent-keep-failed", describe(refused, Paths::recent()));
        return std::nullopt;
    }
    int err = EEXIST;
    QString target;
    // The planned name can be taken between planning and moving; the move never replaces it, and
    // the next free name is planned instead.
    for (int attempt = 0; attempt < planAttempts && err == EEXIST; ++attempt) {
        target = plannedFor(name);
        err = PosixFile::moveNoReplace(file, target);
    }
    if (err) {
        recordFailure("recent-keep-failed", describe(err, file));
        return std::nullopt;
    }
    ::utimensat(AT_FDCWD, PosixFile::encode(target).constData(), nullptr, AT_SYMLINK_NOFOLLOW);
    // A kept shot is the user's alone, whatever mode it had in the inbox.
    PosixFile::makePrivate(target, 0600, false);
    return QFileInfo(target).fileName();
}

std::optional<QString> keepCopy(const QString& file, qint64 days) {
    return keepCopyAs(file, days, QFileInfo(file).fileName());
}

namespace {

std::optional<QString> keepCopyAs(const QString& file, qint64 days, const QString& name) {
    if (days < 1) return std::nullopt;
    try {
        Paths::ensure();
    } catch (const CoreError&) {
        // Making the staging folder reports what matters.
    }
    if (const int refused = refusal(Paths::recent())) {
        recordFailure("recent-copy-failed", describe(refused, Paths::recent()));
        return std::nullopt;
    }
    const QString staging = Paths::recent() + QStringLiteral("/.copying-") +
                            QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    std::optional<QString> kept;
    int err = PosixFile::makeFolders(staging, 0700);
    QString failedPath = staging;
    if (!err) {
        const QString copy = staging + QLatin1Char('/') + name;
        err = PosixFile::copyNoReplace(file, copy, 0600);
        failedPath = file;
        if (!err) kept = keep(copy, days);
    }
    if (err) recordFailure("recent-copy-failed", describe(err, failedPath));
    removeEntry(staging);
    return kept;
}

} // namespace

QStringList sweep(qint64 days, qint64 count, const QDateTime& now, const OnlyCopy& onlyCopy) {
    return sweep(Paths::recent(), days, count, now, onlyCopy);
}

QStringList sweep(const QString& folder, qint64 days, qint64 count, const QDateTime& now,
                  const OnlyCopy& onlyCopy) {
    QStringList removed;
    auto entries = list(folder);
    if (!entries) return removed;
    const qint64 cutoff = cutoffMs(now, days);
    // An only copy was kept for at least one day, whatever the days are now.
    const qint64 onlyCopyCutoff = cutoffMs(now, std::max<qint64>(days, 1));
    std::stable_sort(entries->begin(), entries->end(),
                     [](const Entry& a, const Entry& b) { return a.modifiedMs > b.modifiedMs; });
    for (size_t i = 0; i < entries->size(); ++i) {
        const Entry& e = (*entries)[i];
        const bool beyondCount = count > 0 && qint64(i) >= count;
        if (e.modifiedMs >= cutoff && !beyondCount) continue;
        const QString name = QFileInfo(e.path).fileName();
        if (onlyCopy && e.modifiedMs >= onlyCopyCutoff && onlyCopy(name)) continue;
        if (const int err = removeEntry(e.path))
            recordFailure("recent-sweep-failed", describe(err, e.path));
        else
            removed << name;
    }
    return removed;
}

bool remove(const QString& name) {
    if (!ShotEntry::isPlainFileName(name)) {
        recordFailure("recent-delete-failed",
                      QStringLiteral("\"%1\" is not the name of a kept file").arg(name));
        return false;
    }
    if (const int refused = refusal(Paths::recent())) {
        recordFailure("recent-delete-failed", describe(refused, Paths::recent()));
        return false;
    }
    const QString path = Paths::recent() + QLatin1Char('/') + name;
    if (!exists(path)) return true;
    if (const int err = removeEntry(path)) {
        recordFailure("recent-delete-failed", describe(err, path));
        return false;
    }
    return true;
}

int deleteAll() {
    const auto entries = list(Paths::recent());
    if (!entries) return 0;
    int removed = 0;
    for (const Entry& e : *entries)
        if (removeEntry(e.path) == 0) ++removed;
    return removed;
}

qint64 bytesUsed() {
    const auto entries = list(Paths::recent());
    if (!entries) return 0;
    qint64 total = 0;
    for (const Entry& e : *entries)
        if (e.size > 0) total += e.size;
    return total;
}

QString sizeText(qint64 bytes) {
    const quint64 size = bytes > 0 ? quint64(bytes) : 0;
    if (size < 1000) return QString::number(size) + (size == 1 ? QStringLiteral(" byte") : QStringLiteral(" bytes"));
    static const char* const units[] = {"KB", "MB", "GB", "TB", "PB", "EB"};
    quint64 factor = 1000;
    int unit = 0;
    while (unit < 5 && size >= factor * 1000) {
        factor *= 1000;
        ++unit;
    }
    // A no-break space keeps the number with its unit, as GLib writes it; kilobytes are "KB", as every
    // other size the application shows.
    return QString::asprintf("%.1f", double(size) / double(factor)) + QChar(0x00A0) + QLatin1String(units[unit]);
}

} // namespace RecentStore
