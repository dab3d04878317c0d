#pragma once

#include <QWidget>

class DeckLabel;
#include "deck/KeySentence.h"

// The opening of every tour step: a kicker above the step's title, which wraps onto as many lines
// as it needs.
class StepHead : public QWidget {
    Q_OBJECT
public:
    StepHead(const QString& kicker, const QString& title, QWidget* parent = nullptr);
    DeckLabel* titleLabel() const { return m_title; }

private:
    DeckLabel* m_title;
};

// The introductory paragraph of a tour step, in the kit's markup (key caps and links), in the body
// size and the muted colour.
KeySentence* lede(const QString& markup, QWidget* parent = nullptr);
