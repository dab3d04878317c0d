/*
 * Turns the shared card model into what one destination's chip shows and how it answers.
 * Everything starts from look(), which derives a complete Look from the model. Painting, sizing
 * and the accessibility methods each derive it afresh, while refresh() compares it with the last
 * one to decide what to announce and redraw. A click changes only the model, so the chip's new
 * appearance arrives through the next refresh().
 */
#include "card/CardChip.h"

#include "deck/Deck.h"
#include "deck/Symbols.h"

#include <QFontMetricsF>
#include <QPainter>

#include <cstdlib>

namespace {

// Sizing, symbol placement and painting share these measures, so a change here moves all three
// together.
constexpr qreal symbolSize = 13;
constexpr qreal iconGap = 5;
constexpr qreal padding = 6;

} // namespace

// The branches run from strongest to weakest: private hides every other state, then on, then the
// set-up states, then waiting, and off is what remains. A ticked destination on a private shot
// therefore has ticked true, shownOn false and state isPrivate.
CardChip::Look CardChip::look(DestinationKind kind, const CardModel& model) {
    Look look;
    look.ticked = model.on.contains(kind);
    look.shownOn = look.ticked && !model.isPrivate;
    const bool keyringDecides = kind == DestinationKind::link;
    const bool waiting = keyringDecides && model.keyring == CardModel::Keyring::asking;
    // While the keyring has yet to answer, Link counts as waiting rather than not set up, even if
    // the model lists it as unready.
    look.notSetUp = model.unready.contains(kind) && !look.ticked && !model.isPrivate && !waiting;
    for (const Delivery& delivery : model.deliveries)
        if (delivery.kind == kind) {
            // The first delivery of this kind wins; without one, result stays empty and the chip
            // keeps its own symbol.
            look.result = delivery;
            break;
        }
    const auto kinds = allCases<DestinationKind>();
    // The digit is the kind's position in the enumeration plus one, so reordering DestinationKind
    // changes the keys named in the help.
    look.digit = int(std::find(kinds.begin(), kinds.end(), kind) - kinds.begin()) + 1;
    const QString name = label(kind);
    if (model.isPrivate) {
        look.state = State::isPrivate;
        look.help = QStringLiteral("Off while Private is ticked.");
        look.value = QStringLiteral("Off, private");
    } else if (look.shownOn) {
        look.state = State::on;
    } else if (look.notSetUp && keyringDecides && model.keyring == CardModel::Keyring::locked) {
        look.state = State::notSetUp;
        look.help = name + QStringLiteral(" cannot read its key: the keyring is locked. Click to unlock it.");
        look.value = QStringLiteral("Keyring locked");
    } else if (look.notSetUp) {
        look.state = State::notSetUp;
        look.help = name + QStringLiteral(" is not set up yet. Click to set it up in Settings.");
        look.value = QStringLiteral("Not set up");
    } else if (waiting && !look.ticked) {
        look.state = State::waiting;
        look.help = name + QStringLiteral(" waits for the keyring to answer.");
        look.value = QStringLiteral("Waiting for the keyring");
    } else {
        look.state = State::off;
    }
    // The other states have already set their own help and value, which this must not overwrite.
    if (look.state == State::on || look.state == State::off) {
        look.help = QStringLiteral("Press ") + QString::number(look.digit) + QStringLiteral(" to turn ") +
                    name + QStringLiteral(" on or off.");
        look.value = look.shownOn ? QStringLiteral("On") : QStringLiteral("Off");
    }
    return look;
}

bool CardChip::reacts(const CardModel& model) {
    return model.phase == CardModel::Phase::choosing && !model.isPrivate;
}

CardChip::CardChip(DestinationKind kind, CardModel& model, QWidget* parent)
    : QAbstractButton(parent), m_kind(kind), m_model(model) {
    Deck::initialize();
    setText(label(kind));
    setAccessibleName(label(kind));
    setFocusPolicy(Qt::NoFocus); // the card's keys go to its key catcher
    setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::Fixed);
    connect(this, &QAbstractButton::clicked, this, [this] { m_model.toggle(m_kind); });
    refresh();
}

void CardChip::refresh() {
    const Look now = look(m_kind, m_model);
    // Enabling depends on the model's phase, which Look does not hold, so it has to happen before
    // the early return. Otherwise a chip whose look stayed the same would remain clickable after
    // choosing ended.
    setEnabled(reacts(m_model));
    setToolTip(now.help);
    if (now == m_shown) return; // a countdown step changes nothing here
    // Compared before m_shown is overwritten, or the change would be lost. The first call, from
    // the constructor, always gets this far because a default Look has digit 0.
    const bool valueChanged = now.value != m_shown.value;
    m_shown = now;
    if (valueChanged) Deck::announceValue(this);
    updateGeometry(); // the label's weight follows the state
    update();
}

// Measuring and drawing must both use this font: the heavier weight is wider, and a mismatch would
// put the label off centre or cut it.
QFont CardChip::labelFont(const Look& look) const {
    return Deck::systemFont(12, look.shownOn ? QFont::DemiBold : QFont::Medium);
}

