/*
 * Draws a rounded panel that stacks rows under an optional header, with hairlines between the rows
 * that are shown. addRow pairs each row after the first with a hairline; arrange then decides
 * which lines show, and runs again through the event filter when a row is shown or hidden.
 */
#include "deck/Card.h"

#include "deck/Deck.h"
#include "deck/Hairline.h"
#include "deck/KeySentence.h"
#include "deck/Kicker.h"

#include <QEvent>
#include <QPainter>
#include <QVBoxLayout>

Card::Card(std::optional<QString> kicker, std::optional<QString> note, QWidget* parent) : QWidget(parent) {
    Deck::initialize();
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    if (kicker || note) {
        m_header = new QWidget(this);
        auto* header = new QVBoxLayout(m_header);
        header->setContentsMargins(16, 14, 16, 8);
        header->setSpacing(4);
        if (kicker) header->addWidget(new Kicker(*kicker, m_header), 0, Qt::AlignLeft);
        if (note) header->addWidget(new KeySentence(*note, Deck::small(), Deck::Token::muted, m_header));
        outer->addWidget(m_header);
    }
    m_rows = new QVBoxLayout;
    m_rows->setContentsMargins(0, 0, 0, 4);
    m_rows->setSpacing(0);
    outer->addLayout(m_rows);
}

void Card::addRow(QWidget* row) {
    // The hairline above row i sits at index i - 1, and arrange relies on this, so both lists must
    // grow together.
    if (!m_rowList.isEmpty()) {
        auto* line = new Hairline(16, this);
        m_hairlines.append(line);
        m_rows->addWidget(line);
    }
    row->setParent(this);
    m_rows->addWidget(row);
    m_rowList.append(row);
    row->installEventFilter(this);
    arrange();
}

QList<QWidget*> Card::rows() const {
    QList<QWidget*> out;
    for (const auto& row : m_rowList)
        if (row) out.append(row);
    return out;
}

QList<Hairline*> Card::shownHairlines() const {
    QList<Hairline*> out;
    for (Hairline* line : m_hairlines)
        if (!line->isHidden()) out.append(line);
    return out;
}

void Card::arrange() {
    // A hairline stands above a shown row only when a shown row comes before it.
    bool seen = false;
    // With three rows and the first one hidden, the line above the second is hidden and the line
    // above the third shows.
    for (int i = 0; i < m_rowList.size(); ++i) {
        // isHidden tells of the row's own state; isVisible would also be false while the card is
        // off screen.
        const bool shown = m_rowList.at(i) && !m_rowList.at(i)->isHidden();
        if (i > 0) m_hairlines.at(i - 1)->setVisible(shown && seen);
        seen = seen || shown;
    }
}

bool Card::eventFilter(QObject* watched, QEvent* event) {
    // These events come when a row itself is shown or hidden, even while the card is not visible.
    if (event->type() == QEvent::ShowToParent || event->type() == QEvent::HideToParent) arrange();
    return QWidget::eventFilter(watched, event);
}

void Card::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QRectF whole = rect();
    Deck::fillRounded(painter, whole, radius, Deck::color(Deck::Token::card, this));
    Deck::strokeInside(painter, whole, radius, Deck::color(Deck::Token::cardBorder, this));
}
