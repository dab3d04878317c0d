#include "deck/Row.h"

#include "deck/DeckLabel.h"
#include "deck/KeySentence.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace {

// The detail under a title: key-sentence markup or plain wrapping text, caption size, muted.
QWidget* makeDetail(const QString& detail, bool keyed, QWidget* parent) {
    if (keyed) return new KeySentence(detail, Deck::caption(), Deck::Token::muted, parent);
    return new DeckLabel(detail, Deck::caption(), Deck::Token::muted, DeckLabel::Lines::wrap, parent);
}

} // namespace

Row::Row(const QString& title, std::optional<QString> detail, bool keyed, QWidget* control, QWidget* parent)
    : QWidget(parent), m_control(control) {
    Deck::initialize();
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(16, 11, 16, 11);
    layout->setSpacing(0);
    auto* labels = new QVBoxLayout;
    labels->setSpacing(3);
    labels->setContentsMargins(0, 0, 0, 0);
    // The title and detail stay together, centred beside a taller control.
    labels->addStretch(1);
    m_title = new DeckLabel(title, Deck::body(), Deck::Token::ink, DeckLabel::Lines::wrap, this);
    labels->addWidget(m_title);
    if (detail) {
        m_detail = makeDetail(*detail, keyed, this);
        labels->addWidget(m_detail);
    }
    labels->addStretch(1);
    layout->addLayout(labels, 1);
    layout->addSpacing(12);
    if (control) {
        control->setParent(this);
        layout->addWidget(control, 0, Qt::AlignVCenter);
    }
}
