#pragma once

#include "deck/DeckLabel.h"

// The small bold upper-case label of a card's header, in the accent's text colour; one line, never
// wrapped or cut.
class Kicker : public DeckLabel {
    Q_OBJECT
public:
    explicit Kicker(const QString& text, QWidget* parent = nullptr);
};
