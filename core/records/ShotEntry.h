#pragma once

#include "records/Delivery.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

struct Shot;

// One line of the Shot Log: the facts of a shot, every delivery made for it so far, and a few
// flags. The optional flags are written only when present; the system sets them to true or leaves
// them absent, and absent means false.
struct ShotEntry {
    QString id;            // the shot's id
    QDateTime capturedAt;  // the shot's capture time
    QDateTime routedAt;    // when the entry was made
    qint64 pixelWidth = 0; // the shot's pixel size, truncated toward zero
    qint64 pixelHeight = 0;
    qint64 bytes = 0;                   // the shot's size in bytes
    std::optional<QString> recentName;  // the kept copy's file name inside "Recent"
    QList<Delivery> deliveries;         // every delivery, in the order made
    bool dismissed = false;             // the card was closed without sending
    std::optional<QDateTime> deletedAt; // when the user deleted the kept copy
    std::optional<bool> isPrivate;
    std::optional<bool> caughtWhileOff; // found in the inbox at start-up and sent nowhere
    std::optional<bool> isMovie;
    std::optional<double> duration; // a recording's length in seconds
    std::optional<bool> textCopied;
    std::optional<bool> markedUp;

    ShotEntry() = default;
    // An entry for `shot`: id, capture time and byte count from the shot, the pixel size
    // truncated, isMovie true for a recording (absent otherwise) and its duration; the rest as given.
    ShotEntry(const Shot& shot, const QDateTime& routedAt, std::optional<QString> recentName,
              QList<Delivery> deliveries, bool dismissed, std::optional<QDateTime> deletedAt = std::nullopt,
              std::optional<bool> isPrivate = std::nullopt, std::optional<bool> caughtWhileOff = std::nullopt,
              std::optional<bool> textCopied = std::nullopt, std::optional<bool> markedUp = std::nullopt);

    // The destinations whose latest delivery failed, in the order they first appear.
    QList<DestinationKind> failedKinds() const;
    // Whether the shot reached `kind` already: one of its deliveries there succeeded.
    bool reached(DestinationKind kind) const;
    // Whether the shot reached no destination that keeps it: it was sent nowhere, every delivery
    // failed, or only the clipboard took it while every other destination failed. The kept copy
    // of such a shot is its only copy.
    bool reachedNoDestination() const;
    // One line for lists and menus: optional clock, optional pixel size, byte count.
    QString caption() const;
    // The kept copy's path in the "Recent" folder of the support folder; nothing without a
    // `recentName`, or when it is not one plain file name. Whether the file exists is not checked.
    std::optional<QString> recentURL() const;

    // The compact JSON line (without its line feed), members in field order. Nothing when the
    // entry cannot be written (a duration that is not a finite number).
    std::optional<QByteArray> toJson() const;

    // Decodes one line: valid UTF-8 holding a JSON object with every always-present member of the
    // right type, dates in the internet date-time form at whole seconds, and known destination
    // kinds. Other members are ignored. A `recentName` that is not a plain file name is dropped.
    static std::optional<ShotEntry> fromJson(QByteArrayView line);
    static std::optional<ShotEntry> fromJson(const QJsonObject& object);

    // True for one plain file name: not empty, not "." or "..", without "/" or NUL.
    static bool isPlainFileName(const QString& name);

    bool operator==(const ShotEntry&) const = default;
};
