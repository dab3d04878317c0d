#pragma once

#include <QColor>
#include <QVariantAnimation>
#include <QWidget>

#include "deck/Deck.h"

#include <optional>

// A small spinning arc (12 × 12), turning while it is on screen, in a token's colour or a fixed one.
class Spinner final : public QWidget {
public:
    Spinner(Deck::Token ink, QWidget* parent);
    Spinner(const QColor& ink, QWidget* parent);

protected:
    void showEvent(QShowEvent*) override;
    void hideEvent(QHideEvent*) override;
    void paintEvent(QPaintEvent*) override;

private:
    void setUp();

    Deck::Token m_token = Deck::Token::ink;
    std::optional<QColor> m_color;
    QVariantAnimation m_turn;
};
