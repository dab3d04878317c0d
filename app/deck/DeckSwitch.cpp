/*
 * Builds a two-state switch on a checkable QAbstractButton, which holds the on/off state and
 * handles clicks. Each toggled signal runs follow(), which announces the change and moves m_knob
 * towards 0 or 1, through the animation when visible and at once when not. paintEvent() takes the
 * knob position and both track colours from m_knob, so they change in step. trackRect() and
 * sizeHint() work out the label width with the same formula and must change together.
 */
#include "deck/DeckSwitch.h"

#include "deck/Deck.h"

#include <QFontMetricsF>
#include <QPainter>

namespace {

// Blends each channel linearly: t = 0 gives a, t = 1 gives b. An easing curve that overshoots
// would take t outside that range.
QColor mix(const QColor& a, const QColor& b, qreal t) {
    return QColor::fromRgbF(
        float(a.redF() + (b.redF() - a.redF()) * t), float(a.greenF() + (b.greenF() - a.greenF()) * t),
        float(a.blueF() + (b.blueF() - a.blueF()) * t), float(a.alphaF() + (b.alphaF() - a.alphaF()) * t));
}

} // namespace

DeckSwitch::DeckSwitch(const QString& label, QWidget* parent) : QAbstractButton(parent) {
    Deck::initialize();
    setCheckable(true);
    setText(label);
    setAccessibleName(label);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    m_animation.setDuration(animationMs);
    m_animation.setEasingCurve(QEasingCurve::OutCubic);
    connect(&m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        m_knob = v.toReal();
        update();
    });
    // Listens to toggled rather than clicked, so setChecked() from code moves the knob too.
    connect(this, &QAbstractButton::toggled, this, &DeckSwitch::follow);
}

void DeckSwitch::follow(bool on) {
    Deck::announceState(this, [] {
        QAccessible::State s;
        // Set whichever way the switch went: it marks which state changed, while
        // accessibleStates() gives the new value.
        s.checked = true;
        return s;
    }());
    Deck::announceValue(this);
    const qreal target = on ? 1.0 : 0.0;
    if (!isVisible()) {
        // Stopped first, or a running slide would overwrite m_knob on its next step.
        m_animation.stop();
        m_knob = target;
        update();
        return;
    }
    m_animation.stop();
    // Starts where the knob is now, so a flip at 0.6 slides back from 0.6 without a jump.
    m_animation.setStartValue(m_knob);
    m_animation.setEndValue(target);
    m_animation.start();
}

QRectF DeckSwitch::trackRect() const {
    // A label 40 wide puts the track at 40 + 8 + 3 = 51; without a label it starts at 3.
    const qreal x = text().isEmpty() ? 0 : QFontMetricsF(Deck::body()).horizontalAdvance(text()) + 8;
    return QRectF(x + ringRoom, (height() - trackHeight) / 2, trackWidth, trackHeight);
}

QSize DeckSwitch::sizeHint() const {
    const qreal label = text().isEmpty() ? 0 : QFontMetricsF(Deck::body()).horizontalAdvance(text()) + 8;
    return QSize(qCeil(label + trackWidth + 2 * ringRoom),
                 qMax<int>(trackHeight + 2 * ringRoom, qCeil(QFontMetricsF(Deck::body()).height())));
}

void DeckSwitch::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (!text().isEmpty()) {
        painter.setFont(Deck::body());
        painter.setPen(Deck::color(Deck::Token::ink, this));
        painter.drawText(QRectF(0, 0, trackRect().left() - 8, height()), Qt::AlignLeft | Qt::AlignVCenter,
                         text());
    }
    const QRectF track = trackRect();
    const qreal t = m_knob;
    Deck::fillRounded(painter, track, 10,
                      mix(Deck::color(Deck::Token::well, this), Deck::color(Deck::Token::accent, this), t));
    Deck::strokeInside(
        painter, track, 10,
        mix(Deck::color(Deck::Token::control, this), Deck::color(Deck::Token::accentDeep, this), t));
    // The travel is 36 - 20 = 16, so the 16-point knob keeps a 2-point margin at both ends.
    const QRectF knob(track.left() + 2 + t * (trackWidth - 20), track.top() + 2, 16, 16);
    // The knob's shadow: black at 25 %, 1 point down, softened over 1 point.
    painter.setPen(Qt::NoPen);
    // The two ellipses overlap to about 24 % black; only the fainter one reaches the rim, which
    // softens it.
    painter.setBrush(QColor(0, 0, 0, 40));
    painter.drawEllipse(knob.translated(0, 1).adjusted(-0.5, -0.5, 0.5, 0.5));
    painter.setBrush(QColor(0, 0, 0, 24));
    painter.drawEllipse(knob.translated(0, 1).adjusted(-1, -1, 1, 1));
    painter.setBrush(Qt::white);
    painter.drawEllipse(knob);
    // The kit's 2-point ring round the track, a point away from it, in the room the switch keeps
    // for it: it shows against the surface whether the track is the well or the accent.
    if (hasFocus() && focusPolicy() != Qt::NoFocus)
        Deck::focusRing(painter, track.adjusted(-ringRoom, -ringRoom, ringRoom, ringRoom), 10 + ringRoom, this,
                        false);
}

QString DeckSwitch::accessibleValue() const {
    return isChecked() ? QStringLiteral("On") : QStringLiteral("Off");
}

void DeckSwitch::accessibleStates(QAccessible::State& state) const {
    state.checkable = true;
    state.checked = isChecked();
}

QStringList DeckSwitch::accessibleActions() const {
    return {QAccessibleActionInterface::toggleAction(), QAccessibleActionInterface::pressAction()};
}

void DeckSwitch::accessibleAction(const QString&) {
    // Both offered actions flip the switch, so the name is not needed.
    click();
}

DeckSwitch* deckSwitch(const QString& name, QWidget* parent) {
    auto* control = new DeckSwitch(QString(), parent);
    // Set after construction, because the constructor names the switch by its label, here empty.
    control->setAccessibleName(name);
    return control;
}
