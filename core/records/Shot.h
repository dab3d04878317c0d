#pragma once

#include "records/ShotFile.h"

#include <QDateTime>
#include <QSizeF>
#include <QString>

#include <optional>

// One caught file, a picture or a recording, as the system passes it around. Made by reading the
// file (read()); every field but `url` is fixed once made.
struct Shot {
    QString id;                     // a new random UUID at each read
    QString url;                    // the file's path now
    QDateTime capturedAt;           // the file's birth time, else the moment of reading
    QSizeF pixelSize{0, 0};         // pixels of the picture or of the displayed frame; (0, 0) when unknown
    qint64 bytes = 0;               // the file's size
    bool isMovie = false;           // a recording, by its extension
    std::optional<double> duration; // a recording's length in seconds, when known
    // The file as read: its address then and which file it was. A delivery opens the shot's file
    // again and refuses another file found at that address (see ShotFile).
    std::optional<ShotFile::Origin> origin;

    bool operator==(const Shot&) const = default;

    // Reads the file at `path` into a new shot. Nothing when the file cannot be examined or is not
    // a regular file (links are not followed, a named pipe is not waited on). A picture's size comes
    // from its header only (a PDF's first page, a HEIC's primary image); a recording is measured,
    // which takes at most Movie::limitSeconds. An unreadable picture or recording is still a shot,
    // of size (0, 0).
    static std::optional<Shot> read(const QString& path);

    // The same shot (id, url, capture time) with its file facts read again; unchanged when the
    // file can no longer be read.
    Shot reread() const;

    // One line for the card: "0:12 · 1920 × 1080 · 3.4 MB"; the clock and the size only when known.
    QString caption() const;

    // A file size in decimal units as a file browser shows it: "Zero KB", "1 byte", "512 bytes",
    // "250 KB", "3.4 MB", "1.23 GB".
    static QString byteCount(qint64 bytes);
};
