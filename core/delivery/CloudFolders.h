#pragma once

#include <QString>

#include <optional>

// Finds the synchronised folders offered as destinations besides a plain folder (Dropbox and
// iCloud Drive) and tells whether the Dropbox daemon runs. Read-only queries, relative to the
// user's home folder; nothing is cached, so a folder made or moved is found at the next call.
namespace CloudFolders {

// The Dropbox daemon's process name, matched exactly.
inline constexpr const char* dropboxProcessName = "dropbox";
// The process finder, run with an argument list; it answers within this many milliseconds or
// counts as "not running".
inline constexpr const char* pgrepProgram = "/usr/bin/pgrep";
inline constexpr int pgrepLimitMs = 2000;

// The Dropbox folder: the account path in ~/.dropbox/info.json ("personal" first), else
// ~/Library/CloudStorage/Dropbox, else ~/Dropbox; each only when something exists there.
std::optional<QString> dropbox();
// ~/Library/Mobile Documents/com~apple~CloudDocs when something exists there.
std::optional<QString> icloudDrive();
// Whether a process named exactly dropboxProcessName runs. Blocks for up to pgrepLimitMs.
bool isDropboxRunning();
// "Screenshots" inside the folders above (whether it exists is not tested).
std::optional<QString> dropboxScreenshots();
std::optional<QString> icloudScreenshots();

} // namespace CloudFolders
