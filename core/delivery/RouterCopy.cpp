#include "delivery/RouterCopy.h"

#include "records/CoreError.h"
#include "records/FreeName.h"
#include "records/PosixFile.h"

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

int copyBytes(int in, int out, off_t* copied) {
    char buffer[1 << 16];
    for (;;) {
        const ssize_t n = ::read(in, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (n == 0) return 0;
        if (const int err = PosixFile::writeAll(out, buffer, size_t(n))) return err;
        *copied += n;
    }
}

// Whether the file behind `fd` is still as `before` described it and `copied` bytes long: a file that
// grew, shrank or was written to while it was read is not a whole picture.
bool unchanged(int fd, const struct stat& before, off_t copied) {
    struct stat after {};
    if (::fstat(fd, &after) != 0) return false;
    return copied == before.st_size && after.st_size == before.st_size &&
           after.st_mtim.tv_sec == before.st_mtim.tv_sec && after.st_mtim.tv_nsec == before.st_mtim.tv_nsec;
}

} // namespace

QString copy(const QString& source, const QString& folder) {
    QString base = folder;
    while (base.size() > 1 && base.endsWith(QLatin1Char('/')))
        base.chop(1);
    if (base.isEmpty()) throw CoreError::posix(ENOENT, folder);
    const QByteArray folderBytes = PosixFile::encode(base);

    // The folder: created (one level) when nothing is there.
    struct stat st {};
    if (::lstat(folderBytes.constData(), &st) != 0) {
        if (errno != ENOENT) throw CoreError::posix(errno, base);
        if (::mkdir(folderBytes.constData(), 0777) != 0 && errno != EEXIST)
            throw CoreError::posix(errno, base);
    }

    // The source: opened without blocking (a FIFO must not hang the caller) and checked to be a
    // regular file through the descriptor that is then read.
    Fd in(::open(PosixFile::encode(source).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (in.get() < 0) throw CoreError::posix(errno, source);
    if (::fstat(in.get(), &st) != 0) throw CoreError::posix(errno, source);
    if (!S_ISREG(st.st_mode)) throw CoreError::posix(S_ISDIR(st.st_mode) ? EISDIR : EINVAL, source);
    const int flags = ::fcntl(in.get(), F_GETFL);
    if (flags >= 0) ::fcntl(in.get(), F_SETFL, flags & ~O_NONBLOCK);

    const QString name = QFileInfo(source).fileName();
    const QString first = base + QLatin1Char('/') + name;
    const QString tempPath = PosixFile::temporaryNameFor(first);
    const QByteArray temp = PosixFile::encode(tempPath);
    Fd out(::open(temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (out.get() < 0) throw CoreError::posix(errno, base);

    const struct stat opened = st;
    off_t copied = 0;
    int err = copyBytes(in.get(), out.get(), &copied);
    if (err == 0 && !unchanged(in.get(), opened, copied)) {
        ::close(out.release());
        ::unlink(temp.constData());
        throw CoreError(QStringLiteral("%1: the file changed while it was copied").arg(source),
                        CoreError::Domain::Posix, EAGAIN);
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

} // namespace Router
