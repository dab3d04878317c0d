#pragma once

#include "platform/Pasteboard.h"
#include "records/SettingsRecords.h"

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QString>

#include <optional>

class CancelToken;
class ShotFile;

// What the system puts on the clipboard on a shot's behalf: the picture itself, a recording as its
// file address, the file's path, or text; and a copy of what the clipboard held, put back later only
// while nobody has touched the clipboard since. Acts on Pasteboard::general(); main thread only,
// except contentsFor(), which prepares a copy on any thread.
//
// No picture is decoded on the main thread: a PNG goes as its own bytes, and the forms that need the
// picture decoded (the TIFF, and the PNG of any other format) are promised, made only when another
// program asks for them, on a thread of their own.
namespace Clipboard {

// A copy of the clipboard's contents and the change count read right after copying them.
struct Saved {
    QList<Pasteboard::Item> items;
    qint64 changeCount = 0;
    QList<Pasteboard::Promise> promised; // forms of our own earlier copy that nobody asked for yet
};

Saved save();

// Puts `saved` back when the clipboard is unchanged since `changeCount` (as a rule the count read
// right after our own copy); otherwise a newer copy by anybody wins and nothing happens.
void restore(const Saved& saved, qint64 changeCount);

// What copying a shot puts on the clipboard: forms held as bytes, and forms made on request.
struct Contents {
    Pasteboard::Item item;
    QList<Pasteboard::Promise> promised;
};

// The clipboard contents for the shot read through `file`, in the given form. Reads the file and the
// picture's header; decodes nothing. Only forms that can be made are offered: a picture past the
// decode bound (PictureReader::fitsDecodeBound()) goes as a PNG file's own bytes alone, and any other
// such picture is not copied. Nothing when the file is not a picture or a recording, or is such a
// picture; then `problem` gets the sentence for a picture that cannot be read ("This HEIC picture
// could not be read.", tooLargeSentence()), or an empty text for a file that is no picture at all.
std::optional<Contents> contentsFor(const ShotFile& file, ClipboardForm form, QString* problem = nullptr);

// Puts prepared contents on the clipboard; false when the system refused them.
bool put(const Contents& contents);

// Where a copy went: whether the system took it at once, and the change count it gave.
struct Put {
    bool taken = false;
    qint64 changeCount = 0;
};

// For a worker thread: puts prepared contents on the clipboard on the main thread, then waits until
// it is known whether they reached the clipboards other programs read. Nothing when they did, else
// the sentence that says why not. A copy whose fate is not known is never counted as taken: when
// `cancel` stops the wait first, or on the main thread itself (which cannot wait for an answer only it
// could deliver) when no answer came at once, the answer is unknownSentence(). `put` is nothing, and
// so is the answer, when the copy was skipped because `cancel` came first.
std::optional<QString> putAndSettle(const Contents& contents, const CancelToken* cancel, std::optional<Put>* put);

// The sentence of a copy the system refused without saying why.
QString refusedSentence();
// The sentence of a picture too large to be decoded, which has no form that needs no decoding.
QString tooLargeSentence();
// The sentence of a copy of which it is not known whether it reached other programs.
QString unknownSentence();

// Puts the shot on the clipboard in the given form. False when the file is missing, unreadable or
// not a picture; the clipboard is then left alone. The file is opened as a shot is: no link is
// followed and only a regular file is read.
bool copy(const QString& file, ClipboardForm form);

// A recording as its file address ("text/uri-list", and "x-special/gnome-copied-files" for file
// managers); a picture as PNG ("image/png", a .png file's own bytes) and TIFF ("image/tiff") in one
// item.
bool copy(const QString& file);

// The path the path form puts on the clipboard: for a file directly in the inbox, the place it will
// have once kept in "Recent"; otherwise the file's own cleaned absolute path.
QString pasteablePath(const QString& file);

// Puts `text` on the clipboard as plain text. (Named apart from copy(file): both take a QString.)
void copyText(const QString& text);

// The image encoded as PNG, or nothing when it cannot be encoded.
std::optional<QByteArray> pngData(const QImage& image);

// The image encoded as TIFF (LZW-compressed), or nothing when it cannot be encoded.
std::optional<QByteArray> tiffData(const QImage& image);

} // namespace Clipboard
