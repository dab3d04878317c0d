/*
 * Draws a fixed-height menu row with a mark on the left and two lines of text beside it, the
 * product name over a state line. setStateLine stores the text, tells accessibility and asks for a
 * new layout and repaint; sizeHint and paintEvent then measure with the same fonts and spacing, so
 * a row of the hinted width shows the state line whole.
 */
#include "menu/MenuHeader.h"

#include "deck/Deck.h"
#include "deck/MenuBarMark.h"
#include "records/Branding.h"

#include <QFontMetricsF>
#include <QPainter>

namespace {

constexpr qreal padding = 14;
constexpr qreal markSize = 26;
constexpr qreal spacing = 10;
constexpr qreal lineGap = 2;

QFont nameFont() {
    return Deck::wordmark(14);
}

QFont lineFont() {
    return Deck::caption();
}

} // namespace

MenuHeader::MenuHeader(QWidget* parent) : QWidget(parent) {
    Deck::initialize();
    setAccessibleName(Branding::productName);
    setFixedHeight(height);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void MenuHeader::setStateLine(const QString& line) {
    // An unchanged line ends here, so nothing is announced twice; a new one is stored before
    // announceValue because accessibleValue reads m_line.
    if (m_line == line) return;
    m_line = line;
    Deck::announceValue(this);
    updateGeometry();
    update();
}

QSize MenuHeader::sizeHint() const {
    const qreal name = QFontMetricsF(nameFont()).horizontalAdvance(Branding::productName);
    const qreal line = QFontMetricsF(lineFont()).horizontalAdvance(m_line);
    // The fixed parts take 14 * 2 + 26 + 10 = 64, so a text 120.3 wide gives 185 after rounding
    // up.
    return QSize(qCeil(padding * 2 + markSize + spacing + qMax(name, line)), height);
}

void MenuHeader::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillRect(rect(), Deck::color(Deck::Token::paper, this));
    painter.fillRect(QRectF(0, height - 1, width(), 1), Deck::color(Deck::Token::hairline, this));

    const QRectF mark(padding, (height - markSize) / 2, markSize, markSize);
    painter.drawImage(mark, MenuBarMark::lockup(markSize, false, devicePixelRatioF()));

    const QFontMetricsF nameMetrics(nameFont());
    const QFontMetricsF lineMetrics(lineFont());
    const qreal x = mark.right() + spacing;
    const qreal textWidth = qMax<qreal>(0, width() - x - padding);
    const qreal block = nameMetrics.height() + lineGap + lineMetrics.height();
    const qreal top = (height - block) / 2;
    painter.setFont(nameFont());
    painter.setPen(Deck::color(Deck::Token::ink, this));
    // In a row that is too narrow the name runs on past the padding uncut, while the state line is
    // shortened with an ellipsis.
    painter.drawText(QRectF(x, top, qMax(textWidth, nameMetrics.horizontalAdvance(Branding::productName)),
                            nameMetrics.height()),
                     Qt::AlignLeft | Qt::AlignVCenter, Branding::productName);
    painter.setFont(lineFont());
    painter.setPen(Deck::color(Deck::Token::muted, this));
    painter.drawText(QRectF(x, top + nameMetrics.height() + lineGap, textWidth, lineMetrics.height()),
                     Qt::AlignLeft | Qt::AlignVCenter,
                     lineMetrics.elidedText(m_line, Qt::ElideRight, textWidth));
}