QRectF CardChip::symbolRect() const {
    const qreal textWidth = QFontMetricsF(labelFont(look(m_kind, m_model))).horizontalAdvance(text());
    const qreal content = symbolSize + iconGap + textWidth;
    // Centres symbol, gap and label as one group, but never nearer the left edge than the padding.
    // With a label 40 wide the group is 58, so a chip 100 wide starts it at 21 and one 60 wide at
    // 6.
    const qreal left = qMax(padding, (width() - content) / 2);
    return QRectF(left, (height() - symbolSize) / 2, symbolSize, symbolSize);
}

QSize CardChip::sizeHint() const {
    const Look now = look(m_kind, m_model);
    const QFontMetricsF metrics(labelFont(now));
    const qreal content = symbolSize + iconGap + metrics.horizontalAdvance(text());
    const qreal height = qMax(symbolSize, metrics.height()) + 2 * padding;
    // Rounded up so that a fractional text width never leaves the label short of room.
    return QSize(qCeil(content + 2 * padding), qCeil(height));
}

QAccessible::Role CardChip::accessibleRole() const {
    // A destination that is not set up opens its set-up: a plain button; the others are toggles.
    return look(m_kind, m_model).state == State::notSetUp ? QAccessible::Button : QAccessible::CheckBox;
}

void CardChip::accessibleStates(QAccessible::State& state) const {
    const Look now = look(m_kind, m_model);
    if (now.state == State::notSetUp) return;
    state.checkable = true;
    // Uses shownOn rather than ticked, so a private shot reports its chips as unchecked, matching
    // what is drawn.
    state.checked = now.shownOn;
}

QStringList CardChip::accessibleActions() const {
    if (look(m_kind, m_model).state == State::notSetUp) return {QAccessibleActionInterface::pressAction()};
    return {QAccessibleActionInterface::toggleAction(), QAccessibleActionInterface::pressAction()};
}

// The name is ignored because press and toggle both end in the same click.
void CardChip::accessibleAction(const QString&) {
    if (isEnabled()) click();
}

void CardChip::paintEvent(QPaintEvent*) {
    const Look now = look(m_kind, m_model);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    // Applies to everything painted afterwards, so capsule, symbol and label fade together.
    if (now.state == State::isPrivate) painter.setOpacity(0.6);
    const QRectF whole = rect();
    const qreal radius = whole.height() / 2;
    using T = Deck::Token;
    T fill = T::card, border = T::control, ink = T::ink;
    std::optional<std::pair<qreal, qreal>> dash;
    switch (now.state) {
    case State::on:
        fill = T::accent;
        border = T::accentDeep;
        ink = T::onAccent;
        break;
    case State::off:
        break;
    case State::notSetUp:
        ink = T::muted;
        dash = std::pair<qreal, qreal>(3, 3);
        break;
    case State::waiting:
        border = T::hairline;
        ink = T::muted;
        break;
    case State::isPrivate:
        border = T::hairline;
        ink = T::muted;
        break;
    }
    Deck::fillRounded(painter, whole, radius, Deck::color(fill, this));
    Deck::strokeInside(painter, whole, radius, Deck::color(border, this), dash);
    // Drawn before the symbol and label, so the pressed shade darkens only the capsule behind
    // them.
    if (isDown()) {
        QColor shade = Deck::color(T::ink, this);
        shade.setAlphaF(0.08f);
        Deck::fillRounded(painter, whole, radius, shade);
    }

    const QFont font = labelFont(now);
    const qreal textWidth = QFontMetricsF(font).horizontalAdvance(text());
    // The leading colons are needed: the local variable of the same name already hides the
    // function here.
    QString symbol = ::symbol(m_kind);
    QColor iconColor = Deck::color(ink, this);
    if (now.result) {
        symbol =
            now.result->ok ? QStringLiteral("checkmark.circle.fill") : QStringLiteral("xmark.circle.fill");
        iconColor = Deck::color(now.result->ok ? T::good : T::warn, this);
        // A mark close to the chip's own colour (the check on a chip that is on: the same purple in
        // the light look) would leave a hole or fade: it takes the label's colour instead.
        const QColor behind = Deck::color(fill, this);
        // Adds up the red, green and blue differences, from 0 to 765. A mark of 120, 80, 200 on a
        // fill of 100, 60, 180 differs by 60, under 200, so it takes the label's colour.
        if (std::abs(iconColor.red() - behind.red()) + std::abs(iconColor.green() - behind.green()) +
                std::abs(iconColor.blue() - behind.blue()) <
            200)
            iconColor = Deck::color(ink, this);
    }
    const QRectF iconRect = symbolRect();
    painter.drawPixmap(iconRect.topLeft(),
                       Symbols::pixmap(symbol, int(symbolSize), iconColor, devicePixelRatioF()));
    painter.setFont(font);
    painter.setPen(Deck::color(ink, this));
    // The extra unit of width keeps rounding from clipping the last letter.
    painter.drawText(QRectF(iconRect.right() + iconGap, 0, textWidth + 1, whole.height()),
                     Qt::AlignLeft | Qt::AlignVCenter, text());
}
