#pragma once

#include <QString>

// Every folder and file location the system keeps. Computed afresh at each call from the
// environment: VANTREL_INBOX_DIR, VANTREL_SUPPORT_DIR and VANTREL_PREFS_DIR relocate the inbox,
// the support folder and the preferences folder (an empty value counts as unset).
namespace Paths {

QString inbox();        // <Pictures>/Vantrel/Inbox
QString support();      // <XDG data home>/Vantrel (~/.local/share/Vantrel)
QString diagnostics();  // support/diagnostics.jsonl
QString settings();     // support/settings.json
QString shotLog();      // support/shots.jsonl
QString recent();       // support/Recent
QString preferences();  // the preference domains' folder: $XDG_CONFIG_HOME/vantrel/preferences

// Creates the support folder, its "Recent" folder and the inbox, in that order, with missing
// parents. Throws CoreError with the first failure; the folders after it are not attempted. The
// support folder and "Recent" hold the user's settings, logs and kept shots: they are made, or
// made again, private to the user (0700); the inbox follows the umask like any picture folder.
void ensure();

// What an earlier build left readable by others: the support folder `supportFolder` and its "Recent"
// become 0700, and every file in them 0600 (every folder 0700). Links and entries of other users are
// left alone. Reads both folders: not for the main thread.
void makePrivate(const QString& supportFolder = support());

// True when `path` equals `folder` or lies below it. One trailing "/" of `folder` is dropped.
bool isInside(const QString& path, const QString& folder);

} // namespace Paths
