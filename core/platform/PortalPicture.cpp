#include "platform/PortalPicture.h"

#include "records/PosixFile.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

qint64 nanoseconds(const struct statx_timestamp& t) {
    return qint64(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

QString canonicalFolder(const QString& folder) {
    return folder.isEmpty() ? QString() : QFileInfo(folder).canonicalFilePath();
}

} // namespace

qint64 PortalPicture::now() {
    // The coarse clock is the one the kernel stamps files with: a precise reading may run a few
    // milliseconds ahead of the stamp of a file made just after it.
    struct timespec t {};
    ::clock_gettime(CLOCK_REALTIME_COARSE, &t);
    return qint64(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

QStringList PortalPicture::saveFolders() {
    QStringList folders;
    const QStringList pictures = QStandardPaths::standardLocations(QStandardPaths::PicturesLocation);
    folders << (pictures.isEmpty() ? QDir::homePath() + QStringLiteral("/Pictures") : pictures.first());
    folders << QDir::homePath();
    return folders;
}

std::optional<PortalPicture> PortalPicture::read(const QString& path, qint64 requestBegan,
                                                 const QStringList& folders, QString* error) {
    const auto failed = [error](const QString& why) -> std::optional<PortalPicture> {
        if (error) *error = why;
        return std::nullopt;
    };
    const QString tooLarge =
        QStringLiteral("the file that the desktop portal named is too large for a picture (over %1 MB)")
            .arg(maxBytes >> 20);
    const QByteArray name = PosixFile::encode(path);
    // Never through a link, and without blocking: a FIFO with no writer would hold the open for good.
    const int fd = PosixFile::openRegular(name, O_RDONLY | O_NOFOLLOW);
    if (fd < 0) {
        if (errno == ELOOP) return failed(QStringLiteral("the desktop portal named a link, not a picture file"));
        if (errno == EINVAL || errno == EISDIR || errno == ENXIO)
            return failed(QStringLiteral("the desktop portal named something that is not a picture file"));
        return failed(QStringLiteral("the picture that the desktop portal gave cannot be opened: %1")
                          .arg(QString::fromLocal8Bit(std::strerror(errno))));
    }
    struct statx st {};
    if (::statx(fd, "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_BTIME, &st) != 0) {
        const int err = errno;
        ::close(fd);
        return failed(QStringLiteral("the picture that the desktop portal gave cannot be examined: %1")
                          .arg(QString::fromLocal8Bit(std::strerror(err))));
    }
    if (qint64(st.stx_size) > maxBytes) {
        ::close(fd);
        return failed(tooLarge);
    }
    int err = 0;
    const std::optional<QByteArray> bytes = PosixFile::readAll(fd, &err, maxBytes);
    ::close(fd);
    if (!bytes) {
        if (err == EFBIG) return failed(tooLarge);
        return failed(QStringLiteral("the picture that the desktop portal gave cannot be read: %1")
                          .arg(QString::fromLocal8Bit(std::strerror(err))));
    }

    PortalPicture picture;
    picture.m_bytes = *bytes;
    picture.m_device = makedev(st.stx_dev_major, st.stx_dev_minor);
    picture.m_inode = ino_t(st.stx_ino);
    const QFileInfo info(QDir::cleanPath(path));
    picture.m_name = info.fileName();
    picture.m_folder = canonicalFolder(info.path());

    // Made after the request began: by its birth where the file system keeps one, else by the last
    // change of its entry, which no one can set back.
    const qint64 made = (st.stx_mask & STATX_BTIME) ? nanoseconds(st.stx_btime) : nanoseconds(st.stx_ctime);
    bool inSaveFolder = false;
    for (const QString& folder : folders) {
        const QString canonical = canonicalFolder(folder);
        if (!canonical.isEmpty() && canonical == picture.m_folder) inSaveFolder = true;
    }
    picture.m_portalsOwn = !picture.m_folder.isEmpty() && !picture.m_name.isEmpty() && inSaveFolder &&
                           st.stx_uid == ::getuid() && st.stx_nlink == 1 && made >= requestBegan;
    return picture;
}

bool PortalPicture::removeIfPortalsOwn() const {
    if (!m_portalsOwn) return false;
    // The folder held open, and the name looked at in it without following anything: only the very
    // file that was read goes.
    const int folder = ::open(PosixFile::encode(m_folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) return false;
    const QByteArray name = PosixFile::encode(m_name);
    struct stat st {};
    bool removed = false;
    if (::fstatat(folder, name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
        st.st_dev == m_device && st.st_ino == m_inode && st.st_nlink == 1 && st.st_uid == ::getuid())
        removed = ::unlinkat(folder, name.constData(), 0) == 0;
    ::close(folder);
    return removed;
}
