/*
 * Draws a separator one point high that mouse events pass straight through.
 */
#include "deck/Hairline.h"

#include "deck/Deck.h"

#include <QPainter>

Hairline::Hairline(int inset, QWidget* parent) : QWidget(parent), m_inset(inset) {
    setFixedHeight(1);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void Hairline::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // A widget narrower than both insets gives width 0, never a negative one.
    painter.fillRect(QRect(m_inset, 0, qMax(0, width() - 2 * m_inset), 1),
                     Deck::color(Deck::Token::hairline, this));
}
