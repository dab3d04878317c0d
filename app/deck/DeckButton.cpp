/*
 * Measures and paints a button whose look is a variant, so the methods first ask which alternative
 * it holds. sizeHint() and paintEvent() take their font from labelFont() and, for links, share the
 * padding and gap constants; the two must change together, or the text no longer fits the room
 * measured for it. The style is set once in the constructor and the size policy is fixed, so
 * sizeHint() decides the button's size in a layout. Clicks, focus and the pressed state come from
 * QAbstractButton.
 */
#include "deck/DeckButton.h"

#include "deck/Deck.h"

#include <QFontMetricsF>
#include <QPainter>

namespace {

const QString arrow = QStringLiteral("\u2197");
constexpr qreal arrowGap = 3;
// The room round a link's text, where its focus ring goes (never over the text).
constexpr qreal linkPadX = 4;
constexpr qreal linkPadY = 3;

// An explicit width wins over the column minimum, so a column button with width 80 gets 80, not
// 136. With neither there is no minimum, and the label decides.
template <class S> std::optional<qreal> boxWidth(const S& s) {
    if (s.width) return s.width;
    if (s.column) return 136.0;
    return std::nullopt;
}

} // namespace

DeckButton::DeckButton(const QString& title, ButtonStyle style, QWidget* parent)
    : QAbstractButton(parent), m_style(std::move(style)) {
    Deck::initialize();
    setText(title);
    setAccessibleName(title);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    if (std::holds_alternative<LinkButtonStyle>(m_style)) setCursor(Qt::PointingHandCursor);
}

std::optional<qreal> DeckButton::minimumWidth(const ButtonStyle& style) {
    if (auto* p = std::get_if<PrimaryButtonStyle>(&style)) return boxWidth(*p);
    if (auto* o = std::get_if<OutlineButtonStyle>(&style)) return boxWidth(*o);
    return std::nullopt;
}

QAccessible::Role DeckButton::accessibleRole() const {
    return std::holds_alternative<LinkButtonStyle>(m_style) ? QAccessible::Link : QAccessible::PushButton;
}

QFont DeckButton::labelFont() const {
    if (std::holds_alternative<PrimaryButtonStyle>(m_style)) return Deck::systemFont(12, QFont::DemiBold);
    if (std::holds_alternative<OutlineButtonStyle>(m_style)) return Deck::systemFont(12, QFont::Medium);
    return Deck::small();
}

QSize DeckButton::sizeHint() const {
    const QFontMetricsF metrics(labelFont());
    const qreal label = metrics.horizontalAdvance(text());
    if (auto* link = std::get_if<LinkButtonStyle>(&m_style)) {
        qreal w = label;
        qreal h = metrics.height();
        if (link->external) {
            // The arrow is drawn in the caption font, so it is measured with that font and not
            // with the label's.
            const QFontMetricsF small(Deck::caption());
            w += arrowGap + small.horizontalAdvance(arrow);
            h = qMax(h, small.height());
        }
        return QSize(qCeil(w + 2 * linkPadX), qCeil(h + 2 * linkPadY));
    }
    // The padding of 12 a side is added after the minimum is applied: in a column, a label 50 wide
    // gives max(50, 136) + 24 = 160, and one 150 wide gives 174. The height passes 28 only for a
    // tall font.
    const qreal inner = qMax(label, minimumWidth(m_style).value_or(0));
    return QSize(qCeil(inner + 24), qMax(28, qCeil(metrics.height())));
}

void DeckButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    const bool pressed = isDown();
    const QRectF whole = rect();
    if (auto* link = std::get_if<LinkButtonStyle>(&m_style)) {
        painter.setOpacity(pressed ? 0.6 : 1.0);
        painter.setPen(Deck::color(Deck::Token::ink, this));
        QFont font = labelFont();
        font.setUnderline(true);
        painter.setFont(font);
        const QFontMetricsF metrics(font);
        const qreal label = metrics.horizontalAdvance(text());
        painter.drawText(QRectF(linkPadX, 0, label + 1, height()), Qt::AlignLeft | Qt::AlignVCenter, text());
        // A link has no frame of its own: the focus ring goes round the whole control, in the room
        // left round its text.
        if (hasFocus()) Deck::focusRing(painter, whole, 4, this, false);
        if (link->external) {
            // The arrow's box mirrors sizeHint(): with a label 40 wide and an arrow 8 wide the
            // control is 59 wide, the arrow starts at 4 + 40 + 3 = 47, and 59 - 47 - 4 leaves its
            // 8.
            const qreal at = linkPadX + label + arrowGap;
            painter.setFont(Deck::caption());
            painter.drawText(QRectF(at, 0, width() - at - linkPadX, height()), Qt::AlignLeft | Qt::AlignVCenter,
                             arrow);
        }
        return;
    }
    const bool primary = std::holds_alternative<PrimaryButtonStyle>(m_style);
    if (primary) {
        Deck::fillRounded(painter, whole, 6,
                          Deck::color(pressed ? Deck::Token::accentDeep : Deck::Token::accent, this));
    } else {
        Deck::fillRounded(painter, whole, 6,
                          Deck::color(pressed ? Deck::Token::well : Deck::Token::card, this));
        Deck::strokeInside(painter, whole, 6, Deck::color(Deck::Token::control, this));
    }
    if (hasFocus()) Deck::focusRing(painter, whole, 6, this, primary);
    painter.setFont(labelFont());
    painter.setPen(Deck::color(primary ? Deck::Token::onAccent : Deck::Token::ink, this));
    painter.drawText(whole, Qt::AlignCenter, text());
}
