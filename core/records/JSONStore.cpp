/*
 * Does the file work beneath a typed JSON store: reading the bytes, moving an undecodable file
 * aside, and replacing the contents on save. Read failures and set-aside files go to the event log
 * and the caller carries on, while a failed save throws. Set-aside names carry a UTC stamp, which
 * pruning relies on to tell old copies from new.
 */
#include "records/JSONStore.h"

#include "records/FlightRecorder.h"
#include "records/IsoDate.h"
#include "records/Paths.h"
#include "records/PosixFile.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace JSONStoreFiles {

// QFileInfo::exists() follows links, so a dangling link would pass for a missing file; the link
// test makes it count as present, and the read is still attempted.
std::optional<QByteArray> read(const QString& path, bool* existed) {
    *existed = QFileInfo::exists(path) || QFileInfo(path).isSymLink();
    if (!*existed) return std::nullopt;
    int err = 0;
    std::optional<QByteArray> bytes = PosixFile::readAll(path, &err, PosixFile::smallFileLimit);
    if (!bytes) {
        FlightRecorder::shared().record(
            QStringLiteral("settings-read-failed"),
            {{QStringLiteral("file"), QFileInfo(path).fileName()},
             {QStringLiteral("error"), QString::fromLocal8Bit(std::strerror(err))}});
    }
    return bytes;
}

QString brokenPath(const QString& path) {
    // Only the last suffix is dropped: "a.b.json" becomes "a.b.broken-2026-03-01T09-15-02Z.json".
    const QFileInfo info(path);
    return info.path() + QLatin1Char('/') + info.completeBaseName() + QStringLiteral(".broken-") +
           IsoDate::fileStamp(QDateTime::currentDateTimeUtc()) + QStringLiteral(".json");
}

void pruneBroken(const QString& path) {
    const QFileInfo info(path);
    QDir folder(info.path());
    QStringList copies;
    const QString prefix = info.completeBaseName() + QStringLiteral(".broken-");
    for (const QString& name :
         folder.entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot))
        if (name.startsWith(prefix)) copies.append(name);
    // The stamps run from year to second at fixed width, so name order is age order, oldest first.
    std::sort(copies.begin(), copies.end());
    // Keep equal to JSONStore::brokenKept. With seven copies, indexes 0 and 1 are removed.
    const qsizetype kept = 5;
    // Only copies of ours, regular files, go: anything else under such a name stays.
    for (qsizetype i = 0; i + kept < copies.size(); ++i)
        (void)PosixFile::removeRegular(PosixFile::encode(folder.filePath(copies[i])));
}

void setAside(const QString& path, const QString& error) {
    const QString target = brokenPath(path);
    // A copy set aside in the same second is never overwritten: the damaged file then stays put.
    PosixFile::moveNoReplace(path, target);
    FlightRecorder::shared().record(QStringLiteral("settings-unreadable"),
                                    {{QStringLiteral("file"), QFileInfo(path).fileName()},
                                     {QStringLiteral("moved-to"), QFileInfo(target).fileName()},
                                     {QStringLiteral("error"), error}});
    pruneBroken(path);
}

void write(const QString& path, const QByteArray& bytes) {
    Paths::ensure();
    if (const int err = PosixFile::makeFolders(QFileInfo(path).path())) throw CoreError::posix(err, path);
    // The settings name the user's folders and bucket: the file is the user's alone (0600).
    errno = 0;
    // errno was cleared beforehand so that an older error is not reported here; if it is still 0,
    // EIO stands in.
    if (!PosixFile::replacePrivately(path, bytes)) throw CoreError::posix(errno ? errno : EIO, path);
}

} // namespace JSONStoreFiles
