/*
 * Draws a three-quarter arc whose start angle follows an endlessly looping animation, 360 degrees
 * in 900 ms. Showing the widget starts the animation and hiding it stops it, so a hidden spinner
 * asks for no repaints.
 */
#include "deck/Spinner.h"

#include <QPainter>

Spinner::Spinner(Deck::Token ink, QWidget* parent) : QWidget(parent), m_token(ink) {
    setUp();
}

Spinner::Spinner(const QColor& ink, QWidget* parent) : QWidget(parent), m_color(ink) {
    setUp();
}

void Spinner::setUp() {
    setFixedSize(12, 12);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    m_turn.setStartValue(0.0);
    m_turn.setEndValue(360.0);
    m_turn.setDuration(900);
    m_turn.setLoopCount(-1);
    connect(&m_turn, &QVariantAnimation::valueChanged, this, [this] { update(); });
}

void Spinner::showEvent(QShowEvent*) {
    m_turn.start();
}

void Spinner::hideEvent(QHideEvent*) {
    m_turn.stop();
}

void Spinner::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(m_color.value_or(Deck::color(m_token, this)), 1.6);
    pen.setCapStyle(Qt::RoundCap);
    painter.setPen(pen);
    const qreal angle = m_turn.currentValue().toReal();
    // Qt counts sixteenths of a degree, anticlockwise; the minus makes it turn clockwise, so 90
    // degrees gives -1440.
    painter.drawArc(QRectF(1, 1, 10, 10), int(-angle * 16), 270 * 16);
}
