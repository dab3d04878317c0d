#pragma once

#include "platform/DesktopEntry.h"

#include <QString>
#include <QStringList>

#include <optional>

// The picture editor that Mark Up opens a shot in: the first installed of a few drawing editors,
// else the desktop's default application for the picture's type (the XDG mimeapps lists, then the
// installed entries' own claims). It is started from its desktop entry's Exec line with an argument
// list, never through a shell, so a file name can never become part of a command.
namespace PictureEditor {

// The drawing editors tried first, in order, by desktop entry name.
QStringList preferred();

// The folders searched for applications: $XDG_DATA_HOME, then $XDG_DATA_DIRS, each with
// "/applications" appended.
QStringList applicationFolders();
// The desktop entry with the given name in those folders (the first found, hidden ones
// skipped); nothing when there is none.
std::optional<DesktopEntry> entry(const QString& id);

// The entry names that the mimeapps lists give as defaults for `mimeType`, in order of preference
// ($XDG_CONFIG_HOME, $XDG_CONFIG_DIRS, then the application folders; desktop-specific lists
// before the plain ones), followed by the entries that claim the type in "mimeinfo.cache".
QStringList defaultsFor(const QString& mimeType);

// The picture's MIME type, by its content ("image/png").
QString mimeTypeOf(const QString& file);

// The editor for `file`: the first installed preferred editor, else the first installed default
// for the file's type. Nothing when no application can be found.
std::optional<DesktopEntry> find(const QString& file);

// What opening a file gave: the editor's name (a generic one when none was found) and, when it
// did not start, why.
struct Opening {
    QString name;
    std::optional<QString> error;
};
// Starts the editor on `file` as a process of its own. Never waits for it.
Opening open(const QString& file);

} // namespace PictureEditor
