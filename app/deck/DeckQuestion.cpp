/*
 * Builds a question from a column of texts over a row of buttons, and records which button ended
 * it. Callers add the texts and buttons first and then show it; showEvent() fits the height to the
 * content and gives the default button the focus. A click on an answer goes through answer(),
 * while Escape and closing go through reject(); both settle m_clicked before the dialog finishes,
 * so a handler of finished() can read clickedButton(). The question deletes itself on closing, so
 * it has to be created with new.
 */
#include "deck/DeckQuestion.h"

#include "deck/Deck.h"
#include "deck/DeckButton.h"
#include "deck/DeckLabel.h"
#include "records/Branding.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>

namespace {

constexpr int margin = 20;

// Line breaks of a text as the kit's label lays them out (it breaks lines at U+2028 only).
QString withBreaks(QString text) {
    return text.replace(QLatin1Char('\n'), QChar::LineSeparator);
}

} // namespace

DeckQuestion::DeckQuestion(QWidget* parent, const QString& message, const QString& informative)
    : QDialog(parent),
      m_message(new DeckLabel(message, Deck::heading(), Deck::Token::ink, DeckLabel::Lines::wrap, this)),
      m_informative(new DeckLabel(withBreaks(informative), Deck::small(), Deck::Token::muted,
                                  DeckLabel::Lines::wrap, this)),
      m_row(new QHBoxLayout) {
    Deck::initialize();
    setObjectName(QStringLiteral("question"));
    setAttribute(Qt::WA_DeleteOnClose);
    if (parent) setWindowModality(Qt::WindowModal);
    setWindowTitle(Branding::productName);
    setAccessibleName(message);
    setAccessibleDescription(informative);
    m_message->setAccessibleName(message);
    // The label took its text, with U+2028 in it, as its accessible name; this puts the plain line
    // breaks back.
    m_informative->setAccessibleName(informative);
    m_informative->setVisible(!informative.isEmpty());

    m_row->setSpacing(8);
    m_row->addStretch(1);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(margin, margin, margin, 16);
    layout->setSpacing(6);
    layout->addWidget(m_message);
    layout->addWidget(m_informative);
    layout->addSpacing(10);
    layout->addLayout(m_row);
    setFixedWidth(fixedWidth);
}

DeckButton* DeckQuestion::addButton(const QString& title, Role role) {
    // With "Delete" added as destroy and then "Cancel" as reject, the first is outlined and
    // follows the stretch, and the second becomes the default, filled, at the right end. A third
    // is inserted at the default's index, between the two.
    const bool isDefault = !m_default && role != Role::destroy;
    auto* button = new DeckButton(
        title, isDefault ? ButtonStyle(PrimaryButtonStyle{}) : ButtonStyle(OutlineButtonStyle{}), this);
    button->setAccessibleName(title);
    m_buttons << button;
    // The default button stands at the right end, the others to its left in the order added.
    m_row->insertWidget(m_default ? m_row->indexOf(m_default) : m_row->count(), button);
    if (isDefault) {
        m_default = button;
        button->setFocus();
    }
    if (role == Role::reject && !m_escape) m_escape = button;
    connect(button, &QAbstractButton::clicked, this, [this, button, role] { answer(button, role); });
    return button;
}

DeckButton* DeckQuestion::addAction(const QString& title, std::function<void()> act) {
    auto* button = new DeckButton(title, OutlineButtonStyle{}, this);
    button->setAccessibleName(title);
    // Index 0 is left of the stretch, so a later action stands before an earlier one. The button
    // is kept out of m_buttons, so reject() and keyPressEvent() never take it for an answer.
    m_row->insertWidget(0, button);
    connect(button, &QAbstractButton::clicked, this, [act = std::move(act)] { act(); });
    return button;
}

QLabel* DeckQuestion::selectableLabel(const QString& name, Qt::TextFormat format, const QFont& font,
                                      Deck::Token token) {
    auto* label = new QLabel(this);
    label->setObjectName(name);
    label->setTextFormat(format);
    label->setWordWrap(true);
    label->setFont(font);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    const auto tint = [this, label, token] {
        QPalette p = label->palette();
        p.setColor(QPalette::WindowText, Deck::color(token, this));
        p.setColor(QPalette::Highlight, Deck::color(Deck::Token::accent, this));
        p.setColor(QPalette::HighlightedText, Deck::color(Deck::Token::onAccent, this));
        label->setPalette(p);
    };
    tint();
    // The palette holds fixed colours, so they are set again when a look changes. The label is the
    // connection's context, which ends the connection with the label.
    connect(&Deck::LookNotifier::shared(), &Deck::LookNotifier::changed, label, tint);
    return label;
}

