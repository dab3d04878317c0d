#pragma once

#include <QList>
#include <QString>

#include <optional>

// The five panes of the settings window.
enum class SettingsPane { general, capture, destinations, log, about };

// "general", "capture", "destinations", "log", "about".
QString rawValue(SettingsPane pane);
// Exactly the five raw values (case matters); anything else gives nothing.
std::optional<SettingsPane> settingsPaneFromRaw(const QString& raw);

namespace SettingsPanes {
// The panes in the order of the rail.
QList<SettingsPane> allCases();
// The display name: the rail row, the page title and the help titles.
QString label(SettingsPane pane);
// The symbol of the pane's rail row (Symbols).
QString symbol(SettingsPane pane);
// The one line of the footer, in this system's words.
QString blurb(SettingsPane pane);
} // namespace SettingsPanes
