#pragma once

#include "delivery/AlbumGate.h"
#include "platform/PhotoLibrary.h"
#include "records/CoreError.h"

#include <QString>

#include <optional>

// Puts a shot into the photo library: into the library itself, into an album of the user's naming
// (made when missing), or for a private shot into the Hidden album. Also reads and asks for access
// and words the library's errors. Every operation blocks its caller: call it off the main thread.
namespace PhotosDestination {

// The access state, in this order.
enum class Access { granted, limited, denied, restricted, notAsked };

QString label(Access access);
bool isUsable(Access access);
// The library's status mapped onto Access.
Access accessFrom(PhotoLibrary::Status status);

// The detail of a shot added to the Hidden album.
inline const QString hiddenDetail = QStringLiteral("Hidden");
// Where the user's access answer is kept: the library's "access.json". Deleting it makes the
// library ask again, so a refused access is changed there.
QString accessFile();

// A failure worded for the user; `words()` gives its sentence unchanged.
CoreError failure(const QString& description);

// The current access for read-write (album) or add-only (no album) use, without asking.
Access access(bool album);
// Asks for access at that level (the library answers at once when the user already decided),
// records "photos-access" and gives the result.
Access request(bool album);

// Adds the file (copied; it stays where it is) and gives the delivery's detail: "Hidden",
// "Library", the album's title, or the fallback text when the album could not be had. Throws
// CoreError when the shot did not get into the library.
QString add(const QString& file, const QString& album, bool hidden);
// The same for a shot's file, read through its open descriptor (see ShotFile).
QString add(const std::shared_ptr<const ShotFile>& file, const QString& album, bool hidden);

// A sentence for the library's errors and for failure(); nothing for any other error.
std::optional<QString> words(const CoreError& error);

// The steps of add(), exposed for tests.
QString addHidden(const QString& file, const std::shared_ptr<const ShotFile>& opened = nullptr);
std::optional<QString> createAlbum(const QString& name);
std::optional<PhotoLibrary::Album> fetchAlbum(const QString& name);
AlbumGate& albumGate();

} // namespace PhotosDestination
