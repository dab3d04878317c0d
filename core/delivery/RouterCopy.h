#pragma once

#include <QString>

namespace Router {

// Copies the file at `source` into `folder` without ever overwriting anything and returns the path
// of the new file. The folder is created when it is missing (one level, no parents). The copy is
// written to a private hidden file in the folder, flushed, and then put in place under the first
// free name: the source's name, else "<name>-1.<ext>", "<name>-2.<ext>", ... ("notes-1" without an
// extension). Names are claimed atomically, so two copies at once give two files, and an existing
// entry of any kind (a link included) is never replaced or followed. Only a regular file (after
// following links at `source`) is copied, and only when it keeps its size and modification time
// while it is read (a file still being written is refused, EAGAIN). Throws CoreError (a POSIX
// error) on failure; nothing is left behind then.
QString copy(const QString& source, const QString& folder);

} // namespace Router
