#pragma once

#include "platform/Pasteboard.h"
#include "records/SettingsRecords.h"

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QString>

#include <optional>

// What the system puts on the clipboard on a shot's behalf: the picture itself, a recording as its
// file address, the file's path, or text; and a copy of what the clipboard held, put back later only
// while nobody has touched the clipboard since. Acts on Pasteboard::general(); main thread only.
namespace Clipboard {

// A copy of the clipboard's contents and the change count read right after copying them.
struct Saved {
    QList<Pasteboard::Item> items;
    qint64 changeCount = 0;
};

Saved save();

// Puts `saved` back when the clipboard is unchanged since `changeCount` (as a rule the count read
// right after our own copy); otherwise a newer copy by anybody wins and nothing happens.
void restore(const Saved& saved, qint64 changeCount);

// Puts the shot on the clipboard in the given form. False when the file is missing, unreadable or
// not a picture; the clipboard is then left alone.
bool copy(const QString& file, ClipboardForm form);

// A recording as its file address ("text/uri-list"); a picture as PNG ("image/png", a .png file's
// own bytes) and TIFF ("image/tiff") in one item.
bool copy(const QString& file);

// The path the path form puts on the clipboard: for a file directly in the inbox, the place it will
// have once kept in "Recent"; otherwise the file's own cleaned absolute path.
QString pasteablePath(const QString& file);

// Puts `text` on the clipboard as plain text. (Named apart from copy(file): both take a QString.)
void copyText(const QString& text);

// The image encoded as PNG, or nothing when it cannot be encoded.
std::optional<QByteArray> pngData(const QImage& image);

} // namespace Clipboard
