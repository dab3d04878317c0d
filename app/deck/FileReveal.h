#pragma once

#include <QObject>
#include <QString>

#include <functional>

class Workspace;

// "Show in Files": reveals a file or folder in the desktop's file manager, selected in its folder,
// through org.freedesktop.FileManager1.ShowItems on the session bus; where no file manager answers,
// it opens the folder that holds it. A location that no longer exists reveals its folder instead.
namespace FileReveal {

// The location to select: the path itself when something exists there, else its parent folder.
QString target(const QString& path);

// Starts the reveal; the answer of the bus arrives later on the main thread. `done` (optional)
// hears whether the file manager took it (true) or the folder was opened instead (false), through
// `workspace` (the desktop's when none is given).
void show(const QString& path, QObject* context = nullptr, std::function<void(bool viaFileManager)> done = {},
          Workspace* workspace = nullptr);

} // namespace FileReveal
