#pragma once

#include "records/JSONStore.h"
#include "records/KeyCombo.h"
#include "records/SettingsRecords.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

// The whole user configuration, saved as one JSON document, "settings.json", in the support folder.
// Decoding is lenient key by key: a good stored value is taken, a bad one leaves its field at the
// default, and nothing but a top level that is not an object makes decoding fail.
struct AppSettings {
    Appearance appearance = Appearance::system;
    bool showInDock = true;
    bool launchAtLogin = false;
    bool routeMacShortcuts = true;
    std::optional<QDateTime> pausedUntil;              // end of a running pause
    std::optional<QString> previousScreenshotLocation; // the system location routing replaced
    std::optional<bool> previousShowThumbnail;         // the system thumbnail setting routing hid
    bool routeRecordings = true;
    std::optional<QString> previousRecordingLocation;
    bool hideMacThumbnail = true;
    std::optional<KeyCombo> captureSelectionKeys;
    std::optional<KeyCombo> captureWindowKeys;
    std::optional<KeyCombo> captureScreenKeys;
    ClipboardForm clipboardForm = ClipboardForm::image;
    bool pasteOtherEnabled = true;
    KeyCombo pasteOtherKeys = defaultPasteOtherKeys();
    // The card's countdown. A stored value outside 1 to maxCardSeconds is one the file cannot use:
    // it gives the default, as a value of the wrong type does.
    static constexpr qint64 maxCardSeconds = 3600;
    qint64 cardSeconds = 6;
    HUDCorner cardCorner = HUDCorner::bottomRight;
    bool playSound = false;
    QMap<DestinationKind, DestinationSettings> destinations = defaultDestinations();
    CardDefaults cardDefaults = CardDefaults::switches;
    LinkSettings link;
    KeepMode keepMode = KeepMode::keep;
    qint64 keepRecentDays = 7;  // days a kept copy stays
    qint64 keepRecentCount = 0; // the most kept copies; 0 for no limit
    LogLockSettings logLock;
    qint64 keepLogDays = 90;
    bool reportSendingAllowed = false;
    bool downloadUpdatesAutomatically = false;
    bool installUpdatesAutomatically = false;
    bool updateSwitchesMigrated = false;
    bool hasSeenWelcome = false;
    qint64 welcomeStep = 0;

    // Every destination: clipboard and photos (album "Mac Screenshots") on, the others off.
    static const QMap<DestinationKind, DestinationSettings>& defaultDestinations();
    // Key code 9 (V) with control, option and command.
    static KeyCombo defaultPasteOtherKeys();

    // The one settings store on "settings.json" in the support folder. Its file is fixed at the
    // first call; a later change of the support-folder override does not move it.
    static JSONStore<AppSettings>& store();

    // The kind's entry of `destinations`, else its default entry, else an empty record.
    DestinationSettings destination(DestinationKind kind) const;
    // The kinds whose destination() starts switched on.
    QSet<DestinationKind> defaultsOn() const;

    // Fails (with a sentence in `error`) only when the top level is not an object.
    static std::optional<AppSettings> fromJson(const QJsonDocument& document, QString* error = nullptr);
    static AppSettings fromJson(const QJsonObject& object);
    // One member per field; the seven optional fields are left out when absent.
    QJsonDocument toJson() const;

    // The keys of a stored object whose values decoding does not carry, so that the next save
    // loses them: values of the wrong type or out of range, unknown keys. Nested keys are named
    // with dots ("link.region", "destinations.Photos"). Values that decoding carries over to their
    // present form (the older keep-mode names, the older "never keep" by 0 days, a null for an
    // absent field, another spelling of the same moment) are not counted.
    static QStringList droppedKeys(const QJsonObject& stored);

    // `base` with every field in which `before` and `after` differ taken from `after`: a change
    // made from `before` to `after`, made again on top of `base`.
    static AppSettings merged(const AppSettings& base, const AppSettings& before, const AppSettings& after);

    bool operator==(const AppSettings&) const = default;
};
