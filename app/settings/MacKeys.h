#pragma once

#include "intake/MacShortcuts.h"
#include "records/KeyCombo.h"

#include <QString>

// Sentences built from the desktop's own screenshot keys (MacShortcuts: GNOME Shell's keybinding
// settings through GSettings, Spectacle's in a KDE session, else the common Print Screen set; a
// symbolic hot-key preference domain first where it exists), in key-sentence markup: a key
// combination stands as one "[[…]]" token. Each reads the keys afresh unless given them.
namespace MacKeys {

// The note of the Capture page's first card: "Take screenshots as you always have: [[⇧Print
// Screen]] for the screen, …. Vantrel catches every one."
QString captureNote(const MacShortcuts::Map& keys);
QString captureNote();

// The sentence of the empty Shot Log.
QString firstShot(const MacShortcuts::Map& keys);
QString firstShot();

// The shortcut recorder's refusal of a combination the desktop holds for its screenshots, with
// where to turn it off on the session's desktop ("gnome", "kde"; on any other, which has no such
// page, it names none).
QString systemHolds(const KeyCombo& combo, const QString& desktop);

} // namespace MacKeys
