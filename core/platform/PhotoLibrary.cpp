#include "platform/PhotoLibrary.h"

#include "platform/PictureReader.h"
#include "records/OutsideFile.h"
#include "records/PosixFile.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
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

// An identifier names a folder or file of the library (a readable name, or the random identifier
// of a library made by an earlier build): it must stay a plain name.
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

bool present(const QString& path) {
    struct stat st {};
    return ::lstat(PosixFile::encode(path).constData(), &st) == 0;
}

// The shot's name split for numbering: "Shot 1.PNG" gives "Shot 1" and "png". A suffix that is
// not a plain short extension stays part of the name.
std::pair<QString, QString> nameAndSuffix(const QString& file) {
    const QFileInfo info(file);
    const QString suffix = info.suffix();
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9]{1,16}$"));
    if (!plain.match(suffix).hasMatch() || info.fileName() == QLatin1Char('.') + suffix)
        return {FolderPhotoLibrary::plainName(info.fileName(), QStringLiteral("Shot")), QString()};
    const QString stem = info.fileName().chopped(suffix.size() + 1);
    return {FolderPhotoLibrary::plainName(stem, QStringLiteral("Shot")), suffix.toLower()};
}

// "name.ext", then "name 2.ext", "name 3.ext"...
QString numbered(const QString& stem, const QString& suffix, int n) {
    const QString name = n == 1 ? stem : stem + QStringLiteral(" %1").arg(n);
    return suffix.isEmpty() ? name : name + QLatin1Char('.') + suffix;
}

