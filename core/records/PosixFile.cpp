#include "records/PosixFile.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace PosixFile {

QByteArray encode(const QString& path) {
    return QFile::encodeName(path);
}

int openRegular(const QByteArray& path, int flags, mode_t mode) {
    // O_TRUNC waits until the file is known to be a regular one; O_NONBLOCK keeps a FIFO or a device
    // from holding the open, and is taken off again once the file is known to be neither.
    const bool truncate = (flags & O_TRUNC) != 0;
    int fd;
    do {
        fd = ::open(path.constData(), (flags & ~O_TRUNC) | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return -1;
    struct stat st {};
    int err = 0;
    if (::fstat(fd, &st) != 0)
        err = errno;
    else if (!S_ISREG(st.st_mode))
        err = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    else if (!(flags & O_NONBLOCK)) {
        const int now = ::fcntl(fd, F_GETFL);
        if (now < 0 || ::fcntl(fd, F_SETFL, now & ~O_NONBLOCK) != 0) err = errno;
    }
    if (err == 0 && truncate && ::ftruncate(fd, 0) != 0) err = errno;
    if (err != 0) {
        ::close(fd);
        errno = err;
        return -1;
    }
    return fd;
}

int openRegular(const QString& path, int flags, mode_t mode) {
    return openRegular(encode(path), flags, mode);
}

Kind kindOf(const QByteArray& path) {
    struct stat st {};
    if (::lstat(path.constData(), &st) != 0) return errno == ENOENT || errno == ENOTDIR ? Kind::missing : Kind::other;
    return S_ISREG(st.st_mode) ? Kind::regular : Kind::other;
}

QString describe(const QByteArray& path) {
    struct stat st {};
    if (::lstat(path.constData(), &st) != 0) return QStringLiteral("nothing");
    if (S_ISREG(st.st_mode)) return QStringLiteral("a regular file");
    if (S_ISDIR(st.st_mode)) return QStringLiteral("a folder");
    if (S_ISFIFO(st.st_mode)) return QStringLiteral("a FIFO");
    if (S_ISLNK(st.st_mode)) return QStringLiteral("a link");
    if (S_ISSOCK(st.st_mode)) return QStringLiteral("a socket");
    return QStringLiteral("a device");
}

int removeRegular(const QByteArray& path) {
    struct stat st {};
    if (::lstat(path.constData(), &st) != 0) return errno;
    if (!S_ISREG(st.st_mode)) return EINVAL;
    return ::unlink(path.constData()) == 0 ? 0 : errno;
}

int writeAll(int fd, const char* data, size_t size) {
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, data + done, size - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (n == 0) return EIO;
        done += size_t(n);
    }
    return 0;
}

int appendWhole(int fd, const QByteArray& bytes, bool* restored) {
    if (restored) *restored = false;
    struct stat before {};
    const bool sized = ::fstat(fd, &before) == 0;
    const int err = writeAll(fd, bytes);
    if (err == 0 || !sized) return err;
    struct stat after {};
    if (::fstat(fd, &after) != 0) return err;
    const off_t added = after.st_size - before.st_size;
    const bool whole = added == 0 || (added > 0 && added <= off_t(bytes.size()) && ::ftruncate(fd, before.st_size) == 0);
    if (restored) *restored = whole;
    return err;
}

int makeFolders(const QString& path, mode_t mode) {
    if (path.isEmpty()) return ENOENT;
    const QByteArray p = encode(path);
    struct stat st {};
    if (::stat(p.constData(), &st) == 0) return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
    // Create each missing component from the top down.
    for (qsizetype i = 1; i <= p.size(); ++i) {
        if (i != p.size() && p.at(i) != '/') continue;
        const QByteArray part = p.left(i);
        if (part.endsWith('/')) continue;
        const bool last = i == p.size() || p.mid(i).count('/') == p.size() - i;
        if (::mkdir(part.constData(), last ? mode : 0777) != 0) {
            const int err = errno;
            if (err == EEXIST) {
                if (::stat(part.constData(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
                return ENOTDIR;
            }
            return err;
        }
    }
    return 0;
}

int makePrivate(const QString& path, mode_t mode, bool folder) {
    const QByteArray p = encode(path);
    // Opened without following a link, so the bits change on the very entry that was looked at.
    const int fd = ::open(p.constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return errno;
    struct stat st {};
    int err = 0;
    if (::fstat(fd, &st) != 0)
        err = errno;
    else if (folder ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode))
        err = folder ? ENOTDIR : EINVAL;
    else if (st.st_uid != ::geteuid())
        err = EPERM;
    else if (!folder && st.st_nlink > 1)
        err = EMLINK; // its other names are someone's own: the file is theirs as much as ours
    else if ((st.st_mode & 07777) != mode) {
        // fchmod does not take an O_PATH descriptor; its /proc name does not follow links further.
        const QByteArray self = "/proc/self/fd/" + QByteArray::number(fd);
        if (::chmod(self.constData(), mode) != 0) err = errno;
    }
    ::close(fd);
    return err;
}

namespace {

// Calls `visit` with the folder's descriptor and each entry's name (not "." or ".."), the entry
// unfollowed if it is a link; the count of entries it says it handled. A folder that cannot be
// opened, or that is a link, has none.
int countEntries(const QString& folder, const std::function<bool(int dirFd, const char* name)>& visit) {
    const int dirFd = ::open(encode(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
    if (dirFd < 0) return 0;
    DIR* dir = ::fdopendir(dirFd);
    if (!dir) {
        ::close(dirFd);
        return 0;
    }
    int count = 0;
    while (const dirent* entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
        if (visit(dirFd, entry->d_name)) ++count;
    }
    ::closedir(dir);
    return count;
}

} // namespace

int makeEntriesPrivate(const QString& folder) {
    return countEntries(folder, [&folder](int dirFd, const char* name) {
        struct stat st {};
        if (::fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || st.st_uid != ::geteuid()) return false;
        const bool folderEntry = S_ISDIR(st.st_mode);
        if (!folderEntry && !S_ISREG(st.st_mode)) return false; // links, sockets and pipes stay as they are
        const mode_t mode = folderEntry ? 0700 : 0600;
        if ((st.st_mode & 07777) == mode) return false;
        return makePrivate(folder + QLatin1Char('/') + QFile::decodeName(name), mode, folderEntry) == 0;
    });
}

QString temporaryNameFor(const QString& target) {
    const QString unique =
        QStringLiteral("%1").arg(QRandomGenerator::system()->generate64(), 16, 16, QLatin1Char('0'));
    return QFileInfo(target).path() + QStringLiteral("/.vantrel-") + unique + QStringLiteral(".tmp");
}

bool isTemporaryName(const QString& name) {
    static const QRegularExpression ours(
        QStringLiteral("^\\.vantrel-[0-9a-f]{16}\\.tmp$"
                       "|^\\..+\\.[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\.tmp$"));
    return ours.match(name).hasMatch();
}

int clearStaleTemporaries(const QString& folder, int olderThanSeconds) {
    const std::time_t before = std::time(nullptr) - olderThanSeconds;
    return countEntries(folder, [before](int dirFd, const char* name) {
        if (name[0] != '.' || !isTemporaryName(QFile::decodeName(name))) return false;
        struct stat st {};
        if (::fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) return false;
        if (st.st_mtim.tv_sec >= before) return false; // possibly a copy that is still being written
        return ::unlinkat(dirFd, name, 0) == 0;
    });
}

bool replacePrivately(const QString& target, const QByteArray& bytes, mode_t mode) {
    // Only a file is replaced: a FIFO, a folder or a device that someone put there stays. A link is
    // replaced when it leads to a file (the name holds that file, as a reader of it finds).
    const QByteArray native = encode(target);
    struct stat st {};
    if (::lstat(native.constData(), &st) == 0 && !S_ISREG(st.st_mode)) {
        struct stat to {};
        const bool linkToFile = S_ISLNK(st.st_mode) && ::stat(native.constData(), &to) == 0 && S_ISREG(to.st_mode);
        if (!linkToFile) {
            errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
            return false;
        }
    }
    const QByteArray temp = encode(temporaryNameFor(target));
    const int fd = ::open(temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    bool ok = writeAll(fd, bytes) == 0;
    ok = ok && ::fsync(fd) == 0;
    ok = ok && ((mode & 07777) == 0600 || ::fchmod(fd, mode & 07777) == 0);
    ok = (::close(fd) == 0) && ok;
    ok = ok && ::rename(temp.constData(), native.constData()) == 0;
    if (!ok) {
        const int saved = errno;
        ::unlink(temp.constData());
        errno = saved;
    }
    return ok;
}

int renameNoReplace(const QByteArray& from, const QByteArray& to) {
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0) return 0;
    const int err = errno;
    if (err != EINVAL && err != ENOSYS) return err;
    // The file system cannot rename without replacing: a hard link refuses an existing name too.
    if (::link(from.constData(), to.constData()) != 0) return errno;
    ::unlink(from.constData());
    return 0;
}

int copyNoReplace(int in, const QString& to, std::optional<mode_t> mode) {
    struct stat st {};
    if (::fstat(in, &st) != 0) return errno;
    if (!S_ISREG(st.st_mode)) return EINVAL;
    const QByteArray temp = encode(temporaryNameFor(to));
    const int out = ::open(temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                           mode ? *mode : st.st_mode & 0777);
    if (out < 0) return errno;
    int err = copyAll(in, out);
    if (err == 0 && ::fsync(out) != 0) err = errno;
    if (::close(out) != 0 && err == 0) err = errno;
    if (err == 0) err = renameNoReplace(temp, encode(to));
    if (err != 0) ::unlink(temp.constData());
    return err;
}

int copyNoReplace(const QString& source, const QString& to, std::optional<mode_t> mode) {
    const int in = openRegular(source, O_RDONLY | O_NOFOLLOW);
    if (in < 0) return errno == EISDIR ? EINVAL : errno; // a folder is as much no file as a FIFO
    const int err = copyNoReplace(in, to, mode);
    ::close(in);
    return err;
}

static int copyAcross(const QByteArray& from, const QString& to) {
    const int err = copyNoReplace(QFile::decodeName(from), to);
    if (err == 0) ::unlink(from.constData());
    return err;
}

int moveNoReplace(const QString& from, const QString& to) {
    const QByteArray f = encode(from);
    const int err = renameNoReplace(f, encode(to));
    if (err != EXDEV) return err;
    return copyAcross(f, to);
}

std::optional<QByteArray> readAll(const QString& path, int* error, std::optional<qint64> limit) {
    // Without blocking: a FIFO with no writer would hold the open (and the thread) for good.
    const int fd = openRegular(path, O_RDONLY);
    if (fd < 0) {
        if (error) *error = errno;
        return std::nullopt;
    }
    const auto fail = [&](int err) -> std::optional<QByteArray> {
        ::close(fd);
        if (error) *error = err;
        return std::nullopt;
    };
    struct stat st {};
    if (::fstat(fd, &st) != 0) return fail(errno);
    if (limit && st.st_size > *limit) return fail(EFBIG);
    QByteArray out;
    if (st.st_size > 0) out.reserve(qsizetype(st.st_size));
    char buffer[1 << 16];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(errno);
        }
        if (n == 0) break;
        // A file that grows while it is read is held to the bound as well.
        if (limit && out.size() + n > *limit) return fail(EFBIG);
        out.append(buffer, n);
    }
    ::close(fd);
    return out;
}

std::optional<QByteArray> readAt(int fd, qint64 offset, qsizetype count) {
    QByteArray out(std::max<qsizetype>(count, 0), Qt::Uninitialized);
    qsizetype got = 0;
    while (got < out.size()) {
        const ssize_t n = ::pread(fd, out.data() + got, size_t(out.size() - got), off_t(offset + got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        got += n;
    }
    out.truncate(got);
    return out;
}

std::optional<QByteArray> readAll(int fd, int* error, std::optional<qint64> limit) {
    QByteArray out;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && st.st_size > 0) {
        if (limit && st.st_size > *limit) {
            if (error) *error = EFBIG;
            return std::nullopt;
        }
        out.reserve(qsizetype(st.st_size));
    }
    char buffer[1 << 16];
    for (off_t offset = 0;;) {
        const ssize_t n = ::pread(fd, buffer, sizeof buffer, offset);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (error) *error = errno;
            return std::nullopt;
        }
        if (n == 0) return out;
        // A file that grows while it is read is held to the bound as well.
        if (limit && out.size() + n > *limit) {
            if (error) *error = EFBIG;
            return std::nullopt;
        }
        out.append(buffer, n);
        offset += n;
    }
}

int copyAll(int in, int out) {
    char buffer[1 << 16];
    for (off_t offset = 0;;) {
        const ssize_t n = ::pread(in, buffer, sizeof buffer, offset);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (n == 0) return 0;
        if (const int err = writeAll(out, buffer, size_t(n))) return err;
        offset += n;
    }
}

std::optional<Identity> identity(const QString& path) {
    struct stat st {};
    if (::stat(encode(path).constData(), &st) != 0) return std::nullopt;
    return Identity{st.st_dev, st.st_ino, st.st_size};
}

} // namespace PosixFile
