#include "platform/PhotoLibrary.h"

#include "platform/PictureReader.h"
#include "records/PosixFile.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <QUuid>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace {

std::atomic<PhotoLibrary*> installed{nullptr};

const QString albumFile = QStringLiteral("album.json");

QString levelKey(PhotoLibrary::AccessLevel level) {
    return level == PhotoLibrary::AccessLevel::readWrite ? QStringLiteral("readWrite") : QStringLiteral("addOnly");
}

QString newIdentifier() { return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(); }

// An identifier names a folder or file of the library: it must stay a plain name.
bool isPlainIdentifier(const QString& identifier) {
    return !identifier.isEmpty() && !identifier.startsWith(QLatin1Char('.')) && !identifier.contains(QLatin1Char('/'))
           && !identifier.contains(QChar(0));
}

CoreError failure(PhotoLibrary::Code code, const QString& what) {
    return CoreError(QStringLiteral("%1 (Photos error %2)").arg(what).arg(long(code)), CoreError::Domain::Photos, code);
}

// A file-system failure while changing the library.
CoreError storageFailure(int err, const QString& path) {
    const PhotoLibrary::Code code =
        (err == ENOSPC || err == EDQUOT) ? PhotoLibrary::notEnoughSpace : PhotoLibrary::internalError;
    return failure(code, CoreError::posix(err, path).sentence());
}

void removeTree(const QString& path) {
    struct stat st {};
    if (::lstat(PosixFile::encode(path).constData(), &st) != 0) return;
    if (S_ISDIR(st.st_mode)) QDir(path).removeRecursively();
    else ::unlink(PosixFile::encode(path).constData());
}

void makeFolder(const QString& path) {
    if (const int err = PosixFile::makeFolders(path)) throw storageFailure(err, path);
}

} // namespace

PhotoLibrary& PhotoLibrary::shared() {
    if (PhotoLibrary* library = installed.load()) return *library;
    static FolderPhotoLibrary user;
    return user;
}

void PhotoLibrary::setShared(PhotoLibrary* library) { installed.store(library); }

FolderPhotoLibrary::FolderPhotoLibrary(QString root) : m_root(std::move(root)) {}

QString FolderPhotoLibrary::defaultRoot() {
    const QString env = qEnvironmentVariable("VANTREL_PHOTOS_DIR");
    if (!env.isEmpty()) return QDir::cleanPath(QDir::current().absoluteFilePath(env));
    const QStringList pictures = QStandardPaths::standardLocations(QStandardPaths::PicturesLocation);
    const QString base = pictures.isEmpty() || pictures.first().isEmpty() ? QDir::homePath() + QStringLiteral("/Pictures")
                                                                          : pictures.first();
    return base + QStringLiteral("/Vantrel Photos");
}

void FolderPhotoLibrary::setPrompt(Prompt prompt) {
    std::lock_guard lock(m_lock);
    m_prompt = std::move(prompt);
}

QString FolderPhotoLibrary::statusName(Status status) {
    switch (status) {
    case Status::notDetermined: return QStringLiteral("notDetermined");
    case Status::restricted: return QStringLiteral("restricted");
    case Status::denied: return QStringLiteral("denied");
    case Status::authorized: return QStringLiteral("authorized");
    case Status::limited: return QStringLiteral("limited");
    }
    return QStringLiteral("denied");
}

PhotoLibrary::Status FolderPhotoLibrary::storedStatus(AccessLevel level) {
    const auto bytes = PosixFile::readAll(root() + QStringLiteral("/access.json"));
    if (!bytes) return Status::notDetermined;
    const QJsonValue value = QJsonDocument::fromJson(*bytes).object().value(levelKey(level));
    if (value.isUndefined()) return Status::notDetermined;
    for (Status s : {Status::notDetermined, Status::restricted, Status::denied, Status::authorized, Status::limited})
        if (value.toString() == statusName(s)) return s;
    return Status::denied;  // a state this build does not know allows nothing
}

PhotoLibrary::Status FolderPhotoLibrary::authorizationStatus(AccessLevel level) {
    std::lock_guard lock(m_lock);
    return storedStatus(level);
}

PhotoLibrary::Status FolderPhotoLibrary::requestAuthorization(AccessLevel level) {
    std::lock_guard lock(m_lock);
    const Status current = storedStatus(level);
    if (current != Status::notDetermined) return current;
    const Status answer = m_prompt ? m_prompt(level) : Status::authorized;
    if (answer == Status::notDetermined) return answer;  // the prompt was dismissed: ask again next time
    const QString path = root() + QStringLiteral("/access.json");
    QJsonObject states = QJsonDocument::fromJson(PosixFile::readAll(path).value_or(QByteArray())).object();
    states.insert(levelKey(level), statusName(answer));
    if (PosixFile::makeFolders(root()) == 0) PosixFile::replacePrivately(path, QJsonDocument(states).toJson());
    return answer;
}

