/*
 * Puts a shot into the shared photo library and words what goes wrong there. Both add() forms end
 * in addAsset(), which asks for access first and then either passes a hidden shot to addHidden()
 * or settles the album through albumGate() before it performs one change for the asset. Failures
 * leave as CoreError: failure() gives code 0 with a finished sentence, and words() turns the
 * library's other codes into sentences. Access answers, hidden adds, new albums and album
 * fallbacks are noted in the FlightRecorder.
 */
#include "delivery/PhotosDestination.h"

#include "records/FlightRecorder.h"
#include "records/Settle.h"

namespace PhotosDestination {

QString accessFile() {
    return FolderPhotoLibrary::defaultRoot() + QStringLiteral("/access.json");
}

namespace {

const QString notTaken = QStringLiteral("Photos did not take the shot.");
// The photo library is a folder of our own: its Permission row in Settings says how access is given.
const QString allowIt = QStringLiteral("Settings → Destinations → Photos says how to allow it.");

QString flag(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }

PhotoLibrary::AccessLevel level(bool album) {
    return album ? PhotoLibrary::AccessLevel::readWrite : PhotoLibrary::AccessLevel::addOnly;
}

// Blanks and tabs only, as album names are typed.
QString trimmedOfBlanks(const QString& text) {
    // For a blank, a tab, "Trips" and a blank, 8 characters, start stops at 2 and end at 7, which
    // leaves the 5 letters. In text of blanks alone start meets end, and the result is empty.
    qsizetype start = 0, end = text.size();
    auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    while (start < end && blank(text[start])) ++start;
    while (end > start && blank(text[end - 1])) --end;
    return text.mid(start, end - start);
}

PhotoLibrary::Change::NewAsset newAsset(const QString& file, const std::shared_ptr<const ShotFile>& opened) {
    PhotoLibrary::Change::NewAsset asset;
    asset.file = file;
    asset.opened = opened;
    asset.resource = Settle::isMovie(file) ? PhotoLibrary::Resource::video : PhotoLibrary::Resource::photo;
    return asset;
}

} // namespace

QString label(Access access) {
    switch (access) {
    case Access::granted: return QStringLiteral("Allowed");
    case Access::limited: return QStringLiteral("Allowed for some photos");
    case Access::denied: return QStringLiteral("Not allowed");
    case Access::restricted: return QStringLiteral("Not available on this computer");
    case Access::notAsked: return QStringLiteral("Not asked yet");
    }
    return QStringLiteral("Not allowed");
}

bool isUsable(Access access) { return access == Access::granted || access == Access::limited; }

Access accessFrom(PhotoLibrary::Status status) {
    switch (status) {
    case PhotoLibrary::Status::notDetermined: return Access::notAsked;
    case PhotoLibrary::Status::restricted: return Access::restricted;
    case PhotoLibrary::Status::denied: return Access::denied;
    case PhotoLibrary::Status::authorized: return Access::granted;
    case PhotoLibrary::Status::limited: return Access::limited;
    }
    // A status outside the listed ones counts as denied, so isUsable() stops the delivery.
    return Access::denied;
}

// Code 0 sets these failures apart from the library's own numbered errors, both in words() and in
// Router::code().
CoreError failure(const QString& description) { return CoreError(description, CoreError::Domain::Photos, 0); }

Access access(bool album) { return accessFrom(PhotoLibrary::shared().authorizationStatus(level(album))); }

Access request(bool album) {
    const Access result = accessFrom(PhotoLibrary::shared().requestAuthorization(level(album)));
    FlightRecorder::shared().record(QStringLiteral("photos-access"),
                                    {{QStringLiteral("status"), label(result)}, {QStringLiteral("album"), flag(album)}});
    return result;
}

namespace {

// add() for a file given by its path, or already open.
QString addAsset(const QString& file, const std::shared_ptr<const ShotFile>& opened, const QString& album,
                 bool hidden) {
    // A hidden shot ignores the album name, and a name of blanks alone counts as none.
    const bool albumWanted = !hidden && !trimmedOfBlanks(album).isEmpty();
    // Access is settled before the library is changed. A hidden shot asks for readWrite, as an
    // album does; a plain add asks for addOnly.
    const Access granted = request(hidden || albumWanted);
    if (!isUsable(granted))
        throw failure(QStringLiteral("Photos access is ") + label(granted).toLower()
                      + QStringLiteral(". ") + allowIt);

    // There is no fallback to the visible library: when the hidden add fails, the failure is
    // recorded and thrown on, so a private shot does not end up among the others.
    if (hidden) {
        try {
            addHidden(file, opened);
        } catch (const CoreError& error) {
            FlightRecorder::shared().record(QStringLiteral("photos-hidden"),
                                            {{QStringLiteral("ok"), flag(false)}, {QStringLiteral("error"), error.sentence()}});
            throw;
        }
        FlightRecorder::shared().record(QStringLiteral("photos-hidden"), {{QStringLiteral("ok"), flag(true)}});
        return hiddenDetail;
    }

    PhotoLibrary& library = PhotoLibrary::shared();
    std::optional<PhotoLibrary::Album> target;
    if (albumWanted) {
        // The gate gets createAlbum() as its way to make a missing album. When it gives no
        // identifier, target stays empty and the shot goes into the library without an album.
        if (const auto identifier = albumGate().identifier(album, createAlbum)) target = library.album(*identifier);
    }

    PhotoLibrary::Change change;
    change.asset = newAsset(file, opened);
    if (target) change.asset->albumIdentifier = target->identifier;
    if (!library.performChanges(change)) throw failure(notTaken);

    if (!albumWanted) return QStringLiteral("Library");
    if (target) return target->title.isEmpty() ? QStringLiteral("Library") : target->title;
    // The shot is in the library by now, so an album that could not be had changes the detail and
    // is recorded, but is not thrown as a failure.
    FlightRecorder::shared().record(QStringLiteral("photos-album-fallback"), {{QStringLiteral("album"), album}});
    return QStringLiteral("Library (the album \"%1\" could not be made)").arg(album);
}

} // namespace

QString add(const QString& file, const QString& album, bool hidden) {
    return addAsset(file, nullptr, album, hidden);
}

QString add(const std::shared_ptr<const ShotFile>& file, const QString& album, bool hidden) {
    return addAsset(file->path(), file, album, hidden);
}

QString addHidden(const QString& file, const std::shared_ptr<const ShotFile>& opened) {
    PhotoLibrary::Change change;
    change.asset = newAsset(file, opened);
    change.asset->hidden = true;
    const auto outcome = PhotoLibrary::shared().performChanges(change);
    // An outcome without an asset identifier counts as a failure here, while addAsset() asks just
    // for an outcome.
    if (!outcome || outcome->assetIdentifier.isEmpty()) throw failure(notTaken);
    return outcome->assetIdentifier;
}

std::optional<QString> createAlbum(const QString& name) {
    // An album that already has this name is reused instead of making a second one.
    if (const auto found = fetchAlbum(name)) return found->identifier;
    PhotoLibrary::Change change;
    change.newAlbumTitle = name;
    const auto outcome = PhotoLibrary::shared().performChanges(change);
    if (!outcome) throw failure(notTaken);
    const bool made = !outcome->albumIdentifier.isEmpty();
    FlightRecorder::shared().record(QStringLiteral("photos-album-created"),
                                    {{QStringLiteral("name"), name}, {QStringLiteral("ok"), flag(made)}});
    // A change that went through but gave no album identifier is not thrown: nothing is returned,
    // and addAsset() can go on without the album.
    if (!made) return std::nullopt;
    return outcome->albumIdentifier;
}

std::optional<PhotoLibrary::Album> fetchAlbum(const QString& name) { return PhotoLibrary::shared().fetchAlbum(name); }

AlbumGate& albumGate() {
    static AlbumGate gate;
    return gate;
}

std::optional<QString> words(const CoreError& error) {
    // Router::words() asks here before it words other domains itself, so an error from elsewhere
    // must give nothing, whatever its number.
    if (error.domain() != CoreError::Domain::Photos) return std::nullopt;
    switch (error.code()) {
    case 0: return error.sentence();
    case PhotoLibrary::userCancelled: return QStringLiteral("Photos cancelled the change.");
    case PhotoLibrary::libraryVolumeOffline: return QStringLiteral("The Photos library's disk is not connected.");
    case PhotoLibrary::invalidResource:
    case PhotoLibrary::missingResource: return QStringLiteral("Photos could not read the shot's file.");
    case PhotoLibrary::notEnoughSpace: return QStringLiteral("Photos has no room for the shot.");
    case PhotoLibrary::accessRestricted:
    case PhotoLibrary::accessUserDenied:
        return QStringLiteral("Photos access is off. ") + allowIt;
    default: return QStringLiteral("Photos did not take the shot (error %1).").arg(error.code());
    }
}

} // namespace PhotosDestination
