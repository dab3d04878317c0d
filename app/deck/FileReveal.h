#pragma once

#include <QObject>
#include <QString>

#include <functional>

class DeckQuestion;
class QWidget;
class Workspace;

// "Show in Files": reveals a file or folder in the desktop's file manager, selected in its folder,
// through org.freedesktop.FileManager1.ShowItems on the session bus; where no file manager answers,
// it opens the folder that holds it. A location that no longer exists reveals the nearest folder
// above it that exists instead.
namespace FileReveal {

// The location to select: the path itself when something exists there, else the nearest folder
// above it that exists (never a file: "/a/launcher.desktop/gone" selects "/a").
QString target(const QString& path);

// How a reveal went: the file manager showed the location, or its folder was opened instead, or
// nothing on the computer could show it.
enum class Shown { inFileManager, folderOpened, nothing };

// The line a view shows when nothing could show a location.
QString nothingShowsIt();

// Says nothingShowsIt() in a question of the kit with "OK": over the window of `from` when it is on
// screen, else in a window of its own (a reveal chosen from the panel's menu). Gives the question.
DeckQuestion* sayNothingShowsIt(QWidget* from);
// Says `text` the same way, in a question named `name`, with `informative` under it and, when given,
// an `address` the person may copy (DeckQuestion::setAddress()).
DeckQuestion* sayNothingOpened(QWidget* from, const QString& text, const QString& name,
                               const QString& informative = {}, const QString& address = {});

// Reveals `file` through `workspace` (its Files window, else its folder) and, when nothing showed
// it, says so with sayNothingShowsIt(); where a view has no line of its own for it.
void revealOrSay(Workspace& workspace, const QString& file, QWidget* from);

// Starts the reveal; the answer of the bus arrives later on the main thread. `done` (optional)
// hears how it went; the folder that holds the location (or, for one that does not exist, the folder
// target() gives) is opened through `workspace` (the desktop's when none is given), never a file.
void show(const QString& path, QObject* context = nullptr, std::function<void(Shown)> done = {},
          Workspace* workspace = nullptr);

} // namespace FileReveal
