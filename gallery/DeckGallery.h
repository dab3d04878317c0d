#pragma once

#include "deck/Deck.h"

#include <QJsonObject>
#include <QString>

class QWidget;

// A window showing every control of the design kit, for pictures of the kit in light and dark, for
// tests that sample those pictures, and for screen-reader tests that drive the controls.
namespace DeckGallery {

// The gallery window in a look (its own look, so a light and a dark one can live side by side).
QWidget* build(Deck::Look look);

// The named places of a shown gallery window, in window coordinates: for each named widget its
// rectangle, its size hint and whether it lies inside the window.
QJsonObject map(QWidget* window);

// The name of every token swatch ("swatch.ink").
QString swatchName(Deck::Token token);
// Every token in palette order with its name.
QList<QPair<Deck::Token, QString>> tokens();

// Draws the gallery in both looks into `folder`: deck-light.png, deck-dark.png, the open choice
// list deck-select-light.png and deck-select-dark.png, and deck-gallery.json with the maps.
// False when a file could not be written.
bool drawAll(const QString& folder, QString* error);

} // namespace DeckGallery
