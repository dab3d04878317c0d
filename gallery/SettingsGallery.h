#pragma once

#include <QString>
#include <QStringList>

// Pictures of the settings window for the gallery: each page, and the help sheet, in light and
// dark.
namespace SettingsGallery {

// The states the gallery draws: the pages' raw names, then "help".
QStringList states();

// Draws settings-<state>-<look>.png for every state in both looks into `folder`. False (with a
// sentence in `error`) when a picture could not be written.
bool drawAll(const QString& folder, QString* error);

} // namespace SettingsGallery
