/*
 * Turns key labels and combinations into drawn caps. The static functions of KeyCap settle a
 * label's text, font and size and paint it, so a cap can be drawn on another widget's painter
 * without a KeyCap of its own. KeyCaps::caps() splits a combination into labels, and its measure()
 * and paint() both walk that list with the same spacing, which keeps the drawn row as wide as the
 * measured one.
 */
#include "deck/KeyCap.h"

#include "deck/Deck.h"
#include "platform/PlatformWords.h"

#include <QFontMetricsF>
#include <QPainter>

namespace {

// Only these four split off in KeyCaps::caps(); the other symbols of KeyCap::modifiers() gather
// with the ordinary characters.
const QString modifierSymbols = QStringLiteral("\u2303\u2325\u21E7\u2318");
constexpr qreal capSpacing = 3;

} // namespace

const QStringList& KeyCap::modifiers() {
    static const QStringList set{
        QStringLiteral("\u2303"), QStringLiteral("\u2325"), QStringLiteral("\u21E7"),
        QStringLiteral("\u2318"), QStringLiteral("\u21EA"), QStringLiteral("\u23CE"),
        QStringLiteral("\u21A9"), QStringLiteral("\u232B"), QStringLiteral("\u2326"),
        QStringLiteral("\u238B"), QStringLiteral("\u21E5"), QStringLiteral("\u2190"),
        QStringLiteral("\u2192"), QStringLiteral("\u2191"), QStringLiteral("\u2193")};
    return set;
}

QString KeyCap::shown(const QString& label) {
    return PlatformWords::capLabel(label);
}

QFont KeyCap::font(const QString& label) {
    // A symbol drawn as a word ("Ctrl", "Esc") takes the font of word labels; an arrow the glyph font.
    if (modifiers().contains(label) && shown(label) == label) return Deck::systemFont(15, QFont::Medium);
    return Deck::systemFont(12, QFont::DemiBold, true);
}

QSizeF KeyCap::measure(const QString& label) {
    const QFontMetricsF metrics(font(label));
    const QString text = shown(label);
    // Text 10.4 wide and 15 high gives 18 + 8 = 26 by 18 + 3 = 21, the smallest cap. The added 8
    // and 3 match the insets paint() leaves round the label, so change them together.
    return QSizeF(qMax<qreal>(18, qCeil(metrics.horizontalAdvance(text))) + 8,
                  qMax<qreal>(18, qCeil(metrics.height())) + 3);
}

void KeyCap::paint(QPainter& painter, const QRectF& rect, const QString& label, bool onInk,
                   const QWidget* widget) {
    QColor fill, border, ink;
    // On ink, one colour serves for all three parts, told apart by opacity: 10 % fill, 35 %
    // border, full label.
    if (onInk) {
        const QColor white = Deck::color(Deck::Token::onBoard, widget);
        fill = white;
        fill.setAlphaF(0.10f);
        border = white;
        border.setAlphaF(0.35f);
        ink = white;
    } else {
        fill = Deck::color(Deck::Token::card, widget);
        border = Deck::color(Deck::Token::control, widget);
        ink = Deck::color(Deck::Token::ink, widget);
    }
    Deck::fillRounded(painter, rect, 4, fill);
    Deck::strokeInside(painter, rect, 4, border);
    // The lower lip.
    painter.fillRect(QRectF(rect.left() + 4, rect.bottom() - 2, rect.width() - 8, 1), border);
    // Keeps the label's font and pen from leaking into whatever the caller draws next.
    painter.save();
    painter.setFont(font(label));
    painter.setPen(ink);
    // The label sits in the frame left by the padding (1 above, 2 below).
    painter.drawText(rect.adjusted(4, 1, -4, -2), Qt::AlignCenter, shown(label));
    painter.restore();
}

KeyCap::KeyCap(const QString& label, bool onInk, QWidget* parent)
    : QWidget(parent), m_label(label), m_onInk(onInk) {
    Deck::initialize();
    // Named by the drawn text, so a symbol shown as a word is also read as that word.
    setAccessibleName(shown(label));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize KeyCap::sizeHint() const {
    // measure() gives whole numbers already, so the rounding loses nothing.
    return measure(m_label).toSize();
}

void KeyCap::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paint(painter, QRectF(QPointF(0, 0), measure(m_label)), m_label, m_onInk, this);
}

// "⇧⌘4" gives "⇧", "⌘", "4". The gathered text goes last wherever it stood, so "4⌘" gives "⌘",
// "4"; and as blanks are dropped, "Page Up" becomes "PageUp".
QStringList KeyCaps::caps(const QString& combo) {
    QStringList out;
    QString pending;
    for (QChar c : combo) {
        if (c.isSpace()) continue;
        if (modifierSymbols.contains(c))
            out << QString(c);
        else
            pending += c;
    }
    if (!pending.isEmpty()) out << pending;
    return out;
}

QSizeF KeyCaps::measure(const QString& combo) {
    qreal width = 0, height = 0;
    const QStringList labels = caps(combo);
    for (const QString& label : labels) {
        const QSizeF size = KeyCap::measure(label);
        width += size.width();
        height = qMax(height, size.height());
    }
    // Three caps have two gaps, 6 points. Without the test an empty combination would measure -3
    // wide.
    if (labels.size() > 1) width += capSpacing * (labels.size() - 1);
    return QSizeF(width, height);
}

void KeyCaps::paint(QPainter& painter, const QPointF& topLeft, qreal rowHeight, const QString& combo,
                    bool onInk, const QWidget* widget) {
    qreal x = topLeft.x();
    for (const QString& label : caps(combo)) {
        const QSizeF size = KeyCap::measure(label);
        // Centres each cap in the row: a cap 21 high in a row of 30 starts 4.5 down.
        KeyCap::paint(painter, QRectF(QPointF(x, topLeft.y() + (rowHeight - size.height()) / 2), size), label,
                      onInk, widget);
        x += size.width() + capSpacing;
    }
}

KeyCaps::KeyCaps(const QString& combo, bool onInk, QWidget* parent)
    : QWidget(parent), m_combo(combo), m_onInk(onInk) {
    Deck::initialize();
    setAccessibleName(PlatformWords::spokenCombo(caps(combo)));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize KeyCaps::sizeHint() const {
    const QSizeF size = measure(m_combo);
    return QSize(qCeil(size.width()), qCeil(size.height()));
}

void KeyCaps::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // Passing the widget's own height keeps the caps centred when it is taller than its hint.
    paint(painter, QPointF(0, 0), height(), m_combo, m_onInk, this);
}
