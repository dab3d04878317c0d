#pragma once

#include <QString>

#include <optional>

// Finds the synchronised folders offered as destinations besides a plain folder (Dropbox and
// iCloud Drive) where their Linux clients keep them, and tells whether the Dropbox daemon runs.
// Read-only queries, relative to the user's home folder. Each call looks at the folders afresh, so a
// folder made or moved is found at the next call; Dropbox's info file is read (within
// OutsideFile::recordBound) only when it changed since the last call, its account path kept till then.
namespace CloudFolders {

// The Dropbox daemon's process name, matched exactly.
inline constexpr const char* dropboxProcessName = "dropbox";
// The process finder, run with an argument list; it answers within this many milliseconds or
// counts as "not running".
inline constexpr const char* pgrepProgram = "/usr/bin/pgrep";
inline constexpr int pgrepLimitMs = 2000;
// Dropbox's info file, in the home folder.
inline constexpr const char* infoFile = ".dropbox/info.json";
// The folders looked in, in the home folder: Dropbox's own (when its info file names none), and
// iCloud Drive's as a sync tool keeps it (the name iCloud's Windows client gives it, and
// a mount point for rclone's iCloud Drive remote).
inline constexpr const char* dropboxFolder = "Dropbox";
inline constexpr const char* icloudDriveFolder = "iCloudDrive";

// The Dropbox folder: the account path in ~/.dropbox/info.json ("personal" first), else
// ~/Dropbox; each only when something exists there.
std::optional<QString> dropbox();
// ~/iCloudDrive when something exists there.
std::optional<QString> icloudDrive();
// Where the two are looked for, as a person reads it ("~/Dropbox"), for sentences that say so.
QString dropboxPlace();
QString icloudDrivePlace();
// Whether a process named exactly dropboxProcessName runs. Blocks for up to pgrepLimitMs.
bool isDropboxRunning();
// "Screenshots" inside the folders above (whether it exists is not tested).
std::optional<QString> dropboxScreenshots();
std::optional<QString> icloudScreenshots();

} // namespace CloudFolders
