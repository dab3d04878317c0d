#pragma once

#include "records/AppSettings.h"
#include "records/ShotEntry.h"

#include <QSet>
#include <QString>

#include <optional>

class AppModel;

// The rule of the menus that send a kept shot again (the Shot Log's Send To…, the status menu's
// Recent Shots): a destination that is not set up is marked with why, and choosing it opens its
// set-up, sending nothing.
namespace DestinationSetUp {

// The destinations that are not set up now: ShotCard::keptOff() of the settings (Link also while its
// secret is known to sit in a locked keyring, which asks the keyring nothing).
QSet<DestinationKind> missing(const AppSettings& settings);
// Why `kind`, one of `missing`, takes no shot: "Keyring locked" for Link while its secret is known to
// sit in a locked keyring (`keyringLocked`), else "Not set up"; nothing when it is not in `missing`.
std::optional<QString> mark(DestinationKind kind, const QSet<DestinationKind>& missing, bool keyringLocked);
// The same, read now from the settings and the keyring's known state.
std::optional<QString> markNow(DestinationKind kind, const AppSettings& settings);
// The failed destinations of a retry that are set up: a retry of the others could only fail again.
QList<DestinationKind> retried(const QList<DestinationKind>& failed, const QSet<DestinationKind>& missing);
// Opens the set-up of `kind`: the settings window at Destinations, at that destination's section.
void open(DestinationKind kind);
// The person chose `kind` for the kept copy of `entry` in such a menu: a destination that is not set
// up opens its set-up and nothing is sent. Link is sent once its secret is read, which may have a
// locked keyring ask the person to unlock it (the person asked for Link), also when the keyring is
// known to be locked ("Keyring locked"); a keyring that stays locked sends nothing.
void choose(AppModel& model, const ShotEntry& entry, DestinationKind kind);

} // namespace DestinationSetUp
