#pragma once

#include <QString>

class ShotFile;

namespace Router {

// Copies the file at `source` into `folder` without ever overwriting anything and returns the path
// of the new file. The folder is created when it is missing (one level, no parents). The copy is
// written to a private hidden file in the folder (a short name of its own, so that a source whose
// name takes all 255 bytes still arrives), flushed, and then put in place under the first free
// name: the source's name, else "<name>-1.<ext>", "<name>-2.<ext>", ... ("notes-1" without an
// extension). Names are claimed atomically, so two copies at once give two files, and an existing
// entry of any kind (a link included) is never replaced or followed. Temporaries of ours that an
// interrupted copy left in the folder more than a minute ago are removed first. Only a regular
// file (after following links at `source`) is copied, and only when it keeps its size and
// modification time while it is read (a file still being written is refused, EAGAIN). Throws
// CoreError (a POSIX error) on failure; nothing is left behind then.
QString copy(const QString& source, const QString& folder);

// The same for a shot's file, read through its open descriptor (see ShotFile).
QString copy(const ShotFile& source, const QString& folder);

} // namespace Router
