#pragma once

#include "deck/DeckQuestion.h"

#include <QString>

#include <functional>

class AppModel;
class Card;
class QWidget;
class Row;
struct AppSettings;

// What the General and Capture pages share: changing a row's detail in place, and the sheets that
// ask before a change.
namespace PaneRows {

// Sets a row's detail (plain text or key-sentence markup, as the row was made); an empty text hides
// it.
void setDetail(Row* row, const QString& text);
// Sets the note of a card's header (key-sentence markup).
void setNote(Card* card, const QString& markup);

// Shows a confirmation, a question of the kit, over the window SheetHost::host() gives for
// `from`: `message`, `informative`, the buttons `confirm` (first, default) and "Cancel". A `confirm`
// that destroys (DeckQuestion::Role::destroy) is not the default: "Cancel" is. `confirmed` runs when
// the first button ends the sheet. With no window, or a sheet already up, nothing is
// shown and nothing runs; the sheet is given back otherwise.
DeckQuestion* confirm(const QWidget* from, const QString& message, const QString& informative,
                      const QString& confirm, std::function<void()> confirmed,
                      DeckQuestion::Role confirmRole = DeckQuestion::Role::accept);

} // namespace PaneRows