void DeckQuestion::setInformativeSelectable(bool selectable) {
    // The selectable twin is made on first use and then kept; from there the two labels swap
    // visibility, and an empty text hides both.
    if (selectable && !m_selectable) {
        m_selectable = selectableLabel(QStringLiteral("informative"), Qt::PlainText, Deck::small(), Deck::Token::muted);
        m_selectable->setText(informativeText());
        m_selectable->setAccessibleName(informativeText());
        auto* column = static_cast<QVBoxLayout*>(layout());
        column->insertWidget(column->indexOf(m_informative) + 1, m_selectable);
    }
    if (m_selectable) m_selectable->setVisible(selectable && !informativeText().isEmpty());
    m_informative->setVisible(!selectable && !informativeText().isEmpty());
}

void DeckQuestion::setAddress(const QString& address) {
    if (!m_address) {
        m_address = selectableLabel(QStringLiteral("address"), Qt::RichText, Deck::body(), Deck::Token::ink);
        auto* column = static_cast<QVBoxLayout*>(layout());
        column->insertWidget(column->indexOf(m_selectable ? static_cast<QWidget*>(m_selectable) : m_informative) + 1,
                             m_address);
    }
    // The scheme and the host hold together ("https://" never ends a line); the rest of the address
    // breaks where the line is full.
    const qsizetype scheme = address.indexOf(QStringLiteral("://"));
    const qsizetype hostEnd = scheme < 0 ? -1 : address.indexOf(QLatin1Char('/'), scheme + 3);
    const QString held = scheme < 0 ? address : address.left(hostEnd < 0 ? address.size() : hostEnd);
    // The address is split raw and each part escaped afterwards: the label reads rich text, and
    // escaping would shift the positions found above.
    m_address->setText(QStringLiteral("<span style=\"white-space:nowrap\">") + held.toHtmlEscaped() +
                       QStringLiteral("</span>") + address.mid(held.size()).toHtmlEscaped());
    m_address->setAccessibleName(address);
    m_address->setProperty("address", address);
    m_address->setVisible(!address.isEmpty());
}

QString DeckQuestion::address() const {
    return m_address ? m_address->property("address").toString() : QString();
}

QString DeckQuestion::text() const {
    return m_message->text();
}

QString DeckQuestion::informativeText() const {
    return m_informative->text().replace(QChar::LineSeparator, QLatin1Char('\n'));
}

void DeckQuestion::answer(DeckButton* button, Role role) {
    m_clicked = button;
    done(role == Role::reject ? QDialog::Rejected : QDialog::Accepted);
}

void DeckQuestion::reject() {
    // Escape and the window's close button: the rejecting button's answer, if there is one.
    if (m_escape) {
        m_clicked = m_escape;
    } else if (m_buttons.size() == 1) {
        m_clicked = m_buttons.first(); // a lone OK
    }
    // The result is Rejected even when m_clicked is a lone OK, so the two have to be read
    // separately.
    QDialog::reject();
}

// A wrapping DeckLabel hints at a single line, so each text not hidden gets as its minimum the
// height it needs at 420 - 2 * 20 = 380, the width inside the margins. The minimums come before
// activate(), which lays out with them. This runs only on showing, so the content has to be
// complete by then.
void DeckQuestion::fitHeight() {
    const int words = fixedWidth - 2 * margin;
    m_message->setMinimumHeight(m_message->heightForWidth(words));
    if (!m_informative->isHidden()) m_informative->setMinimumHeight(m_informative->heightForWidth(words));
    if (m_address && !m_address->isHidden()) m_address->setMinimumHeight(m_address->heightForWidth(words));
    layout()->activate();
    const int height =
        layout()->hasHeightForWidth() ? layout()->totalHeightForWidth(fixedWidth) : sizeHint().height();
    setFixedHeight(std::max(height, layout()->totalMinimumSize().height()));
}

void DeckQuestion::showEvent(QShowEvent* event) {
    fitHeight();
    QDialog::showEvent(event);
    if (m_default) m_default->setFocus();
}

void DeckQuestion::keyPressEvent(QKeyEvent* event) {
    // QDialog answers Return through a default QPushButton, which a DeckButton is not, so Return
    // is handled here. Escape goes on to QDialog, which calls reject().
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
        event->modifiers() == Qt::NoModifier) {
        // The button with the keyboard focus, else the default one.
        auto* focused = qobject_cast<DeckButton*>(focusWidget());
        DeckButton* target = m_buttons.contains(focused) ? focused : m_default;
        if (target) target->click();
        return;
    }
    QDialog::keyPressEvent(event);
}

void DeckQuestion::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), Deck::color(Deck::Token::paper, this));
}