// Puts something under the first free numbered name in `folder` with `place` (which answers 0 or
// an errno, EEXIST when the name is taken), skipping names `taken` refuses. Returns the name.
QString placeNumbered(const QString& folder, const QString& stem, const QString& suffix,
                      const std::function<bool(const QString&)>& taken,
                      const std::function<int(const QString&)>& place) {
    constexpr int tries = 100000;
    for (int n = 1; n <= tries; ++n) {
        const QString name = numbered(stem, suffix, n);
        if (taken && taken(name)) continue;
        const QString path = folder + QLatin1Char('/') + name;
        const int err = place(path);
        if (err == 0) return name;
        if (err != EEXIST) throw storageFailure(err, path);
    }
    throw storageFailure(EEXIST, folder + QLatin1Char('/') + numbered(stem, suffix, tries));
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
    std::lock_guard lock(m_asking);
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

QString FolderPhotoLibrary::plainName(const QString& wanted, const QString& fallback) {
    QString name;
    name.reserve(std::min<qsizetype>(wanted.size(), nameLimit + 2));
    for (const QChar c : wanted) {
        // Every character is at least one byte: what lies past the limit never stays.
        if (name.size() > nameLimit + 1) break;
        if (c == QLatin1Char('/')) name += QLatin1Char('-');
        else if (c.category() == QChar::Other_Control || c.category() == QChar::Separator_Line ||
                 c.category() == QChar::Separator_Paragraph)
            name += QLatin1Char(' ');
        else name += c;
    }
    qsizetype start = 0;
    while (start < name.size() && (name[start] == QLatin1Char('.') || name[start].isSpace())) ++start;
    name.remove(0, start);
    const auto trimEnd = [&name] {
        while (!name.isEmpty() && (name.back().isSpace() || name.back().isHighSurrogate())) name.chop(1);
    };
    trimEnd();
    while (name.toUtf8().size() > nameLimit) {
        name.chop(1);
        trimEnd();
    }
    return name.isEmpty() ? fallback : name;
}

PhotoLibrary::Status FolderPhotoLibrary::storedStatus(AccessLevel level) {
    const auto bytes = OutsideFile::read(root() + QStringLiteral("/access.json"), OutsideFile::recordBound);
    if (!bytes) return Status::notDetermined;
    const QJsonValue value = QJsonDocument::fromJson(*bytes).object().value(levelKey(level));
    if (value.isUndefined()) return Status::notDetermined;
    for (Status s : {Status::notDetermined, Status::restricted, Status::denied, Status::authorized, Status::limited})
        if (value.toString() == statusName(s)) return s;
    return Status::denied;  // a state this build does not know allows nothing
}

PhotoLibrary::Status FolderPhotoLibrary::authorizationStatus(AccessLevel level) {
    // The states file is only ever replaced whole: reading it waits for no change and no prompt.
    return storedStatus(level);
}

PhotoLibrary::Status FolderPhotoLibrary::requestAuthorization(AccessLevel level) {
    // One prompt at a time; changes and status reads go on meanwhile.
    std::lock_guard lock(m_asking);
    const Status current = storedStatus(level);
    if (current != Status::notDetermined) return current;
    const Status answer = m_prompt ? m_prompt(level) : Status::authorized;
    if (answer == Status::notDetermined) return answer;  // the prompt was dismissed: ask again next time
    const QString path = root() + QStringLiteral("/access.json");
    // States that cannot be read (damaged, or past the bound) give way to the answer.
    QJsonObject states =
        QJsonDocument::fromJson(OutsideFile::read(path, OutsideFile::recordBound).value_or(QByteArray()))
            .object();
    states.insert(levelKey(level), statusName(answer));
    if (PosixFile::makeFolders(root()) == 0) PosixFile::replacePrivately(path, QJsonDocument(states).toJson());
    return answer;
}

std::optional<PhotoLibrary::Album> FolderPhotoLibrary::readAlbum(const QString& identifier) {
    if (!isPlainIdentifier(identifier)) return std::nullopt;
    const auto bytes =
        OutsideFile::read(root() + QStringLiteral("/Albums/") + identifier + QLatin1Char('/') + albumFile,
                          OutsideFile::recordBound);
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
            // The album is put together in a hidden folder and appears complete under its title.
            const QString staging = albums + QStringLiteral("/.new-") + newIdentifier();
            makeFolder(staging);
            made.push_back(staging);
            const QJsonObject record{{QStringLiteral("title"), *change.newAlbumTitle}};
            if (!PosixFile::replacePrivately(staging + QLatin1Char('/') + albumFile, QJsonDocument(record).toJson()))
                throw storageFailure(errno ? errno : EIO, staging);
            const QString identifier =
                placeNumbered(albums, plainName(*change.newAlbumTitle, QStringLiteral("Album")), {}, {},
                              [&](const QString& path) { return PosixFile::moveNoReplace(staging, path); });
            made.back() = albums + QLatin1Char('/') + identifier;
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

            const auto [stem, suffix] = nameAndSuffix(asset.file);
            const QString folder = base + (asset.hidden ? QStringLiteral("/Hidden") : QStringLiteral("/Library"));
            if (asset.hidden) {
                // The hidden album holds private shots: the folder is the owner's alone, one an
                // earlier build left open to others included.
                if (const int err = PosixFile::makeFolders(folder, 0700)) throw storageFailure(err, folder);
                if (const int err = PosixFile::makePrivate(folder, 0700, true)) throw storageFailure(err, folder);
            } else {
                makeFolder(folder);
            }
            PosixFile::clearStaleTemporaries(folder);
            const QString albumFolder = !asset.albumIdentifier.isEmpty() && readAlbum(asset.albumIdentifier)
                                            ? base + QStringLiteral("/Albums/") + asset.albumIdentifier
                                            : QString();
            // One name in the library and in the album, where both have it free.
            const auto takenInAlbum = [&](const QString& name) {
                return !albumFolder.isEmpty() && (name == albumFile || present(albumFolder + QLatin1Char('/') + name));
            };
            // A picture in the library is made like any the user saves (the umask decides), whatever
            // the mode of its source (a kept copy is private); a hidden one is the owner's alone.
            const mode_t mode = asset.hidden ? mode_t(0600) : mode_t(0666);
            const QString name = placeNumbered(folder, stem, suffix, takenInAlbum, [&](const QString& path) {
                return PosixFile::copyNoReplace(source->descriptor(), path, mode);
            });
            const QString target = folder + QLatin1Char('/') + name;
            made.push_back(target);
            if (!albumFolder.isEmpty()) {
                const QString member = placeNumbered(
                    albumFolder, stem, suffix, [](const QString& n) { return n == albumFile; },
                    [&](const QString& path) {
                        if (::link(PosixFile::encode(target).constData(), PosixFile::encode(path).constData()) == 0)
                            return 0;
                        return errno == EEXIST ? EEXIST : PosixFile::copyNoReplace(target, path, mode);
                    });
                made.push_back(albumFolder + QLatin1Char('/') + member);
            }
            outcome.assetIdentifier = name;
        }
    } catch (const CoreError&) {
        for (auto it = made.rbegin(); it != made.rend(); ++it) removeTree(*it);
        throw;
    }
    return outcome;
}
