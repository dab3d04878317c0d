/*
 * Paints the countdown bar afresh from the model at each paint event and keeps no state of its
 * own; CardFooter decides the fill's width and colour.
 */
#include "card/CardCountdown.h"

#include "card/CardFooter.h"
#include "deck/Deck.h"

#include <QPainter>

CardCountdown::CardCountdown(const CardModel& model, QWidget* parent) : QWidget(parent), m_model(model) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(height);
}

void CardCountdown::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QRectF track(0, 0, width(), height);
    Deck::fillRounded(painter, track, height / 2.0, Deck::color(Deck::Token::hairline, this));
    const qreal fill = CardFooter::countdownWidth(m_model, width());
    // Time run out leaves the bare track. countdownWidth() has no upper bound, so the fill is
    // capped at the track here.
    if (fill > 0)
        Deck::fillRounded(painter, QRectF(0, 0, qMin(fill, track.width()), height), height / 2.0,
                          Deck::color(CardFooter::countdownToken(m_model), this));
}
