#pragma once

#include "intake/Capture.h"
#include "platform/DesktopTraits.h"
#include "platform/HotKeyBackend.h"
#include "records/KeyCombo.h"

#include <QList>
#include <QString>

#include <functional>
#include <optional>

// The sentences that tell why the system refused one of the application's shortcuts, each naming
// the real reason (HotKeyBackend::Status): another program's X grab, another shortcut of the
// desktop's shortcut service, a session without an X display or a shortcut service, a service that
// did not take the key, a key the keyboard lacks. Where the desktop has a page of its own for its
// shortcuts, the sentences about the desktop's shortcuts name it.
namespace ShortcutRefusal {

using Status = HotKeyBackend::Status;
using Why = std::function<Status(Capture::Mode)>;

// The desktop's own page of keyboard shortcuts: GNOME's "Settings → Keyboard → Keyboard Shortcuts",
// KDE's "System Settings → Shortcuts"; nothing on another desktop. `desktop` is "gnome", "kde" or
// anything else (DesktopHotKeys::sessionDesktop()).
std::optional<QString> desktopPlace(const QString& desktop);

// The Capture page's line under the shortcut rows: one sentence per reason, in the order the
// refused modes first give them, each naming its modes ("Another app holds: Capture Selection,
// Capture Window. Choose other keys."); "" when nothing was refused.
QString pageLine(const QList<Capture::Mode>& refused, const Why& why, const QString& desktop);

// The status menu's row: "Another App Holds a Shortcut: " and the labels when other programs hold
// them, another title for another reason, "Shortcuts Not Working: " when the reasons differ. The
// paste-the-other-form shortcut, when `pasteOther` says why it is not working, is named last.
QString menuTitle(const QList<Capture::Mode>& refused, const Why& why, std::optional<Status> pasteOther = std::nullopt);

// Whether every shortcut of the row is one the desktop's service has not answered yet (and there
// is one).
bool allUnanswered(const QList<Capture::Mode>& refused, const Why& why, std::optional<Status> pasteOther);

// The name of the paste-the-other-form shortcut where shortcuts are listed.
QString pasteOtherLabel();

// The sentence for shortcuts taken as X key grabs in a Wayland session without a shortcut service
// of the desktop: they reach the application only while an X window has the keyboard.
QString onlyXWindows();

// The line under the paste-the-other-form row.
QString pasteLine(Status why, const QString& desktop);

// The shortcut recorder's refusal of `combo`; `holder` names the desktop's shortcut that holds it
// where its service tells ("Switch to Desktop 1 (KWin)"), or, for keys another program holds, who
// that is ("the window manager, which runs scrot with it").
QString recorder(const KeyCombo& combo, Status why, const QString& desktop, const QString& holder = {});

// The Capture page's sentence for keys given to a shortcut on the desktop's own shortcut page that
// were not taken (`reason`: the recorder's refusal of them), with the keys it keeps: "[[Esc]] set in
// Settings → Keyboard → Keyboard Shortcuts was not taken for Paste the Other Form, which keeps
// [[⌃⌥⌘V]]. Hold [[⌘]], [[⌃]] or [[⌥]] with it." Keys without a name are "The keys".
QString desktopKeysRefused(const QString& label, const KeyCombo& kept, const std::optional<KeyCombo>& given,
                           const QString& reason, const QString& desktop);

// Who holds `combo` on this X display where the look at the desktop's screenshot keys found the
// window manager holding it (KeyTakers): "the window manager, which runs scrot with it", "the
// window manager, Openbox"; nothing where it did not.
std::optional<QString> windowManagerHolder(const QList<DesktopTraits::KeyTaker>& takers, const KeyCombo& combo);

// The shortcut recorder's words when modifiers were pressed and let go and no key came with them:
// the desktop ran its own shortcut for keys it holds, which never reach the application.
QString keysNeverArrived(const QString& desktop);

} // namespace ShortcutRefusal
