#pragma once

#include "platform/DesktopTraits.h"
#include "records/KeyCombo.h"

#include <QJsonObject>
#include <QList>
#include <QString>

#include <map>
#include <optional>

// The system's own shortcuts for its three screenshot commands, worded as key-cap tokens ("[[⇧⌘3]]")
// for sentences such as "Take screenshots as you always have: …". They come from the symbolic hot-key
// preferences ("AppleSymbolicHotKeys" in "com.apple.symbolichotkeys") where that preference holds a
// dictionary, and otherwise from the desktop's own screenshot keys (DesktopShortcuts: KDE's, GNOME
// Shell's or the stock PrintScreen set). Reads only; changes nothing.
namespace MacShortcuts {

inline const QString domainName = QStringLiteral("com.apple.symbolichotkeys");
inline const QString hotKeysKey = QStringLiteral("AppleSymbolicHotKeys");

// The symbolic hot-key numbers of the three screenshot commands.
enum class Capture : int { screen = 28, selection = 30, toolbar = 184 };

// screen, selection, toolbar.
QList<Capture> allCases();
// Exactly 28, 30 and 184.
std::optional<Capture> fromRawValue(int raw);

// The stock shortcuts: shift-command 3, 4 and 5 (key codes 20, 21, 23 with 0x120000).
const std::map<Capture, KeyCombo>& defaults();

// A shortcut for every capture: the combination, or nothing when the user turned the command off.
using Map = std::map<Capture, std::optional<KeyCombo>>;

// The shortcuts of this machine: the symbolic hot keys' when the preference holds a dictionary,
// else the desktop's own.
Map read();
// Every screenshot shortcut that the system holds (beyond the three captures, the desktop's keys for
// a window, a monitor or a recording), which the application's own shortcuts may not take.
QList<KeyCombo> held();
// The shortcuts of this machine as read(), and the desktop's key for a picture of the active window
// (nothing where the symbolic hot keys rule, as they have none, or the desktop has none), read once.
struct Shortcuts {
    Map map;
    std::optional<KeyCombo> window;
};
Shortcuts readWithWindow();
// The shortcuts described by a symbolic hot-key dictionary (keys are the numbers in decimal).
Map parse(const QJsonObject& hotKeys);

// "[[" + the combination's parts + "]]"; the stock combination when the map has no entry for the
// capture; nothing when the command is turned off.
std::optional<QString> caps(Capture capture, const Map& map);

// The keys of `map` whose shots the inbox catches on `desktop`: the third one turned off where it
// opens the desktop's recorder (DesktopTraits::toolbarKeyCaught()), and every key whose shots never
// reach Vantrel on this display (DesktopTraits::lost()).
Map caught(const Map& map, const DesktopTraits& desktop);
// The desktop's window key, where its shots are caught on `desktop`.
std::optional<KeyCombo> caught(const std::optional<KeyCombo>& window, const DesktopTraits& desktop);
// Whether a recording from the third key gets a card on `desktop`: the desktop's recorder saves where
// the inbox catches it, and the key is not lost on this display.
bool recordingsCaught(const Map& map, const DesktopTraits& desktop);
// Has KeyTakers look again, off the main thread, at what answers the shortcuts of this machine on
// the display (screen, selection, window, then the third); DesktopTraits::current() carries what it
// found, and KeyTakers::changed() tells when that changes. Main thread.
void lookWhoAnswers();

// The phrase that names all three shortcuts, and the desktop's window key after the selection's
// when given: "A, B and C", "A and B", "A", or a note that all are turned off.
QString trio(const Map& map, const std::optional<KeyCombo>& window = std::nullopt);

} // namespace MacShortcuts