std::optional<PhotoLibrary::Album> FolderPhotoLibrary::readAlbum(const QString& identifier) {
    if (!isPlainIdentifier(identifier)) return std::nullopt;
    const auto bytes = PosixFile::readAll(root() + QStringLiteral("/Albums/") + identifier + QLatin1Char('/') + albumFile);
    if (!bytes) return std::nullopt;
    const QJsonObject object = QJsonDocument::fromJson(*bytes).object();
    if (object.isEmpty()) return std::nullopt;
    return Album{identifier, object.value(QStringLiteral("title")).toString()};
}

std::optional<PhotoLibrary::Album> FolderPhotoLibrary::album(const QString& identifier) {
    std::lock_guard lock(m_lock);
    return readAlbum(identifier);
}

std::optional<PhotoLibrary::Album> FolderPhotoLibrary::fetchAlbum(const QString& title) {
    std::lock_guard lock(m_lock);
    // Oldest album first, so that the same album keeps being found when titles repeat.
    QFileInfoList folders = QDir(root() + QStringLiteral("/Albums")).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot);
    std::stable_sort(folders.begin(), folders.end(), [](const QFileInfo& a, const QFileInfo& b) {
        return a.birthTime().isValid() && b.birthTime().isValid() ? a.birthTime() < b.birthTime()
                                                                  : a.fileName() < b.fileName();
    });
    for (const QFileInfo& folder : folders) {
        const auto found = readAlbum(folder.fileName());
        if (found && found->title == title) return found;
    }
    return std::nullopt;
}

std::optional<PhotoLibrary::Outcome> FolderPhotoLibrary::performChanges(const Change& change) {
    std::lock_guard lock(m_lock);
    const QString base = root();
    const bool needsReadWrite = change.newAlbumTitle || (change.asset && (change.asset->hidden || !change.asset->albumIdentifier.isEmpty()));
    auto usable = [](Status s) { return s == Status::authorized || s == Status::limited; };
    Status status = storedStatus(needsReadWrite ? AccessLevel::readWrite : AccessLevel::addOnly);
    // Read-write access covers adding.
    if (!needsReadWrite && !usable(status) && usable(storedStatus(AccessLevel::readWrite))) status = Status::authorized;
    if (status == Status::restricted) throw failure(accessRestricted, QStringLiteral("Access to the photo library is restricted."));
    if (!usable(status))
        throw failure(accessUserDenied, QStringLiteral("Access to the photo library was not granted."));

    Outcome outcome;
    std::vector<QString> made;  // undone when a later step fails
    try {
        if (change.newAlbumTitle) {
            const QString albums = base + QStringLiteral("/Albums");
            makeFolder(albums);
            const QString identifier = newIdentifier();
            // The album is put together in a hidden folder and appears complete under its identifier.
            const QString staging = albums + QStringLiteral("/.new-") + identifier;
            makeFolder(staging);
            made.push_back(staging);
            const QJsonObject record{{QStringLiteral("title"), *change.newAlbumTitle}};
            if (!PosixFile::replacePrivately(staging + QLatin1Char('/') + albumFile, QJsonDocument(record).toJson()))
                throw storageFailure(errno ? errno : EIO, staging);
            const QString finalPath = albums + QLatin1Char('/') + identifier;
            if (const int err = PosixFile::moveNoReplace(staging, finalPath)) throw storageFailure(err, finalPath);
            made.back() = finalPath;
            outcome.albumIdentifier = identifier;
        }
        if (change.asset) {
            const Change::NewAsset& asset = *change.asset;
            std::shared_ptr<const ShotFile> source = asset.opened;
            if (!source) {
                try {
                    source = ShotFile::open(asset.file);
                } catch (const CoreError& error) {
                    throw failure(error.code() == ENOENT ? missingResource : invalidResource, error.reason());
                }
            }
            if (asset.resource == Resource::photo && !PictureReader::size(*source).isValid())
                throw failure(invalidResource, QStringLiteral("The file is not a picture."));

            const QString identifier = newIdentifier();
            const QString suffix = QFileInfo(asset.file).suffix().toLower();
            const QString name = suffix.isEmpty() ? identifier : identifier + QLatin1Char('.') + suffix;
            const QString folder = base + (asset.hidden ? QStringLiteral("/Hidden") : QStringLiteral("/Library"));
            makeFolder(folder);
            PosixFile::clearStaleTemporaries(folder);
            const QString target = folder + QLatin1Char('/') + name;
            // A picture in the library is made like any the user saves (the umask decides), whatever
            // the mode of its source (a kept copy is private).
            if (const int err = PosixFile::copyNoReplace(source->descriptor(), target, mode_t(0666)))
                throw storageFailure(err, target);
            made.push_back(target);
            if (!asset.albumIdentifier.isEmpty() && readAlbum(asset.albumIdentifier)) {
                const QString member = base + QStringLiteral("/Albums/") + asset.albumIdentifier + QLatin1Char('/') + name;
                if (::link(PosixFile::encode(target).constData(), PosixFile::encode(member).constData()) != 0) {
                    if (const int err = PosixFile::copyNoReplace(target, member, mode_t(0666)))
                        throw storageFailure(err, member);
                }
                made.push_back(member);
            }
            outcome.assetIdentifier = identifier;
        }
    } catch (const CoreError&) {
        for (auto it = made.rbegin(); it != made.rend(); ++it) removeTree(*it);
        throw;
    }
    return outcome;
}
