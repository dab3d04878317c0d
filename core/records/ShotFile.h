#pragma once

#include "records/CoreError.h"

#include <QByteArray>
#include <QString>

#include <memory>
#include <mutex>
#include <optional>
#include <sys/types.h>

struct Shot;

// A shot's file, opened once for reading: without following a link and without blocking, and kept
// only when it is a regular file, and when the shot knows the file it was read from, that very file
// (same device and inode). Every destination reads the shot through one ShotFile, so a file that was
// swapped at the shot's address after it arrived (for a link, a named pipe or another file) is never
// delivered in its place, and a pipe never hangs a reader. The descriptor stays open as long as the
// ShotFile lives; reads use pread, so the file may be read by several threads at once.
class ShotFile {
public:
    // Where a shot's file was and which file it was, as read (Shot::origin).
    struct Origin {
        QString path;
        quint64 device = 0;
        quint64 inode = 0;
        // Its size and modification time then (nanoseconds since the epoch); a size below 0 when
        // not known. A file found with others was written since.
        qint64 size = -1;
        qint64 modifiedNs = 0;
        bool operator==(const Origin&) const = default;
    };

    ~ShotFile();
    ShotFile(const ShotFile&) = delete;
    ShotFile& operator=(const ShotFile&) = delete;

    // Opens `path`. Throws CoreError (Posix domain): ENOENT and the like with the path, or the
    // sentence replacedSentence (ELOOP for a link, EINVAL for anything but a regular file, ESTALE for
    // another file than `expected`), or changedSentence (EAGAIN) when `expected` knows the file's
    // size and time and the file was written since.
    static std::shared_ptr<const ShotFile> open(const QString& path,
                                                const std::optional<Origin>& expected = {});
    // Opens the shot's file, checked against the shot's origin when the shot still has the address
    // it was read at.
    static std::shared_ptr<const ShotFile> open(const Shot& shot);

    // The sentence for a shot whose file was swapped after it arrived.
    static const QString& replacedSentence();
    // The sentence for a shot whose file was written to after it arrived or while it was read.
    static const QString& changedSentence();

    const QString& path() const { return m_path; }
    int descriptor() const { return m_fd; }
    qint64 size() const { return m_size; }
    // The modification time when it was opened, in nanoseconds since the epoch.
    qint64 modifiedNs() const { return m_modifiedNs; }
    Origin origin() const { return {m_path, m_device, m_inode, m_size, m_modifiedNs}; }
    // The birth time of the file in milliseconds since the epoch, when the file system keeps one.
    std::optional<qint64> bornMs() const { return m_bornMs; }

    // The whole file (from its start, up to what it holds now); nothing and *error set on failure.
    std::optional<QByteArray> readAll(int* error = nullptr) const;
    // Up to `count` bytes from its start.
    QByteArray head(qsizetype count) const;

private:
    ShotFile() = default;

    QString m_path;
    int m_fd = -1;
    qint64 m_size = 0;
    quint64 m_device = 0;
    quint64 m_inode = 0;
    qint64 m_modifiedNs = 0;
    std::optional<qint64> m_bornMs;
};

// Opens a shot's file on first use and hands the same ShotFile (or the same failure) to every later
// caller, from any thread: one shot delivered to several destinations at once is opened once.
class ShotFileOnce {
public:
    explicit ShotFileOnce(const Shot& shot);
    // The opened file; throws the CoreError of the one opening when it failed.
    std::shared_ptr<const ShotFile> get() const;

private:
    mutable std::mutex m_lock;
    const QString m_path;
    const std::optional<ShotFile::Origin> m_expected;
    mutable bool m_tried = false;
    mutable std::shared_ptr<const ShotFile> m_file;
    mutable std::optional<CoreError> m_error;
};
