#pragma once

#include "records/SettingsRecords.h"

#include <QString>

#include <optional>

class AppModel;
class QFileDialog;
class QMessageBox;
class QWidget;

// Choosing the folder of a folder-type destination (Folder, Dropbox, iCloud Drive), shared by the
// settings window's Destinations page and the welcome tour. Stateless; main thread only.
//
// Every choice ends in the same confirmation sheet ("Copy Dropbox shots into this folder?") and,
// when the user answers "Use This Folder", in the same storing: the folder is written into the
// destination's settings with the home folder as "~" (a default entry is made first when the
// destination has none) through AppModel::changeSettings, and "destination-folder" is recorded.
//
// Sheets go on a window: the active window, else the window of `from` while it is visible. With no
// such window, or while that window already shows a sheet, nothing is shown and nothing changes.
//
//   auto* button = new DeckButton("Choose…", PrimaryButtonStyle{});
//   connect(button, &QAbstractButton::clicked, [=] {
//       FolderPicker::pick(kind, FolderPicker::suggestion(kind), model, button);
//   });
namespace FolderPicker {

// The usual folder of a destination: "Screenshots" inside the Dropbox folder, or inside the iCloud
// Drive folder, when that service's folder is on this computer (the Screenshots folder itself
// need not exist); nothing for every other destination. Looked up afresh at every call.
std::optional<QString> suggestion(DestinationKind kind);

// The line under a destination's "Folder" row while it has no folder yet; only whether there is a
// suggestion matters. In the platform's words ("this computer").
QString suggestionDetail(DestinationKind kind, const std::optional<QString>& suggestion);

// The window a sheet goes on for a request made from `from` (see above); nothing when there is none
// or it already shows a sheet.
QWidget* sheetHost(const QWidget* from);
// Whether a window-modal window is up over `window`.
bool showsSheet(const QWidget* window);

// The chooser's title: "Choose the folder Vantrel copies Dropbox shots into."
QString chooserMessage(DestinationKind kind);

// Shows a folder chooser as a sheet ("Choose" confirms; new folders can be made in it), starting in
// the folder that holds the suggestion when there is one. A chosen folder goes on to confirm();
// Cancel ends it without a trace. Gives the chooser, or nothing when no sheet could be shown.
QFileDialog* pick(DestinationKind kind, const std::optional<QString>& suggestion, AppModel& model,
                  const QWidget* from);

// The confirmation's texts for a folder: the message, and the informative text (the folder with
// "~", what happens to each shot, and a word when nothing exists at the path yet).
QString confirmMessage(DestinationKind kind);
QString confirmInformative(DestinationKind kind, const QString& folder);
// The title of the confirmation's first button.
inline const QString useThisFolder = QStringLiteral("Use This Folder");

// Asks, as a sheet, whether shots of `kind` go into `folder`; stores it when the user answers "Use
// This Folder". A folder that may never be chosen (a relative path, a folder inside the inbox or the
// kept copies) gets a sheet with the reason instead, and nothing is stored. Gives the sheet shown,
// or nothing when none could be shown.
QMessageBox* confirm(DestinationKind kind, const QString& folder, AppModel& model, const QWidget* from);

// The storing step of a confirmed folder (see above).
void store(DestinationKind kind, const QString& folder, AppModel& model);

// The path with the home folder written "~" (the home folder itself or what lies inside it).
QString tildeForm(const QString& path);

} // namespace FolderPicker
