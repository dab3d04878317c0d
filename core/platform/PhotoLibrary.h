#pragma once

#include "records/CoreError.h"
#include "records/ShotFile.h"

#include <QString>

#include <functional>
#include <mutex>
#include <optional>

// The photo library the Photos destination adds shots to: authorisation per access level, assets
// made from files (always copied, never moved), regular albums found or made by title, and a
// Hidden album. Errors are CoreError in the Photos domain with the library's error codes below.
// Every operation may be called from any thread and blocks until done.
class PhotoLibrary {
public:
    // Adding to the library alone needs add-only access; albums and the Hidden album need read-write.
    enum class AccessLevel { addOnly, readWrite };
    enum class Status { notDetermined, restricted, denied, authorized, limited };
    enum class Resource { photo, video };

    // Error codes of the library.
    enum Code : long {
        internalError = -1,
        userCancelled = 3072,
        libraryVolumeOffline = 3114,
        identifierNotFound = 3201,
        invalidResource = 3302,
        missingResource = 3303,
        notEnoughSpace = 3305,
        accessRestricted = 3310,
        accessUserDenied = 3311,
    };

    // One change, applied as a whole or not at all.
    struct Change {
        struct NewAsset {
            QString file;                 // copied into the library; the file stays where it is
            Resource resource = Resource::photo;
            bool hidden = false;          // into the Hidden album instead of the library's main view
            QString albumIdentifier;      // a regular album to add it to; ignored when none has it
            // The file already open (a shot's, see ShotFile): read through it. Without it the file
            // is opened as a shot is (no link followed, a regular file only).
            std::shared_ptr<const ShotFile> opened;
        };
        std::optional<NewAsset> asset;
        std::optional<QString> newAlbumTitle;  // make a regular album with this title
    };
    // What a change made: the identifiers of the new asset and album (empty when none was made).
    struct Outcome {
        QString assetIdentifier;
        QString albumIdentifier;
    };
    struct Album {
        QString identifier;
        QString title;
    };

    virtual ~PhotoLibrary() = default;

    virtual Status authorizationStatus(AccessLevel level) = 0;
    // The status when already decided; otherwise asks the user and keeps the answer.
    virtual Status requestAuthorization(AccessLevel level) = 0;
    // Applies `change`. Throws CoreError (Photos domain) when it failed with an error; nothing when
    // it failed without one.
    virtual std::optional<Outcome> performChanges(const Change& change) = 0;
    // The first regular album whose title equals `title`.
    virtual std::optional<Album> fetchAlbum(const QString& title) = 0;
    virtual std::optional<Album> album(const QString& identifier) = 0;

    // The library every caller uses: the user's, unless a test put another in its place.
    static PhotoLibrary& shared();
    static void setShared(PhotoLibrary* library);
};

// A photo library in a folder of our own: VANTREL_PHOTOS_DIR, else "<Pictures>/Vantrel Photos",
// laid out so that a file manager or an image viewer shows it as it is meant:
//   Library/<shot's name>.<ext>        the library's assets
//   Hidden/<shot's name>.<ext>         the Hidden album's assets
//   Albums/<title>/album.json          a regular album: {"title": ...}
//   Albums/<title>/<shot's name>.<ext> the album's assets (hard links to the library's files)
//   access.json                        the authorisation status of each access level
// An album's folder and an asset's file are named by plainName(): the title or the shot's own
// name made safe for the file system, with a counter on a clash ("Shot 2.png"); that name is the
// identifier. Libraries of earlier builds named both by random identifiers (Albums/7B59…/5B99….png):
// those folders keep being read by the title in their album.json, and new assets join them under
// readable names. New files appear under their final names only when complete; temporaries that an
// interrupted change left behind are cleared at the next change. Photos are PNG, JPEG, TIFF, GIF,
// WebP, PDF, HEIC and the other formats PictureReader reads. access.json and each album.json are read
// within OutsideFile::recordBound: one past it counts as unreadable (access not asked yet, no album).
class FolderPhotoLibrary : public PhotoLibrary {
public:
    // Asks the user for access at a level; called on the requesting thread.
    using Prompt = std::function<Status(AccessLevel)>;

    // Without a root, the library lives at defaultRoot(), looked up afresh at every call.
    explicit FolderPhotoLibrary(QString root = {});

    static QString defaultRoot();
    QString root() const { return m_root.isEmpty() ? defaultRoot() : m_root; }

    // Replaces the prompt. Without one, asking grants access: the library is the user's own folder.
    void setPrompt(Prompt prompt);

    Status authorizationStatus(AccessLevel level) override;
    Status requestAuthorization(AccessLevel level) override;
    std::optional<Outcome> performChanges(const Change& change) override;
    std::optional<Album> fetchAlbum(const QString& title) override;
    std::optional<Album> album(const QString& identifier) override;

    static QString statusName(Status status);

    // The longest name (in UTF-8 bytes, before a counter and the extension) that plainName() gives.
    static constexpr int nameLimit = 200;
    // `wanted` as one plain file name: no "/", NUL or other control characters (each becomes a
    // blank, "/" a "-"), no leading dots or blanks, no trailing blanks, at most nameLimit bytes;
    // `fallback` when nothing is left.
    static QString plainName(const QString& wanted, const QString& fallback);

private:
    Status storedStatus(AccessLevel level);
    std::optional<Album> readAlbum(const QString& identifier);

    const QString m_root;
    std::mutex m_lock;   // one change at a time
    std::mutex m_asking; // one prompt (and its answer written) at a time
    Prompt m_prompt;
};
