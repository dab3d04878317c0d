#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>
#include <sys/types.h>

// The picture file named by a Screenshot portal's answer. The answer is only a name, and whatever
// owns the portal's name on the session bus may name any file: one of the person's documents, a
// link, a FIFO, a huge file, a system file. So the file is read only when it is a regular file,
// opened without following a link and without blocking, up to a size bound; and it is removed only
// when it is the portal's own new file for this request: a regular file of this user's with a
// single link, made after the request began, lying directly in a folder where the desktop's portal
// saves screenshots. Any other file stays as it is.
class PortalPicture {
public:
    // The largest picture file read (a PNG of an 8K screen is well below).
    static constexpr qint64 maxBytes = qint64(512) << 20;

    // The moment, in nanoseconds since the epoch, on the clock the file system stamps new files
    // with: taken when a request begins, it is never later than the stamp of a file made after.
    static qint64 now();

    // Where the desktops' portals save screenshots: the Pictures folder (user-dirs.dirs, else
    // ~/Pictures; KDE, and GNOME where it exists) and the home folder (GNOME without a Pictures
    // folder).
    static QStringList saveFolders();

    // Reads the file at `path` for a request that began at `requestBegan` (now()). Nothing, with
    // the reason in *error, when it is not a regular file, cannot be opened or read, or is larger
    // than maxBytes.
    static std::optional<PortalPicture> read(const QString& path, qint64 requestBegan,
                                             const QStringList& folders = saveFolders(),
                                             QString* error = nullptr);

    const QByteArray& bytes() const { return m_bytes; }
    // Removes the file when it is the portal's own and its name still holds the very file that was
    // read; gives true when it was removed.
    bool removeIfPortalsOwn() const;

private:
    QString m_folder; // the canonical folder that holds the file
    QString m_name;
    QByteArray m_bytes;
    dev_t m_device = 0;
    ino_t m_inode = 0;
    bool m_portalsOwn = false;
};
