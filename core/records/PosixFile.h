#pragma once

#include <QByteArray>
#include <QString>

#include <optional>
#include <sys/types.h>

// The small set of POSIX file operations that the stores share: opening a file that may be anything,
// complete writes, private replacement through a temporary file, and moves that never overwrite.
namespace PosixFile {

// Opens the file at `path` with `flags` (O_RDONLY, O_WRONLY or O_RDWR, with O_APPEND, O_CREAT,
// O_TRUNC or O_NOFOLLOW as wanted; `mode` for a file that O_CREAT makes) and keeps it only when it is
// a regular file, a link being followed to one unless O_NOFOLLOW is given. The open itself never
// waits and never takes a terminal: a FIFO, a device, a socket or a folder put under the name is
// closed again untouched (EISDIR for a folder, ELOOP for a link under O_NOFOLLOW, ENXIO for a FIFO
// that no one reads, EINVAL for anything else), and O_TRUNC empties only a regular file. The
// descriptor has O_CLOEXEC and reads and writes as any other (it blocks where a regular file does).
// Returns it, or -1 with errno set.
int openRegular(const QByteArray& path, int flags, mode_t mode = 0600);
int openRegular(const QString& path, int flags, mode_t mode = 0600);

// What an entry is, without following a link: a regular file, nothing at all, or something else.
enum class Kind { missing, regular, other };
Kind kindOf(const QByteArray& path);
// The words for the kind of the entry at `path` as the event log shows them ("a FIFO", "a folder",
// "a link", "a device", "a socket", "a regular file", "nothing").
QString describe(const QByteArray& path);
// Removes the entry at `path` only when it is a regular file (never a link, a folder, a FIFO or a
// device that someone else put there). Returns 0 or an errno (EINVAL when it is something else).
int removeRegular(const QByteArray& path);

// Writes every byte, looping over short writes and EINTR. Returns 0 or the errno of the failure.
int writeAll(int fd, const char* data, size_t size);
inline int writeAll(int fd, const QByteArray& bytes) {
    return writeAll(fd, bytes.constData(), size_t(bytes.size()));
}
// Appends `bytes` to `fd` (opened with O_APPEND) whole or not at all: when a write fails part way (a
// full disk), what it let through is cut off again, so the file never ends in a torn piece. The cut
// is left out when the file grew by more than these bytes meanwhile (another writer's lines are never
// cut). After a failure *restored says whether the file is as it was before. Returns 0 or the errno
// of the failure.
int appendWhole(int fd, const QByteArray& bytes, bool* restored = nullptr);

// Creates a folder and its missing parents (mode 0777 less the umask; the last folder with `mode`
// less the umask). Returns 0 or an errno.
int makeFolders(const QString& path, mode_t mode = 0777);

// Gives `path` the permission bits `mode` unless it already has them: only a folder (when `folder`)
// or a regular file (otherwise) of this user with no other name (a hard link elsewhere is the same
// file), never through a link. Returns 0 or an errno (ENOTDIR, EINVAL or EPERM when the entry is not
// of that kind or not this user's, EMLINK for a file with more than one name).
int makePrivate(const QString& path, mode_t mode, bool folder);

// Gives every regular file of this user directly in `folder` the bits 0600 and every folder 0700,
// never through a link nor to a file with more than one name. Returns how many entries were changed.
int makeEntriesPrivate(const QString& folder);

// The name of a private temporary file beside `target`: ".vantrel-", 16 random hexadecimal digits,
// ".tmp". Its length does not depend on the target's name, so a target whose name takes all of the
// file system's 255 bytes still gets a temporary.
QString temporaryNameFor(const QString& target);

// Whether `name` (a folder entry's name) is one of our temporaries: the form above, or the earlier
// ".<name>.<UUID>.tmp".
bool isTemporaryName(const QString& name);

// Removes from `folder` our own temporaries (by name, regular files only, links never followed)
// that were last written more than `olderThanSeconds` ago: what an interrupted copy left behind.
// Returns how many were removed.
int clearStaleTemporaries(const QString& folder, int olderThanSeconds = 60);

// Writes `bytes` into a new private file (mode 0600) beside `target`, flushes it to disk and renames
// it over `target`. True when `target` now holds exactly `bytes`; otherwise the target is unchanged
// and no temporary file is left behind. A target that is neither missing nor a regular file (nor a
// link to one) is never replaced: false with errno EISDIR for a folder, EINVAL for anything else. `mode` gives the finished file other permission bits (the
// temporary stays private until it is complete).
bool replacePrivately(const QString& target, const QByteArray& bytes, mode_t mode = 0600);

// Renames `from` to `to` on one file system without replacing an existing `to` (a hard link and
// an unlink where the file system has no no-replace rename). Returns 0 or an errno.
int renameNoReplace(const QByteArray& from, const QByteArray& to);

// Moves `from` to `to` without ever replacing an existing `to`. Across file systems the file is
// copied into a hidden temporary beside `to`, flushed, put in place without replacing, and only
// then is `from` removed, so no half-copied file appears under the final name.
// Returns 0 or an errno (EEXIST when `to` exists).
int moveNoReplace(const QString& from, const QString& to);

// Copies the regular file `from` to `to` without ever replacing an existing `to`: the bytes go into a
// hidden temporary beside `to`, are flushed, and only then put in place, so `to` appears complete or
// not at all. The permission bits are kept, or with `mode` the copy is made with that mode less the
// umask (0666: as any new file the user saves). `from` is opened without following a link and
// without blocking (anything but a regular file gives EINVAL). Returns 0 or an errno (EEXIST when
// `to` exists).
int copyNoReplace(const QString& from, const QString& to, std::optional<mode_t> mode = std::nullopt);
// The same from an open descriptor, read from its start with pread (the descriptor's offset stays).
int copyNoReplace(int from, const QString& to, std::optional<mode_t> mode = std::nullopt);

// The most a small record (settings, preferences, identifiers, tokens) may hold when read whole.
inline constexpr qint64 smallFileLimit = qint64(8) << 20;
// Reads a whole regular file (a link is followed to one). The file is opened without blocking and
// looked at once open: a folder gives EISDIR, anything else but a regular file (a FIFO, a device)
// EINVAL, and one that holds more than `limit` bytes (when given) EFBIG. Returns nothing and sets
// *error (an errno) when it cannot be read.
std::optional<QByteArray> readAll(const QString& path, int* error = nullptr, std::optional<qint64> limit = std::nullopt);
// Reads an open file whole from its start with pread: the descriptor's position stays, so one
// descriptor may be read by several threads at once. More than `limit` bytes (when given) is EFBIG.
std::optional<QByteArray> readAll(int fd, int* error = nullptr, std::optional<qint64> limit = std::nullopt);
// Up to `count` bytes of an open file from `offset` with pread (fewer where the file ends first);
// nothing on a read error.
std::optional<QByteArray> readAt(int fd, qint64 offset, qsizetype count);
// Writes everything from the start of the open file `in` (read with pread) to `out`. Returns 0 or
// an errno.
int copyAll(int in, int out);

// The file's size and inode, or nothing when it cannot be examined.
struct Identity {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
};
std::optional<Identity> identity(const QString& path);

QByteArray encode(const QString& path);

} // namespace PosixFile
