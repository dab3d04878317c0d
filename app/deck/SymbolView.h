#pragma once

#include "deck/Deck.h"

#include <QWidget>

// A symbol of the kit drawn `size` points square in a kit colour of the look of the window that
// shows it (so it follows a change of look). Takes no clicks.
class SymbolView : public QWidget {
public:
    SymbolView(const QString& symbol, int size, Deck::Token token, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QString m_symbol;
    int m_size;
    Deck::Token m_token;
};
