/*
 * Opens a shot's file, proves from the open descriptor that it is the expected one, and reads
 * through that same descriptor, so a later change of what the path names does not affect the
 * reader. Every refusal is thrown as a CoreError. ShotFileOnce wraps the opening for several
 * callers: the first one performs it under a lock, and its file or its error is kept for the rest.
 */
#include "records/ShotFile.h"

#include "records/PosixFile.h"
#include "records/Shot.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

// All replacements share one sentence; the code alone tells a link, a wrong file type and a
// different file apart.
CoreError replaced(int code) {
    return CoreError(ShotFile::replacedSentence(), CoreError::Domain::Posix, code);
}

} // namespace

const QString& ShotFile::changedSentence() {
    static const QString sentence =
        QStringLiteral("The shot's file was still being written, so it was not sent as it was.");
    return sentence;
}

const QString& ShotFile::replacedSentence() {
    static const QString sentence =
        QStringLiteral("The shot's file was replaced after it arrived, so it was not sent.");
    return sentence;
}

ShotFile::~ShotFile() {
    if (m_fd >= 0) ::close(m_fd);
}

// Checks run from type to identity to content, so a different file is reported as replaced even
// when its size and time differ too.
std::shared_ptr<const ShotFile> ShotFile::open(const QString& path, const std::optional<Origin>& expected) {
    const QByteArray native = PosixFile::encode(path);
    // Never through a link, and only a regular file: a FIFO or a device put in its place is
    // closed again without waiting on it.
    const int fd = PosixFile::openRegular(native, O_RDONLY | O_NOFOLLOW);
    if (fd < 0) {
        // With O_NOFOLLOW, opening a link as the last part of the path fails with ELOOP.
        if (errno == ELOOP) throw replaced(ELOOP);
        if (errno == EINVAL || errno == EISDIR || errno == ENXIO) throw replaced(EINVAL);
        throw CoreError::posix(errno, path);
    }
    // From the next line on, every throw closes the descriptor through the destructor.
    std::shared_ptr<ShotFile> file(new ShotFile);
    file->m_fd = fd; // closed with the ShotFile from here on
    file->m_path = path;

    struct statx sx {};
    // The empty path with AT_EMPTY_PATH examines the descriptor itself, so the facts belong to the
    // file that was opened, whatever the path names by now.
    if (::statx(fd, "", AT_EMPTY_PATH, STATX_TYPE | STATX_SIZE | STATX_INO | STATX_BTIME | STATX_MTIME, &sx) != 0)
        throw CoreError::posix(errno, path);
    if (!(sx.stx_mask & STATX_TYPE) || !S_ISREG(sx.stx_mode)) throw replaced(EINVAL);
    file->m_size = qint64(sx.stx_size);
    file->m_modifiedNs = qint64(sx.stx_mtime.tv_sec) * 1'000'000'000 + sx.stx_mtime.tv_nsec;
    // Inode numbers repeat across file systems, so device and inode are needed together to
    // identify a file.
    file->m_device = quint64(makedev(sx.stx_dev_major, sx.stx_dev_minor));
    file->m_inode = quint64(sx.stx_ino);
    // A birth time of exactly zero counts as unknown. Otherwise 2 s and 345,678,901 ns become 2345
    // ms.
    if ((sx.stx_mask & STATX_BTIME) && (sx.stx_btime.tv_sec != 0 || sx.stx_btime.tv_nsec != 0))
        file->m_bornMs = qint64(sx.stx_btime.tv_sec) * 1000 + sx.stx_btime.tv_nsec / 1'000'000;
    if (expected && (expected->device != file->m_device || expected->inode != file->m_inode))
        throw replaced(ESTALE);
    // The same file, written since it was read: not the shot that was shown and chosen for.
    if (expected && expected->size >= 0 &&
        (expected->size != file->m_size || expected->modifiedNs != file->m_modifiedNs))
        throw CoreError(changedSentence(), CoreError::Domain::Posix, EAGAIN);

    return file;
}

std::shared_ptr<const ShotFile> ShotFile::open(const Shot& shot) {
    const bool sameAddress = shot.origin && shot.origin->path == shot.url;
    // Passing no expectation skips both the identity and the content comparison in the other
    // overload.
    return open(shot.url, sameAddress ? shot.origin : std::nullopt);
}

std::optional<QByteArray> ShotFile::readAll(int* error) const {
    return PosixFile::readAll(m_fd, error);
}

QByteArray ShotFile::head(qsizetype count) const {
    // A failed read gives an empty array, just as an empty file does.
    return PosixFile::readAt(m_fd, 0, count).value_or(QByteArray());
}

ShotFileOnce::ShotFileOnce(const Shot& shot)
    : m_path(shot.url),
      m_expected(shot.origin && shot.origin->path == shot.url ? shot.origin : std::nullopt) {}

std::shared_ptr<const ShotFile> ShotFileOnce::get() const {
    // Held through the opening, so callers arriving meanwhile wait for its outcome instead of
    // opening the file again.
    std::lock_guard lock(m_lock);
    if (!m_tried) {
        m_tried = true;
        try {
            m_file = ShotFile::open(m_path, m_expected);
        } catch (const CoreError& error) {
            m_error = error;
        }
    }
    // Throws a copy, leaving the stored error in place for later callers.
    if (m_error) throw *m_error;
    return m_file;
}
