#pragma once

// A file of any size that takes next to no disk: a hole (ftruncate) with some bytes after it.
#include <QByteArray>
#include <QFile>
#include <QString>

#include <fcntl.h>
#include <unistd.h>

namespace SparseFile {

// Makes `path` (a new file, 0600) `size` bytes of nothing followed by `tail`. True when it was made.
inline bool make(const QString& path, qint64 size, const QByteArray& tail = {}) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    bool made = ::ftruncate(fd, off_t(size)) == 0;
    if (made && !tail.isEmpty()) made = ::pwrite(fd, tail.constData(), size_t(tail.size()), off_t(size)) == tail.size();
    return ::close(fd) == 0 && made;
}

// The size of the file at `path`; -1 when there is none.
inline qint64 size(const QString& path) {
    const QFile file(path);
    return file.exists() ? file.size() : -1;
}

} // namespace SparseFile
