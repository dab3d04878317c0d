#pragma once

#include "card/CardModel.h"

#include <QString>
#include <QStringList>

// Pictures of the shot card for the gallery: the card in each of its states, in light and dark.
namespace CardGallery {

// The states the gallery draws, by name ("choosing", "unready", "private", "pinned", ...).
QStringList states();
// Sets `model` to a state (a shot with its picture, ticks, phase and outcome).
void setUp(CardModel& model, const QString& state);

// Draws card-<state>-<look>.png for every state in both looks into `folder`. False (with a
// sentence in `error`) when a picture could not be written.
bool drawAll(const QString& folder, QString* error);

} // namespace CardGallery
