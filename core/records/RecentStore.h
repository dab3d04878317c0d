#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

// The kept copies of shots: the "Recent" folder inside the support folder, where a handled shot's
// file is moved (or copied) so that it can be sent again later. No state of its own; storage
// failures go to the event log and turn into an empty result. Keeping never replaces a file that
// is already in the folder, and a kept name only ever holds a complete file.
namespace RecentStore {

// The path in "Recent" that keeping `file` now would use: its own name, or while that is taken
// "<name>-1.<ext>", "<name>-2.<ext>", ... Creates nothing.
QString plannedURL(const QString& file);

// Moves `file` into "Recent" and gives the kept name; the kept file is the user's alone (0600). With
// `days` below 1 the file is removed instead and nothing is given. On failure the file stays where
// it was.
std::optional<QString> keep(const QString& file, qint64 days);

// Copies `file` into "Recent" (the source stays) and gives the kept name; nothing when `days` is
// below 1 or on failure.
std::optional<QString> keepCopy(const QString& file, qint64 days);

// Tells whether the kept file of this name is the only copy of a shot that reached no destination.
using OnlyCopy = std::function<bool(const QString& name)>;

// Deletes entries older than `days` whole days before `now`, and with `count` above 0 every entry
// beyond the `count` newest, and gives the names it deleted. An entry that `onlyCopy` names is
// never deleted by count (it still takes its place among the newest), and by age only once it is
// older than the days it was kept for (at least one). `onlyCopy` is asked only about entries that
// would otherwise be deleted. The first form sweeps "Recent".
QStringList sweep(qint64 days, qint64 count, const QDateTime& now, const OnlyCopy& onlyCopy = {});
QStringList sweep(const QString& folder, qint64 days, qint64 count, const QDateTime& now,
                  const OnlyCopy& onlyCopy = {});

// Deletes one kept file by its name (a plain file name; anything else is refused). True when no
// file of that name is left in "Recent".
bool remove(const QString& name);

// Deletes every entry of "Recent" and gives how many were deleted.
int deleteAll();

// The total size in bytes of the files in "Recent".
qint64 bytesUsed();

// A size as the desktop's file manager writes it (GLib's g_format_size): "1 byte", "999 bytes",
// then decimal units with one decimal and a no-break space, "90.0 KB", "22.6 MB", "1.2 GB". Every "Recent holds" line
// uses it, so the same folder reads the same everywhere.
QString sizeText(qint64 bytes);

} // namespace RecentStore
