/*
 * Shows one footer tick as a small check box with a label, without deciding itself whether it is
 * on. What is shown comes from state(), and a click is handed to CardFooter::click() together with
 * the model. refresh() copies the state into the button's properties, while painting and measuring
 * ask for it afresh.
 */
#include "card/CardTick.h"

#include "deck/Deck.h"
#include "deck/Symbols.h"

#include <QFontMetricsF>
#include <QPainter>

CardTick::CardTick(CardFooter::Tick tick, CardModel& model, QWidget* parent)
    : QAbstractButton(parent), m_tick(tick), m_model(model) {
    Deck::initialize();
    setFocusPolicy(Qt::NoFocus); // the card's keys go to its key catcher
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(this, &QAbstractButton::clicked, this, [this] { CardFooter::click(m_tick, m_model); });
    refresh();
}

void CardTick::refresh() {
    const CardFooter::TickState now = state();
    setVisible(now.shown);
    setEnabled(!now.disabled);
    setText(now.label);
    setAccessibleName(now.label);
    setToolTip(now.help);
    // Compared before m_shown is overwritten below, so assistive tools hear of the value only when
    // it really flips, not on each refresh.
    if (now.on != m_shown.on) Deck::announceValue(this);
    m_shown = now;
    update();
}

QSize CardTick::sizeHint() const {
    const QFontMetricsF metrics(Deck::caption());
    // Rounded up, since a fraction cut off the width could clip the end of the label.
    return QSize(qCeil(boxSize + gap + metrics.horizontalAdvance(state().label)),
                 qCeil(qMax(boxSize, metrics.height())));
}

// The button is never made checkable in Qt's sense, so both flags are set by hand from the state.
void CardTick::accessibleStates(QAccessible::State& s) const {
    s.checkable = true;
    s.checked = state().on;
}

QStringList CardTick::accessibleActions() const {
    return {QAccessibleActionInterface::toggleAction(), QAccessibleActionInterface::pressAction()};
}

// The action's name is not looked at: toggle and press both go through click(), and so take the
// same path as the mouse.
void CardTick::accessibleAction(const QString&) {
    if (isEnabled()) click();
}

void CardTick::paintEvent(QPaintEvent*) {
    const CardFooter::TickState now = state();
    using T = Deck::Token;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    // Applies to everything painted below, the label included.
    if (now.disabled) painter.setOpacity(0.6);
    const QRectF box(0, (height() - boxSize) / 2, boxSize, boxSize);
    Deck::fillRounded(painter, box, 4, Deck::color(now.on ? T::accent : T::card, this));
    // Being on comes before being disabled: a tick that is both keeps the accent border, faded by
    // the opacity above.
    const T border = now.on ? T::accentDeep : now.disabled ? T::hairline : T::control;
    Deck::strokeInside(painter, box, 4, Deck::color(border, this));
    if (now.on) {
        constexpr int mark = 11;
        painter.drawPixmap(QPointF(box.center().x() - mark / 2.0, box.center().y() - mark / 2.0),
                           Symbols::pixmap(QStringLiteral("checkmark"), mark, Deck::color(T::onAccent, this),
                                           devicePixelRatioF()));
    }
    // While held down, a thin layer of ink darkens the box together with its mark, so it has to
    // come after both.
    if (isDown()) {
        QColor shade = Deck::color(T::ink, this);
        shade.setAlphaF(0.08f);
        Deck::fillRounded(painter, box, 4, shade);
    }
    painter.setFont(Deck::caption());
    painter.setPen(Deck::color(now.disabled ? T::muted : T::ink, this));
    painter.drawText(QRectF(boxSize + gap, 0, width() - boxSize - gap, height()),
                     Qt::AlignLeft | Qt::AlignVCenter, now.label);
}
