/*
 * Gives a line edit the kit's look in two layers: the fill and border are painted by hand, and the
 * text over them is coloured through a style sheet and the palette. styleInside() sets up the
 * second layer and keeps it current through an event filter and a connection to the look notifier.
 * Both end in restyle(), which keeps the last look in a property of the edit.
 */
#include "deck/DeckField.h"

#include "deck/Deck.h"

#include <QEvent>
#include <QPainter>
#include <QPointer>

namespace {

void restyle(QLineEdit* edit) {
    // Only a change of colour rewrites the style sheet (a rewrite repolishes the field).
    const QString key =
        Deck::lookOf(edit) == Deck::Look::dark ? QStringLiteral("dark") : QStringLiteral("light");
    // An edit not styled yet reads as an empty string here, which matches neither key, so the
    // first call goes through.
    if (edit->property("vantrelFieldLook").toString() == key) return;
    edit->setProperty("vantrelFieldLook", key);
    const QColor ink = Deck::color(Deck::Token::ink, edit);
    const QColor accent = Deck::color(Deck::Token::accent, edit);
    edit->setStyleSheet(
        QStringLiteral("QLineEdit { background: transparent; border: none; padding: 0px;"
                       " color: %1; selection-background-color: %2; selection-color: #FFFFFF; }")
            .arg(ink.name(), accent.name()));
    QPalette palette = edit->palette();
    // The sheet has no rule for the placeholder, so its colour goes in through the palette.
    palette.setColor(QPalette::PlaceholderText, Deck::color(Deck::Token::muted, edit));
    palette.setColor(QPalette::Text, ink);
    edit->setPalette(palette);
}

// Restyles a line edit whenever it comes into a window (whose look it then takes) or is shown.
class FieldLook final : public QObject {
public:
    using QObject::QObject;
    // ParentChange goes only to the widget that is moved, so an edit whose container enters a
    // window later is caught by Show. The cast holds because only styleInside() installs this
    // filter, on line edits.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::ParentChange || event->type() == QEvent::Show)
            restyle(static_cast<QLineEdit*>(watched));
        return false;
    }
};

} // namespace

void DeckField::styleInside(QLineEdit* edit, const QFont& font) {
    Deck::initialize();
    edit->setFrame(false);
    edit->setFont(font);
    edit->setAttribute(Qt::WA_MacShowFocusRect, false);
    restyle(edit);
    edit->installEventFilter(new FieldLook(edit));
    QPointer<QLineEdit> guard(edit);
    QObject::connect(&Deck::LookNotifier::shared(), &Deck::LookNotifier::changed, edit,
                     [guard](QWidget* window) {
                         // A null window counts as every window.
                         if (guard && (!window || guard->window() == window)) restyle(guard);
                     });
}

void DeckField::paintFrame(QWidget* widget) {
    QPainter painter(widget);
    const QRectF whole = widget->rect();
    Deck::fillRounded(painter, whole, 6, Deck::color(Deck::Token::well, widget));
    Deck::strokeInside(painter, whole, 6, Deck::color(Deck::Token::control, widget));
}

DeckField::DeckField(const QString& placeholder, bool wide, QWidget* parent)
    : QLineEdit(parent), m_wide(wide) {
    styleInside(this, Deck::small());
    setPlaceholderText(placeholder);
    if (!placeholder.isEmpty()) setAccessibleName(placeholder);
    setTextMargins(8, 0, 8, 0);
    setFixedHeight(fieldHeight);
    if (wide) {
        setMinimumWidth(0);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    } else {
        setFixedWidth(fieldWidth);
    }
}

void DeckField::paintEvent(QPaintEvent* event) {
    // The frame goes first: the sheet leaves the background transparent, so the text is then drawn
    // over it.
    paintFrame(this);
    QLineEdit::paintEvent(event);
}
