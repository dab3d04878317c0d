/*
 * Upper-cases the text up front and spaces its letters slightly.
 */
#include "deck/Kicker.h"

Kicker::Kicker(const QString& text, QWidget* parent)
    : DeckLabel(text.toUpper(), Deck::kicker(), Deck::Token::accentText, Lines::whole, parent) {
    setLetterSpacing(0.8);
}
