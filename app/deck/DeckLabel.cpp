#include "deck/DeckLabel.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QTextLayout>

namespace {

// Lays a text out in lines wrapped at a width, one under the other; gives their total height.
qreal wrap(QTextLayout& layout, qreal width) {
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    qreal height = 0;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        line.setPosition(QPointF(0, height));
        height += line.height();
    }
    layout.endLayout();
    return height;
}

} // namespace

DeckLabel::DeckLabel(const QString& text, const QFont& font, Deck::Token token, Lines lines, QWidget* parent)
    : QWidget(parent), m_text(text), m_font(font), m_token(token), m_lines(lines) {
    Deck::initialize();
    setAccessibleName(text);
    // A wrapping text may grow taller than its one-line hint: a layout caps a Fixed height at the hint,
    // which would cut every line after the first.
    QSizePolicy policy(QSizePolicy::Preferred,
                       m_lines == Lines::wrap ? QSizePolicy::Minimum : QSizePolicy::Fixed);
    if (m_lines == Lines::whole) policy.setHorizontalPolicy(QSizePolicy::Fixed);
    if (m_lines == Lines::one) policy.setHorizontalPolicy(QSizePolicy::Ignored);
    policy.setHeightForWidth(m_lines == Lines::wrap);
    setSizePolicy(policy);
}

void DeckLabel::setText(const QString& text) {
    if (text == m_text) return;
    m_text = text;
    setAccessibleName(text);
    updateGeometry();
    update();
}

void DeckLabel::setToken(Deck::Token token) {
    m_token = token;
    update();
}

void DeckLabel::setElide(Qt::TextElideMode mode) {
    m_elide = mode;
    update();
}

void DeckLabel::setLetterSpacing(qreal points) {
    m_font.setLetterSpacing(QFont::AbsoluteSpacing, points);
    updateGeometry();
    update();
}

void DeckLabel::setOpacity(qreal opacity) {
    m_opacity = opacity;
    update();
}

QSize DeckLabel::sizeHint() const {
    const QFontMetricsF metrics(m_font);
    return QSize(qCeil(metrics.horizontalAdvance(m_text)), qCeil(metrics.height()));
}

QSize DeckLabel::minimumSizeHint() const {
    const QFontMetricsF metrics(m_font);
    if (m_lines == Lines::whole) return sizeHint();
    if (m_lines == Lines::one) return QSize(0, qCeil(metrics.height()));
    // A wrapping text is as narrow as its longest word.
    qreal widest = 0;
    for (const QString& word : m_text.split(QLatin1Char(' '), Qt::SkipEmptyParts))
        widest = qMax(widest, metrics.horizontalAdvance(word));
    return QSize(qMin(qCeil(widest), 120), qCeil(metrics.height()));
}

int DeckLabel::heightForWidth(int width) const {
    if (m_lines != Lines::wrap) return sizeHint().height();
    QTextLayout layout(m_text, m_font);
    return qMax(qCeil(QFontMetricsF(m_font).height()), qCeil(wrap(layout, qMax(1, width))));
}

void DeckLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setOpacity(m_opacity);
    painter.setFont(m_font);
    painter.setPen(Deck::color(m_token, this));
    if (m_lines == Lines::wrap) {
        QTextLayout layout(m_text, m_font);
        wrap(layout, width());
        layout.draw(&painter, QPointF(0, 0));
        return;
    }
    const QFontMetricsF metrics(m_font);
    const QString shown = m_lines == Lines::one ? metrics.elidedText(m_text, m_elide, width()) : m_text;
    const qreal baseline = (height() - metrics.height()) / 2 + metrics.ascent();
    painter.drawText(QPointF(0, baseline), shown);
}
