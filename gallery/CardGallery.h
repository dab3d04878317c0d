#pragma once

#include "card/CardModel.h"
#include "deck/Deck.h"

#include <QString>
#include <QStringList>

#include <functional>

class QWidget;

// Pictures of the shot card for the gallery: the card in each of its states, in light and dark.
namespace CardGallery {

// The states the gallery draws, by name ("choosing", "unready", "private", "pinned", ...).
QStringList states();
// Sets `model` to a state (a shot with its picture, ticks, phase and outcome).
void setUp(CardModel& model, const QString& state);

// A window showing the card in a state, for looking at it or driving it with a screen reader.
// Every callback of the card is told to `said` by name ("send", "close", "forget", "open",
// "copy-text", "mark-up", "set-up <destination>"). The window owns its model.
QWidget* build(const QString& state, Deck::Look look, std::function<void(const QString&)> said);

// Draws card-<state>-<look>.png for every state in both looks into `folder`. False (with a
// sentence in `error`) when a picture could not be written.
bool drawAll(const QString& folder, QString* error);

} // namespace CardGallery
