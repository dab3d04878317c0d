#pragma once

#include <QString>
#include <QStringList>

// Pictures of the settings window's Destinations page for the gallery, each state in light and
// dark, drawn from a model of its own (nothing is read from or written to the user's settings,
// keyring or home folder).
namespace DestinationsGallery {

// The states drawn, by name: "start" (a new installation), "setup" (folders chosen, a Dropbox
// folder to offer, the Link filled in, Photos refused), "problem" (the keyring refused the secret,
// the paste keys taken by another program).
QStringList states();

// Draws destinations-<state>-<light|dark>.png for every state into `folder`. False (with a
// sentence in `error`) when a picture could not be written.
bool drawAll(const QString& folder, QString* error);

} // namespace DestinationsGallery
