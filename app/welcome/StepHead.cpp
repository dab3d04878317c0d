/*
 * Builds the two pieces that open a tour step: a heading made of a kicker and a wrapping title,
 * and the introductory paragraph that follows it.
 */
#include "welcome/StepHead.h"

#include "deck/DeckLabel.h"
#include "deck/KeySentence.h"
#include "deck/Kicker.h"

#include <QVBoxLayout>

StepHead::StepHead(const QString& kicker, const QString& title, QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    layout->addWidget(new Kicker(kicker, this), 0, Qt::AlignLeft);
    m_title = new DeckLabel(title, Deck::title(), Deck::Token::ink, DeckLabel::Lines::wrap, this);
    m_title->setAccessibleName(title);
    // The height of a wrapped title depends on its width, so the layout must ask for it again at
    // each width.
    QSizePolicy policy = m_title->sizePolicy();
    policy.setHeightForWidth(true);
    m_title->setSizePolicy(policy);
    layout->addWidget(m_title);
}

KeySentence* lede(const QString& markup, QWidget* parent) {
    return new KeySentence(markup, Deck::body(), Deck::Token::muted, parent);
}
