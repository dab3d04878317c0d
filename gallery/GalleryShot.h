#pragma once

#include "deck/Deck.h"

#include <QString>

class QWidget;

// Drawing one window of the application into a gallery picture.
namespace GalleryShot {

// Runs the event loop `passes` times, for what a window posts to itself as it is shown.
void settle(int passes = 3);

// Runs the event loop for `ms` milliseconds, for fades and switches that move for a while.
void settleFor(int ms);

// "light" or "dark", as the pictures' names end.
QString lookName(Deck::Look look);

// Makes the pictures' folder. False (with a sentence in `error`) when it cannot be made.
bool prepare(const QString& folder, QString* error);

// Shows `window` in `look`, lets it paint, grabs it and hides it again, then writes the picture to
// <folder>/<name>-<look>.png. False (with a sentence in `error`) when the file could not be written.
bool draw(QWidget* window, Deck::Look look, const QString& folder, const QString& name, QString* error);

} // namespace GalleryShot
