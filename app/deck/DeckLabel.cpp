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
    // A wrapping text grows to the height its width needs (a fixed height would keep one line).
    if (m_lines == Lines::wrap) policy.setVerticalPolicy(QSizePolicy::Preferred);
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

void DeckLabel::setMaximumLines(int lines) {
    m_maximumLines = qMax(0, lines);
    updateGeometry();
    update();
}

void DeckLabel::setParagraphLines(int lines) {
    m_paragraphLines = qMax(0, lines);
    updateGeometry();
    update();
}

QStringList DeckLabel::shownLines(int width) const {
    // A run of text that goes on past the last line kept, on that line: cut with "…" at a word's end
    // when one fits there, else where the width ends.
    const QFontMetricsF metrics(m_font);
    auto ending = [&](const QString& run) {
        const QString rest = run.simplified();
        const QString ellipsis = QStringLiteral("\u2026");
        const QString cut = metrics.elidedText(rest, Qt::ElideRight, width);
        if (cut == rest || !cut.endsWith(ellipsis)) return rest; // the run fits the line
        QString head = cut.chopped(1);
        if (head.size() < rest.size() && !rest.at(head.size()).isSpace()) {
            const qsizetype blank = head.lastIndexOf(QLatin1Char(' '));
            if (blank > 0) head.truncate(blank);
        }
        while (!head.isEmpty() && (head.back().isSpace() || head.back().isPunct()))
            head.chop(1);
        return head + ellipsis;
    };
    // Each paragraph (a line break in the text) wrapped at the width: the line and where it starts,
    // at most m_paragraphLines of them when that is set.
    QList<QPair<QString, qsizetype>> all;
    qsizetype from = 0;
    for (const QString& paragraph : m_text.split(QLatin1Char('\n'))) {
        QTextLayout layout(paragraph, m_font);
        wrap(layout, qMax(1, width));
        const int count = layout.lineCount();
        const int kept = m_paragraphLines > 0 ? qMin(count, m_paragraphLines) : count;
        for (int i = 0; i < kept; ++i) {
            const QTextLine line = layout.lineAt(i);
            QString text = paragraph.mid(line.textStart(), line.textLength());
            if (i == kept - 1 && kept < count) text = ending(paragraph.mid(line.textStart()));
            all << qMakePair(text, from + line.textStart());
        }
        if (count == 0) all << qMakePair(QString(), from);
        from += paragraph.size() + 1;
    }
    const qsizetype kept = m_maximumLines > 0 ? qMin<qsizetype>(all.size(), m_maximumLines) : all.size();
    QStringList out;
    for (qsizetype i = 0; i < kept; ++i)
        out << all.at(i).first;
    // The rest of the text runs on the last line shown.
    if (kept < all.size() && !out.isEmpty()) out.last() = ending(m_text.mid(all.at(kept - 1).second));
    for (QString& line : out)
        while (!line.isEmpty() && line.back().isSpace())
            line.chop(1);
    return out;
}

int DeckLabel::heightForWidth(int width) const {
    if (m_lines != Lines::wrap) return sizeHint().height();
    const QFontMetricsF metrics(m_font);
    if (m_maximumLines > 0 || m_paragraphLines > 0) {
        const int lines = qMax(1, int(shownLines(width).size()));
        return qCeil(metrics.lineSpacing() * (lines - 1) + metrics.height());
    }
    QTextLayout layout(m_text, m_font);
    return qMax(qCeil(metrics.height()), qCeil(wrap(layout, qMax(1, width))));
}

void DeckLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setOpacity(m_opacity);
    painter.setFont(m_font);
    painter.setPen(Deck::color(m_token, this));
    if (m_lines == Lines::wrap && (m_maximumLines > 0 || m_paragraphLines > 0)) {
        const QFontMetricsF metrics(m_font);
        qreal top = 0;
        for (const QString& line : shownLines(width())) {
            painter.drawText(QPointF(0, top + metrics.ascent()), line);
            top += metrics.lineSpacing();
        }
        return;
    }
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
