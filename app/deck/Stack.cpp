/*
 * Builds a padded vertical column once, in the constructor: an optional heading, then the caller's
 * widget.
 */
#include "deck/Stack.h"

#include "deck/DeckLabel.h"
#include "deck/KeySentence.h"

#include <QVBoxLayout>

Stack::Stack(std::optional<QString> title, std::optional<QString> detail, bool keyed, QWidget* content,
             QWidget* parent)
    : QWidget(parent), m_content(content) {
    Deck::initialize();
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 12, 16, 12);
    layout->setSpacing(9);
    // Title and detail sit 3 points apart in a layout of their own, while the outer 9 points
    // separate that pair from the content.
    if (title || detail) {
        auto* heading = new QVBoxLayout;
        heading->setSpacing(3);
        if (title)
            heading->addWidget(
                new DeckLabel(*title, Deck::body(), Deck::Token::ink, DeckLabel::Lines::wrap, this));
        if (detail) {
            if (keyed)
                heading->addWidget(new KeySentence(*detail, Deck::caption(), Deck::Token::muted, this));
            else
                heading->addWidget(new DeckLabel(*detail, Deck::caption(), Deck::Token::muted,
                                                 DeckLabel::Lines::wrap, this));
        }
        layout->addLayout(heading);
    }
    // Null content leaves only the heading. Otherwise the widget becomes a child here and is
    // deleted with this block.
    if (content) {
        content->setParent(this);
        layout->addWidget(content);
    }
}
