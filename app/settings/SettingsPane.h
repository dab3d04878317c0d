#pragma once

#include <QString>

#include <optional>

// The five panes of the settings window.
enum class SettingsPane { general, capture, destinations, log, about };

// "general", "capture", "destinations", "log", "about".
QString rawValue(SettingsPane pane);
// Exactly the five raw values (case matters); anything else gives nothing.
std::optional<SettingsPane> settingsPaneFromRaw(const QString& raw);
