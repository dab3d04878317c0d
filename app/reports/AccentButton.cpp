/*
 * Paints a button in its own two colours and keeps a spinner child lined up with the hand-drawn
 * label. contentWidth() is the shared measure: the size hint, the spinner's place and the label's
 * start all derive from it, so a change of title or busy state has to renew geometry, spinner
 * position and picture together.
 */
#include "reports/AccentButton.h"

#include "deck/Deck.h"
#include "deck/Spinner.h"

#include <QFontMetricsF>
#include <QPainter>

namespace {
constexpr qreal padX = 14;
constexpr qreal padY = 6;
constexpr qreal spinnerGap = 6;
constexpr qreal radius = 6;
} // namespace

AccentButton::AccentButton(const QString& title, Tone fill, Tone ink, QWidget* parent)
    : DeckButton(title, PrimaryButtonStyle{}, parent), m_fill(std::move(fill)), m_ink(std::move(ink)) {}

QColor AccentButton::fill() const {
    return Deck::dynamic(m_fill.light, m_fill.dark, Deck::lookOf(this));
}

QColor AccentButton::ink() const {
    return Deck::dynamic(m_ink.light, m_ink.dark, Deck::lookOf(this));
}

QFont AccentButton::font13() const {
    return Deck::systemFont(13, QFont::DemiBold);
}

void AccentButton::setTitle(const QString& title) {
    setText(title);
    setAccessibleName(title);
    updateGeometry();
    placeSpinner();
    update();
}

void AccentButton::setBusy(bool busy) {
    // Without this return a second setBusy(true) would add another spinner and lose track of the
    // first.
    if (busy == this->busy()) return;
    if (busy) {
        m_spinner = new Spinner(ink(), this);
        m_spinner->show();
    } else {
        // The QPointer becomes null on deletion, so the calls below already measure the label
        // alone.
        delete m_spinner;
    }
    updateGeometry();
    placeSpinner();
    update();
}

qreal AccentButton::contentWidth() const {
    const qreal label = QFontMetricsF(font13()).horizontalAdvance(text());
    // A label 80 wide with a spinner 16 wide gives 80 + 6 + 16 = 102.
    return m_spinner ? label + spinnerGap + m_spinner->width() : label;
}

QSize AccentButton::sizeHint() const {
    const QFontMetricsF metrics(font13());
    const QSize hint(qCeil(contentWidth() + 2 * padX), qCeil(metrics.height() + 2 * padY));
    return hint.expandedTo(minimumSize());
}

void AccentButton::resizeEvent(QResizeEvent* event) {
    DeckButton::resizeEvent(event);
    placeSpinner();
}

void AccentButton::placeSpinner() {
    if (!m_spinner) return;
    // Centres spinner and label as one group: content of 102 in a width of 150 starts at 24, and
    // paintEvent() starts the label at 24 + 16 + 6 = 46.
    const qreal left = (width() - contentWidth()) / 2;
    m_spinner->move(qRound(left), (height() - m_spinner->height()) / 2);
}

void AccentButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setOpacity(isEnabled() ? 1.0 : disabledOpacity);
    QColor fill = this->fill();
    // Multiplies the alpha, so a fill that is already translucent is dimmed in proportion.
    if (isDown()) fill.setAlphaF(fill.alphaF() * float(pressedFill));
    const QRectF whole = rect();
    Deck::fillRounded(painter, whole, radius, fill);
    if (hasFocus()) {
        // As the kit's ring inside a filled button: 2 points of the label's colour, 3 points in.
        painter.save();
        painter.setPen(QPen(ink(), 2));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(whole.adjusted(3, 3, -3, -3), qMax<qreal>(0, radius - 3), qMax<qreal>(0, radius - 3));
        painter.restore();
    }
    painter.setFont(font13());
    painter.setPen(ink());
    QRectF label = whole;
    if (m_spinner) label.setLeft((width() - contentWidth()) / 2 + m_spinner->width() + spinnerGap);
    painter.drawText(label, m_spinner ? Qt::AlignLeft | Qt::AlignVCenter : Qt::AlignCenter, text());
}
