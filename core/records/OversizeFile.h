#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// A file of the support folder that holds more than its reader reads: set aside whole under a free
// name beside it, or read from its end only. Either way the event log says which.
namespace OversizeFile {

// The name a file set aside takes first: "<name>-too-large<.ext>" ("deliveries-too-large.jsonl");
// FreeName numbers it while that is taken ("deliveries-too-large-1.jsonl", ...).
QString asideName(const QString& path);

// Renames the file at `path` (`size` bytes, more than `bound`) to the first free asideName() beside
// it, never replacing anything, and records "support-file-set-aside" with the file's name, its size,
// the bound and the new name (or the error, the file then staying where it is). Only a regular file is
// moved, never a link put under the name. Returns the new path,
// or an empty text when it could not be renamed.
QString setAside(const QString& path, qint64 size, qint64 bound);

// Records "support-file-read-from-end": of the file at `path` (`size` bytes) only its last `bound`
// bytes are read.
void readFromEnd(const QString& path, qint64 size, qint64 bound);

// The last `bound` bytes of the open file `fd` (read with pread), from the first line that starts
// within them: a line cut by the bound is left out, unless the bytes are the whole file. Nothing
// when the file cannot be read; *size (when given) is the file's size.
std::optional<QByteArray> tail(int fd, qint64 bound, qint64* size = nullptr);

} // namespace OversizeFile
