#include "records/PosixFile.h"

#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <cerrno>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace PosixFile {

QByteArray encode(const QString& path) {
    return QFile::encodeName(path);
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

int makeFolders(const QString& path) {
    if (path.isEmpty()) return ENOENT;
    const QByteArray p = encode(path);
    struct stat st {};
    if (::stat(p.constData(), &st) == 0) return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
    // Create each missing component from the top down.
    for (qsizetype i = 1; i <= p.size(); ++i) {
        if (i != p.size() && p.at(i) != '/') continue;
        const QByteArray part = p.left(i);
        if (part.endsWith('/')) continue;
        if (::mkdir(part.constData(), 0777) != 0) {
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

QString temporaryNameFor(const QString& target) {
    const QFileInfo info(target);
    return info.path() + QStringLiteral("/.") + info.fileName() + QLatin1Char('.') +
           QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() + QStringLiteral(".tmp");
}

bool replacePrivately(const QString& target, const QByteArray& bytes, mode_t mode) {
    const QByteArray temp = encode(temporaryNameFor(target));
    const int fd = ::open(temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    bool ok = writeAll(fd, bytes) == 0;
    ok = ok && ::fsync(fd) == 0;
    ok = ok && ((mode & 07777) == 0600 || ::fchmod(fd, mode & 07777) == 0);
    ok = (::close(fd) == 0) && ok;
    ok = ok && ::rename(temp.constData(), encode(target).constData()) == 0;
    if (!ok) ::unlink(temp.constData());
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

int copyNoReplace(const QString& source, const QString& to) {
    const QByteArray from = encode(source);
    const int in = ::open(from.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (in < 0) return errno;
    struct stat st {};
    if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
        const int err = S_ISREG(st.st_mode) ? errno : EINVAL;
        ::close(in);
        return err;
    }
    const QByteArray temp = encode(temporaryNameFor(to));
    const int out = ::open(temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 0777);
    if (out < 0) {
        const int err = errno;
        ::close(in);
        return err;
    }
    int err = 0;
    char buffer[1 << 16];
    for (;;) {
        const ssize_t n = ::read(in, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            err = errno;
            break;
        }
        if (n == 0) break;
        if ((err = writeAll(out, buffer, size_t(n))) != 0) break;
    }
    if (err == 0 && ::fsync(out) != 0) err = errno;
    if (::close(out) != 0 && err == 0) err = errno;
    ::close(in);
    if (err == 0) err = renameNoReplace(temp, encode(to));
    if (err != 0) ::unlink(temp.constData());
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

std::optional<QByteArray> readAll(const QString& path, int* error) {
    const int fd = ::open(encode(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (error) *error = errno;
        return std::nullopt;
    }
    QByteArray out;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && st.st_size > 0) out.reserve(qsizetype(st.st_size));
    char buffer[1 << 16];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (error) *error = errno;
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0) break;
        out.append(buffer, n);
    }
    ::close(fd);
    return out;
}

std::optional<Identity> identity(const QString& path) {
    struct stat st {};
    if (::stat(encode(path).constData(), &st) != 0) return std::nullopt;
    return Identity{st.st_dev, st.st_ino, st.st_size};
}

} // namespace PosixFile
