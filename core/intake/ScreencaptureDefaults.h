#pragma once

#include <QString>

#include <optional>

// The few preferences of the system screenshot tool that Vantrel changes: where screenshots and
// screen recordings are saved, and whether the tool shows its floating thumbnail. Pointing the
// save location at the inbox routes the system's screenshots through Vantrel.
//
// Each setter writes its key or keys, synchronises the domain once and then records one event.
// Nothing here reports whether a write took effect: callers read the value back before relying
// on it.
namespace ScreencaptureDefaults {

inline const QString domainName = QStringLiteral("com.apple.screencapture");

// Keys of the domain.
inline const QString locationKey = QStringLiteral("location");
inline const QString screenshotLocationKey = QStringLiteral("location-screenshot");
inline const QString recordingLocationKey = QStringLiteral("location-screenrecording");
inline const QString showThumbnailKey = QStringLiteral("show-thumbnail");

// The text under "location", or nothing when it is missing or not text.
std::optional<QString> location();
// Writes "location" and then "location-screenshot" (nothing removes both); records
// "screencapture-location". The empty text is written as it is.
void setLocation(const std::optional<QString>& path);

// The text under "location-screenrecording", or nothing.
std::optional<QString> recordingLocation();
void setRecordingLocation(const std::optional<QString>& path);

// Whether the desktop's screenshot program floats a thumbnail after a shot, the one that
// "show-thumbnail" turns off. None of the programs Vantrel routes on Linux does (Flameshot,
// Spectacle, Xfce Screenshooter, GNOME Shell and vantrel-screencapture float none), so windows
// offer no switch for it.
bool floatsThumbnail();

// A stored boolean as it is; a stored number as its truth value (non-zero is true); else nothing.
std::optional<bool> showThumbnail();
void setShowThumbnail(std::optional<bool> show);

// When "location-screenrecording" holds exactly `path`, writes `to` there (nothing removes the key)
// and records why; otherwise does nothing.
void releaseRecordingLocation(const QString& path, const std::optional<QString>& to);

// Where the system saves screenshots when no location is set: the user's Desktop folder.
QString systemDefaultLocation();

// The System Settings address of the keyboard shortcuts, where the system's own screenshot keys are
// changed or turned off.
inline const QString keyboardShortcutsPane =
    QStringLiteral("x-apple.systempreferences:com.apple.Keyboard-Settings.extension?Shortcuts");

// One canonical text for a folder path: absolute (against the current folder), "." and ".."
// resolved, repeated "/" folded, no trailing "/" (except for the root). A leading "~/" stands
// for the home folder. The empty text stays empty.
QString canonical(const QString& path);

// Whether "location" names `folder`, comparing canonical texts (so "/a/b/" and "/a//b" match "/a/b").
bool locationIs(const QString& folder);

} // namespace ScreencaptureDefaults
