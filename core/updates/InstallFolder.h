#pragma once

#include <QString>

#include <optional>

// The folder a release bundle was unpacked into ("~/Applications/Vantrel", say): whether this copy
// may replace itself, the private staging folders beside it, and the swap of the whole folder for a
// new one.
//
// A release bundle is a folder holding the programs and "Info.json" (the information dictionary
// with the bundle identifier). A copy under /usr came from the package manager and is updated by it;
// a folder without the dictionary is a build tree. Only a release bundle that the user owns and
// may rename (folder and parent writable) replaces itself.
namespace InstallFolder {

inline const QString infoFileName = QStringLiteral("Info.json");

enum class Kind { releaseBundle, packageManager, buildTree };

Kind kind(const QString& folder, const QString& bundleIdentifier);
// Why a copy of this kind never updates itself, as the "updater-off" event says it; empty for a
// release bundle.
QString offReason(Kind kind);
// Whether the user may swap `folder` for another: it and its parent are owned by the user and
// writable, and both are real folders (no symbolic link).
bool canReplace(const QString& folder);

// Where the replaced copy waits until the new one has started: "<parent>/.<name>.previous".
QString previousOf(const QString& folder);
// A new private (0700) staging folder "<parent>/.<name>.update-XXXXXX" on the same file system as
// `folder`. Throws CoreError when it cannot be made.
QString makeStaging(const QString& folder);
// Removes the replaced copy and staging folders left beside `folder` by earlier updates.
void removeLeftovers(const QString& folder);

// A swap that has been made: `folder` holds the new copy and `previous` the old one.
struct Swap {
    QString folder;
    QString previous;
};

// Puts the folder `fresh` in the place of `folder` and the old copy at previousOf(folder), in one
// atomic exchange where the file system can (so `folder` always holds a whole copy), else in two
// renames that are undone when the second fails. Throws CoreError when nothing was changed.
Swap swap(const QString& folder, const QString& fresh);
// Puts the old copy back and removes the new one. Throws CoreError when the old copy could not be
// put back (it then stays at `previous`).
void rollBack(const Swap& swap);

} // namespace InstallFolder
