#include "records/OutsideFile.h"

#include "records/FlightRecorder.h"
#include "records/PosixFile.h"

#include <QSet>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace OutsideFile {

size_t qHash(const Stamp& stamp, size_t seed = 0) {
    return ::qHashMulti(seed, quint64(stamp.device), quint64(stamp.inode), qint64(stamp.size),
                        stamp.modifiedNs, stamp.changedNs, stamp.present);
}

namespace {

Stamp stampOf(const struct stat& st) {
    return Stamp{true,
                 st.st_dev,
                 st.st_ino,
                 st.st_size,
                 qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec,
                 qint64(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec};
}

// Records the file past its bound, once for each of its states this process met.
void tooLarge(const QString& path, const Stamp& stamp, qint64 bound) {
    // The states already told of: a few kept, so that a file read again and again (the photo
    // library's at every look) gives one line, and the memory stays small whatever happens.
    static std::mutex lock;
    static QSet<Stamp> told;
    {
        std::lock_guard hold(lock);
        if (told.contains(stamp)) return;
        if (told.size() >= 256) told.clear();
        told.insert(stamp);
    }
    FlightRecorder::shared().record(QStringLiteral("outside-file-too-large"),
                                    {{QStringLiteral("file"), path},
                                     {QStringLiteral("bytes"), QString::number(qint64(stamp.size))},
                                     {QStringLiteral("bound"), QString::number(bound)}});
}

} // namespace

Stamp stampOf(const QString& path) {
    struct stat st {};
    if (::stat(PosixFile::encode(path).constData(), &st) != 0) return {};
    return stampOf(st);
}

qint64 fileClockNs() {
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

bool settled(const Stamp& stamp, qint64 nowNs) {
    return !stamp.present || std::max(stamp.modifiedNs, stamp.changedNs) < nowNs;
}

std::optional<QByteArray> read(const QString& path, qint64 bound, int* error) {
    const auto fail = [error](int err) -> std::optional<QByteArray> {
        if (error) *error = err;
        return std::nullopt;
    };
    const int fd = PosixFile::openRegular(path, O_RDONLY);
    if (fd < 0) return fail(errno);
    int err = 0;
    std::optional<QByteArray> bytes = PosixFile::readAll(fd, &err, bound);
    struct stat st {};
    // Past the bound at the open, or grown past it while it was read: its size as it is now.
    if (!bytes && err == EFBIG && ::fstat(fd, &st) == 0) tooLarge(path, stampOf(st), bound);
    ::close(fd);
    if (bytes) return bytes;
    return fail(err ? err : EIO);
}

} // namespace OutsideFile
