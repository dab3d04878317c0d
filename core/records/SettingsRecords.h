#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QUrl>

#include <cstddef>
#include <optional>
#include <span>
#include <type_traits>

// The small enumerations and value records the settings are built from.
//
// Every enumeration is stored in JSON as its raw value, which is the case name exactly. For each
// enumeration E there are:
//   allCases<E>()            the cases in declaration order (the order of every list and menu)
//   rawValue(e), label(e)    the stored name and the text shown for it
//   fromRaw<E>(text)         the case whose raw value is exactly `text` (case-sensitive), or nothing
//   enumFromJson<E>(value)   a JSON string with a raw value, or nothing (KeepMode reads leniently)
//   enumToJson(e)            the raw value as a JSON string

// A destination a shot can be delivered to. Its declaration order is the order in which
// destinations are shown and results are listed everywhere.
enum class DestinationKind { clipboard, photos, folder, dropbox, icloud, link };

// The look of the windows.
enum class Appearance { system, light, dark };

// The corner of the screen the card shows in.
enum class HUDCorner { bottomRight, bottomLeft, topRight, topLeft };

// What the clipboard destination copies.
enum class ClipboardForm { image, path };

// How the card offers keeping a copy of the shot.
enum class KeepMode { keep, discard, last, never };

// Which destinations the card starts with.
enum class CardDefaults { switches, lastShot };

template <class E> std::span<const E> allCases();
template <class E> std::optional<E> fromRaw(const QString& text);
template <class E> std::optional<E> enumFromJson(const QJsonValue& value);

// KeepMode reads one string leniently: the older names "always" and "whenTicked" give `keep` and
// `discard`, a raw value gives its case, and any other string gives `keep`. A value that is not a
// string gives nothing.
template <> std::optional<KeepMode> enumFromJson<KeepMode>(const QJsonValue& value);

QString rawValue(DestinationKind kind);
QString rawValue(Appearance appearance);
QString rawValue(HUDCorner corner);
QString rawValue(ClipboardForm form);
QString rawValue(KeepMode mode);
QString rawValue(CardDefaults defaults);

QString label(DestinationKind kind);
QString label(Appearance appearance);
QString label(HUDCorner corner);
QString label(ClipboardForm form);
QString label(KeepMode mode);
QString label(CardDefaults defaults);

// The name of the symbol image shown for a destination.
QString symbol(DestinationKind kind);
// The one-sentence description of a destination.
QString blurb(DestinationKind kind);
// A destination identifies itself in lists by its raw value.
inline QString id(DestinationKind kind) {
    return rawValue(kind);
}

template <class E> QJsonValue enumToJson(E value) {
    return QJsonValue(rawValue(value));
}

// The enumerations above hash as their case number.
template <class E>
    requires(std::is_same_v<E, DestinationKind> || std::is_same_v<E, Appearance> ||
             std::is_same_v<E, HUDCorner> || std::is_same_v<E, ClipboardForm> ||
             std::is_same_v<E, KeepMode> || std::is_same_v<E, CardDefaults>)
inline size_t qHash(E e, size_t seed = 0) noexcept {
    return size_t(e) ^ seed;
}

// One destination's settings.
struct DestinationSettings {
    // The destination starts switched on on the card.
    bool onByDefault = false;
    // The chosen folder of a folder-type destination (Folder, Dropbox, iCloud Drive); may begin
    // with "~". Absent when none was chosen.
    std::optional<QString> folderPath;
    // The Photos album for the Photos destination; empty for none.
    QString album;

    DestinationSettings() = default;
    DestinationSettings(bool onByDefault, std::optional<QString> folderPath, QString album);

    // The folder as a file address marked as a folder (ending in "/"), with a leading "~" or
    // "~user" expanded; absent when no folder was chosen.
    std::optional<QUrl> folderURL() const;

    // Nothing unless the value is an object; then each key on its own: a missing, null or
    // wrong-typed key takes its default.
    static std::optional<DestinationSettings> fromJson(const QJsonValue& value);
    // Writes "onByDefault" and "album" always, "folderPath" only when present.
    QJsonObject toJson() const;

    bool operator==(const DestinationSettings&) const = default;
};

// The Link destination's storage bucket. The secret key lives in the keychain, not here.
struct LinkSettings {
    QString endpoint;                        // base address of the S3-compatible service
    QString bucket;                          // the bucket's name
    QString region = QStringLiteral("auto"); // the signing region
    QString accessKeyID;                     // the access key's identifier
    QString publicBaseURL;                   // public base address of uploaded shots
    QString prefix;                          // the folder inside the bucket

    // True when endpoint, bucket, accessKeyID and publicBaseURL are each non-blank (white space
    // and line breaks trimmed); region, prefix and the secret key do not count.
    bool isConfigured() const;
    // The region with spaces and tabs trimmed from both ends (line breaks kept); "auto" when that
    // leaves nothing.
    QString effectiveRegion() const;

    // An acceptable web address: "https" on any host, or "http" only on a loopback host
    // ("127.0.0.1", "localhost", "::1"). Surrounding blanks are ignored; anything else gives nothing.
    static std::optional<QUrl> webURL(const QString& text);

    // Nothing unless the value is an object; each key takes a string and keeps its default when
    // missing, null or of another type.
    static std::optional<LinkSettings> fromJson(const QJsonValue& value);
    // Writes all six keys.
    QJsonObject toJson() const;

    bool operator==(const LinkSettings&) const = default;
};

// The gate in front of the Shot Log.
struct LogLockSettings {
    // Opening the Shot Log asks for the owner's authentication.
    bool askToUnlock = true;
    // Seconds after which the opened log locks again: 0 (at once) to maxGraceSeconds.
    static constexpr qint64 maxGraceSeconds = 86'400;
    qint64 graceSeconds = 300;

    // Nothing unless the value is an object whose present keys have the right types and usable
    // values (a grace outside 0 to maxGraceSeconds is none); a missing or null key takes its default.
    static std::optional<LogLockSettings> fromJson(const QJsonValue& value);
    QJsonObject toJson() const;

    bool operator==(const LogLockSettings&) const = default;
};
