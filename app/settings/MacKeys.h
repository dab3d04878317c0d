#pragma once

#include "intake/MacShortcuts.h"
#include "platform/DesktopTraits.h"
#include "records/KeyCombo.h"

#include <QString>

// Sentences built from the desktop's own screenshot keys (MacShortcuts: GNOME Shell's keybinding
// settings through GSettings, Spectacle's in a KDE session, else the common PrintScreen set; a
// symbolic hot-key preference domain first where it exists), in key-sentence markup: a key
// combination stands as one "[[…]]" token. Each reads the keys afresh unless given them.
namespace MacKeys {

// The note of the Capture page's first card: "Take screenshots as you always have: [[⇧PrintScreen]]
// for the screen, …, [[⌥PrintScreen]] for a window. Vantrel catches every one." The third
// key opens KDE's screenshot program, not a recorder; GNOME's opens its recorder, whose files are not
// caught, and is not named. Where the desktop's screenshot program is missing, or this display sends
// every key where Vantrel never sees the shot, its keys are not named as caught and the note says so;
// where only some are sent there, the note names the others and then says what happens to those.
QString captureNote(const MacShortcuts::Map& keys, const std::optional<KeyCombo>& window = std::nullopt,
                    const DesktopTraits& desktop = DesktopTraits{});
QString captureNote();

// The sentence of the empty Shot Log: a crosshair to drag, or the desktop's own dialog (or the Extra
// Shortcuts where the desktop's screenshot program is missing).
QString firstShot(const MacShortcuts::Map& keys, const DesktopTraits& desktop = DesktopTraits{});
QString firstShot();

} // namespace MacKeys
