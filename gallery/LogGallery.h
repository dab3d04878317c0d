#pragma once

#include <QString>
#include <QStringList>

// Pictures of the Shot Log page for the gallery: the locked page (with a failure sentence), the
// unlock dialog, the list of a few days of shots with kept copies and thumbnails, and the empty
// log, each in light and dark.
namespace LogGallery {

// The states the gallery draws, by name ("locked", "unlock", "list", "empty").
QStringList states();

// Draws log-<state>-<look>.png for every state in both looks into `folder`. False (with a sentence
// in `error`) when a picture could not be written or the page did not come up.
bool drawAll(const QString& folder, QString* error);

} // namespace LogGallery
