#pragma once

#include <QString>
#include <QStringList>

class UpdateSession;

// Pictures of the update window at every stage and of the About page's updates card, for the
// gallery, each in light and dark.
namespace UpdateGallery {

// The window's states by name: "checking", "found", "found-loading", "downloading", "extracting",
// "installing", "uptodate", "failed".
QStringList windowStates();
// Fills a session with the state's fixed figures and notes.
void stage(UpdateSession& session, const QString& state);
// The card's states: "card" (automatic checks on, a version offered), "card-checking" (a check
// running, automatic checks off) and "card-plain" (a copy that does not update itself).
QStringList cardStates();

// Draws update-<state>-<look>.png for every state of the window and of the card into `folder`.
// False (with a sentence in `error`) when a picture could not be written.
bool drawAll(const QString& folder, QString* error);

} // namespace UpdateGallery
