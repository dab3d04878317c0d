#pragma once

#include "platform/PortalFolderChooser.h"
#include "records/SettingsRecords.h"

#include <QString>

#include <functional>
#include <optional>

class AppModel;
class QObject;
class DeckQuestion;
class QWidget;

// Choosing the folder of a folder-type destination (Folder, Dropbox, iCloud Drive), shared by the
// settings window's Destinations page and the welcome tour. Stateless; main thread only.
//
// Every choice ends in the same confirmation sheet ("Copy Dropbox shots into this folder?") and,
// when the user answers "Use This Folder", in the same storing: the folder is written into the
// destination's settings with the home folder as "~" (a default entry is made first when the
// destination has none) through AppModel::changeSettings, and "destination-folder" is recorded.
//
// Choosers and questions go on a window: the active window, else the window of `from` while it is
// visible. With no such window, or while that window already shows one, nothing is shown and
// nothing changes.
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

// Whether a folder chooser of pick() is up over `window` (Qt's own, or the desktop's while its
// answer is awaited).
bool choosing(const QWidget* window);
// Calls `changed` with the window whenever a chooser of pick() comes up over it or goes, until
// `context` is gone; choosing() tells which.
void watchChoosers(QObject* context, std::function<void(QWidget* window)> changed);

// The chooser's title: "Choose the folder Vantrel copies Dropbox shots into."
QString chooserMessage(DestinationKind kind);

// Shows a folder chooser for the window of the request ("Choose" confirms; new folders can be made
// in it). The desktop's own chooser comes first (the XDG desktop portal's, modal to our window, and
// given the keyboard once it is up, through X11: see ChooserKeyboard): it is asked to start in the folder that holds the suggestion, else in the home folder, but where it
// opens is the desktop's choice (GNOME's opens on "Recent"). Only where no portal answers the call,
// Qt's own opens as a sheet, in that folder. A chosen folder goes on to confirm(); a chooser left
// without a folder (Cancel, Escape, closed) ends it without a trace and opens no other. Nothing waits for the chooser: its answer comes later. While it is up, the window
// counts as showing a sheet. False when no chooser could be shown.
bool pick(DestinationKind kind, const std::optional<QString>& suggestion, AppModel& model,
          const QWidget* from);

// The desktop's chooser that pick() asks first; by default the portal's on the session bus. An
// empty one: Qt's own at once (the tests that drive Qt's chooser).
using DesktopChooser = std::function<void(const PortalFolderChooser::Request&, PortalFolderChooser::Done)>;
void setDesktopChooser(DesktopChooser chooser);
// The portal's chooser on the session bus, as pick() has it by default.
DesktopChooser portalChooser();

// The confirmation's texts for a folder: the message, and the informative text (the folder with
// "~", what happens to each shot, and a word when nothing exists at the path yet).
QString confirmMessage(DestinationKind kind);
QString confirmInformative(DestinationKind kind, const QString& folder);
// The title of the confirmation's first button.
inline const QString useThisFolder = QStringLiteral("Use This Folder");

// Asks, with a question of the kit over the window, whether shots of `kind` go into `folder`;
// stores it when the user answers "Use This Folder". A folder that may never be chosen (a relative
// path, a folder inside the inbox or the kept copies) gets a question with the reason and "OK"
// instead, and nothing is stored. Gives the question shown, or nothing when none could be shown.
DeckQuestion* confirm(DestinationKind kind, const QString& folder, AppModel& model, const QWidget* from);

// The storing step of a confirmed folder (see above).
void store(DestinationKind kind, const QString& folder, AppModel& model);

// The path with the home folder written "~" (the home folder itself or what lies inside it).
QString tildeForm(const QString& path);

} // namespace FolderPicker
