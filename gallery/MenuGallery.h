#pragma once

#include "menu/MenuContent.h"

#include <QString>
#include <QStringList>

// Pictures of the status menu for the gallery: the menu with problems, while paused and with an
// update waiting, each in light and dark.
namespace MenuGallery {

// The states the gallery draws, by name ("problems", "paused", "update").
QStringList states();
// The snapshot of a state, at a fixed moment.
MenuSnapshot snapshot(const QString& state);

// Draws menu-<state>-<look>.png for every state in both looks into `folder`. False (with a sentence
// in `error`) when a picture could not be written.
bool drawAll(const QString& folder, QString* error);

} // namespace MenuGallery
