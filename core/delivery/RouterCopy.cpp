#include "delivery/RouterCopy.h"

#include "records/CoreError.h"
#include "records/FreeName.h"
#include "records/PosixFile.h"
#include "records/ShotFile.h"

#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Router {

namespace {

// A file descriptor closed on every path out.
class Fd {
public:
    explicit Fd(int fd) : m_fd(fd) {}
    ~Fd() {
        if (m_fd >= 0) ::close(m_fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return m_fd; }
    int release() {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }

private:
    int m_fd;
};

// The folder without trailing slashes, created (one level) when nothing is there, and cleared of
// our own stale temporaries.
QString prepareFolder(const QString& folder) {
    QString base = folder;
    while (base.size() > 1 && base.endsWith(QLatin1Char('/')))
        base.chop(1);
    if (base.isEmpty()) throw CoreError::posix(ENOENT, folder);
    const QByteArray folderBytes = PosixFile::encode(base);
    struct stat st {};
    if (::lstat(folderBytes.constData(), &st) != 0) {
        if (errno != ENOENT) throw CoreError::posix(errno, base);
        if (::mkdir(folderBytes.constData(), 0777) != 0 && errno != EEXIST)
            throw CoreError::posix(errno, base);
    } else {
        PosixFile::clearStaleTemporaries(base);
    }
    return base;
}

// Whether the file behind `in` is still as `opened` described it and the copy in `out` as long: a
// file that grew, shrank or was written to while it was read is not a whole picture.
bool unchanged(int in, int out, const struct stat& opened) {
    struct stat now {}, copied {};
    if (::fstat(in, &now) != 0 || ::fstat(out, &copied) != 0) return false;
    return copied.st_size == opened.st_size && now.st_size == opened.st_size &&
           now.st_mtim.tv_sec == opened.st_mtim.tv_sec && now.st_mtim.tv_nsec == opened.st_mtim.tv_nsec;
}

// Copies from the open regular file `in` into `base` under the first free form of `name`; with
// `opened`, only when the file stays as it was then.
QString copyFrom(int in, const QString& name, const QString& base, const struct stat* opened = nullptr) {
    const QString tempPath = PosixFile::temporaryNameFor(base + QLatin1Char('/') + name);
    const QByteArray temp = PosixFile::encode(tempPath);
    Fd out(::open(temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (out.get() < 0) throw CoreError::posix(errno, base);

    int err = PosixFile::copyAll(in, out.get());
    if (err == 0 && opened && !unchanged(in, out.get(), *opened)) {
        ::close(out.release());
        ::unlink(temp.constData());
        throw CoreError(QStringLiteral("%1: the file changed while it was copied").arg(name), CoreError::Domain::Posix,
                        EAGAIN);
    }
    if (err == 0 && ::fsync(out.get()) != 0) err = errno;
    if (::close(out.release()) != 0 && err == 0) err = errno;
    if (err != 0) {
        ::unlink(temp.constData());
        throw CoreError::posix(err, base);
    }

    const QString target = FreeName::place(tempPath, base, name, &err);
    if (!target.isEmpty()) return target;
    ::unlink(temp.constData());
    throw CoreError::posix(err, base);
}

} // namespace

QString copy(const QString& source, const QString& folder) {
    const QString base = prepareFolder(folder);

    // The source: opened without blocking (a FIFO must not hang the caller) and checked to be a
    // regular file through the descriptor that is then read.
    Fd in(PosixFile::openRegular(source, O_RDONLY));
    if (in.get() < 0) throw CoreError::posix(errno, source);
    struct stat st {};
    if (::fstat(in.get(), &st) != 0) throw CoreError::posix(errno, source);
    return copyFrom(in.get(), QFileInfo(source).fileName(), base, &st);
}

QString copy(const ShotFile& source, const QString& folder) {
    const QString base = prepareFolder(folder);
    // Only as the file was when the shot's file was opened: a file written to while it is copied
    // is not the picture that was chosen, and no half of it is left in the folder.
    struct stat opened {};
    opened.st_size = off_t(source.size());
    opened.st_mtim.tv_sec = time_t(source.modifiedNs() / 1'000'000'000);
    opened.st_mtim.tv_nsec = long(source.modifiedNs() % 1'000'000'000);
    try {
        return copyFrom(source.descriptor(), QFileInfo(source.path()).fileName(), base, &opened);
    } catch (const CoreError& error) {
        if (error.domain() == CoreError::Domain::Posix && error.code() == EAGAIN)
            throw CoreError(ShotFile::changedSentence(), CoreError::Domain::Posix, EAGAIN);
        throw;
    }
}

} // namespace Router
