/*
 * Paints one tinted symbol in a fixed square, asking for the pixmap anew at each paint, so the
 * current colour and pixel ratio apply.
 */
#include "deck/SymbolView.h"

#include "deck/Symbols.h"

#include <QPainter>

SymbolView::SymbolView(const QString& symbol, int size, Deck::Token token, QWidget* parent)
    : QWidget(parent), m_symbol(symbol), m_size(size), m_token(token) {
    setFixedSize(size, size);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void SymbolView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.drawPixmap(QPoint(0, 0), Symbols::pixmap(m_symbol, m_size, Deck::color(m_token, this),
                                                     devicePixelRatioF()));
}
