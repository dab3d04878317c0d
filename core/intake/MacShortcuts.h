#pragma once

#include "records/KeyCombo.h"

#include <QJsonObject>
#include <QList>
#include <QString>

#include <map>
#include <optional>

// The system's own shortcuts for its three screenshot commands, read from the symbolic hot-key
// preferences ("AppleSymbolicHotKeys" in "com.apple.symbolichotkeys"), with the stock keys where
// the preference is missing or unreadable, and worded as key-cap tokens ("[[⇧⌘3]]") for sentences
// such as "Take screenshots as you always have: …". Reads only; changes nothing.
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

// The shortcuts of this machine; the stock ones when the preference holds no dictionary.
Map read();
// The shortcuts described by a symbolic hot-key dictionary (keys are the numbers in decimal).
Map parse(const QJsonObject& hotKeys);

// "[[" + the combination's parts + "]]"; the stock combination when the map has no entry for the
// capture; nothing when the command is turned off.
std::optional<QString> caps(Capture capture, const Map& map);

// The phrase that names all three shortcuts: "A, B and C", "A and B", "A", or a note that all are
// turned off.
QString trio(const Map& map);

} // namespace MacShortcuts
