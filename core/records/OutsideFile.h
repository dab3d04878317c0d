#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <mutex>
#include <optional>
#include <utility>

#include <sys/types.h>

// Files read from outside the support folder: other programs' and the desktop's settings, the
// photo library's records, the system's facts. Each is read as the support files are: only a
// regular file, opened without waiting, and only within a bound that fits what it holds. A file
// past its bound counts as unreadable, and the event log says so ("outside-file-too-large" with the
// file's path, its size and the bound) once for each state of the file, however often it is read.
namespace OutsideFile {

// The bound of a file that holds a handful of fields (Dropbox's account list, the photo library's
// access states and album records, the system's name lines).
inline constexpr qint64 recordBound = qint64(64) << 10;
// The bound of a settings file that lists many entries (KDE's global shortcuts, a window manager's
// key bindings, desktop entries and lists of default applications).
inline constexpr qint64 settingsBound = qint64(256) << 10;

// The regular file at `path` whole (a link is followed to one), when it holds at most `bound`
// bytes. Nothing, with *error (when given) set to an errno, when it cannot be read: EISDIR for a
// folder, EINVAL for a FIFO, a device or a socket, EFBIG past the bound.
std::optional<QByteArray> read(const QString& path, qint64 bound, int* error = nullptr);

// What tells one state of a file from another: the file itself and when it last changed. Two reads
// with equal stamps read the same bytes.
struct Stamp {
    bool present = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    qint64 modifiedNs = 0;
    qint64 changedNs = 0;
    bool operator==(const Stamp&) const = default;
};
// The stamp of the file at `path` (a link followed), without opening it; not present when nothing
// is there or it cannot be looked at.
Stamp stampOf(const QString& path);
// The file system's clock (the coarse wall clock its times are taken from), in nanoseconds.
qint64 fileClockNs();
// Whether every later change of the file will show in its stamp: it last changed before `nowNs`
// (fileClockNs() taken before the stamp). A file changed within the clock's present tick may change
// again within it, its times staying the same.
bool settled(const Stamp& stamp, qint64 nowNs);

// A file read once and kept, as `T` made from its bytes (nothing when it cannot be read), until it
// changes: each value() looks at the file's stamp only, and reads and makes it again when the stamp
// or the path differs from the last read's, or the file was not yet settled then. Any thread; one
// read at a time.
template <typename T> class Kept {
public:
    using Make = std::function<T(const std::optional<QByteArray>&)>;
    Kept(qint64 bound, Make make) : m_bound(bound), m_make(std::move(make)) {}

    T value(const QString& path) {
        const qint64 clock = fileClockNs();
        const Stamp now = stampOf(path);
        std::lock_guard hold(m_lock);
        if (m_value && m_settled && m_path == path && m_stamp == now) return *m_value;
        // The stamp is taken before the read: a change during it is read again at the next call.
        m_value = m_make(now.present ? read(path, m_bound) : std::nullopt);
        m_path = path;
        m_stamp = now;
        m_settled = settled(now, clock);
        return *m_value;
    }

private:
    const qint64 m_bound;
    const Make m_make;
    std::mutex m_lock;
    QString m_path;
    Stamp m_stamp;
    bool m_settled = false;
    std::optional<T> m_value;
};

} // namespace OutsideFile
