/*
 * Breaks measured items into lines and positions them, as a layout for widgets. The static
 * functions do the arithmetic on plain sizes: lines() breaks, size() measures the outcome and
 * place() turns it into rectangles. The layout methods feed them size hints read afresh at each
 * call, so the height given for a width matches the later placement at that width as long as the
 * hints stay the same.
 */
#include "deck/WordFlow.h"

#include <QWidget>

#include <limits>

QList<WordFlow::Line> WordFlow::lines(const QList<QSizeF>& sizes, qreal width, qreal space) {
    // Starting with one empty line keeps last() valid; without items the result is that single
    // line of height 0.
    QList<Line> out{Line{}};
    for (int i = 0; i < sizes.size(); ++i) {
        const QSizeF size = sizes.at(i);
        // At width 100 and space 5, a line of 60 still takes an item of 35 (exactly 100) but not
        // one of 36.
        if (!out.last().items.isEmpty() && out.last().width + space + size.width() > width)
            out.append(Line{});
        Line& line = out.last();
        if (!line.items.isEmpty()) line.width += space;
        line.items.append({i, size});
        line.width += size.width();
        line.height = qMax(line.height, size.height());
    }
    return out;
}

QSizeF WordFlow::size(const QList<Line>& lines, std::optional<qreal> proposedWidth, qreal lineSpacing) {
    qreal height = 0, width = 0;
    for (const Line& line : lines) {
        height += line.height;
        width = qMax(width, line.width);
    }
    if (lines.size() > 1) height += lineSpacing * (lines.size() - 1);
    if (proposedWidth && *proposedWidth < width) width = *proposedWidth;
    return QSizeF(width, height);
}

QList<QRectF> WordFlow::place(const QList<Line>& lines, const QPointF& topLeft, qreal space,
                              qreal lineSpacing, int count) {
    // Filled by item index: an index missing from the lines keeps a null rectangle, and one out of
    // range is skipped but still moves x along.
    QList<QRectF> out(count);
    qreal y = topLeft.y();
    for (const Line& line : lines) {
        qreal x = topLeft.x();
        for (const Item& item : line.items) {
            if (item.index >= 0 && item.index < count)
                out[item.index] = QRectF(QPointF(x, y + (line.height - item.size.height()) * 0.5), item.size);
            x += item.size.width() + space;
        }
        y += line.height + lineSpacing;
    }
    return out;
}

WordFlow::WordFlow(qreal space, qreal lineSpacing, QWidget* parent)
    : QLayout(parent), m_space(space), m_lineSpacing(lineSpacing) {
    setContentsMargins(0, 0, 0, 0);
}

WordFlow::~WordFlow() {
    qDeleteAll(m_items);
}

void WordFlow::addItem(QLayoutItem* item) {
    m_items.append(item);
}

QLayoutItem* WordFlow::takeAt(int index) {
    if (index < 0 || index >= m_items.size()) return nullptr;
    return m_items.takeAt(index);
}

QList<QSizeF> WordFlow::sizes() const {
    QList<QSizeF> out;
    // Empty items, such as hidden widgets, stay in the list with zero size so that indexes keep
    // matching m_items.
    for (QLayoutItem* item : m_items)
        out.append(item->isEmpty() ? QSizeF(0, 0) : QSizeF(item->sizeHint()));
    return out;
}

int WordFlow::heightForWidth(int width) const {
    return qCeil(size(lines(sizes(), width, m_space), qreal(width), m_lineSpacing).height());
}

QSize WordFlow::sizeHint() const {
    // Nothing exceeds an infinite width, so the preferred size is that of a single line.
    const QSizeF s =
        size(lines(sizes(), std::numeric_limits<qreal>::infinity(), m_space), std::nullopt, m_lineSpacing);
    return QSize(qCeil(s.width()), qCeil(s.height()));
}

QSize WordFlow::minimumSize() const {
    qreal widest = 0;
    for (const QSizeF& s : sizes())
        widest = qMax(widest, s.width());
    return QSize(qCeil(widest), heightForWidth(qCeil(widest)));
}

void WordFlow::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    const QList<Line> broken = lines(sizes(), rect.width(), m_space);
    const QList<QRectF> places = place(broken, rect.topLeft(), m_space, m_lineSpacing, int(m_items.size()));
    for (int i = 0; i < m_items.size(); ++i)
        m_items[i]->setGeometry(places.at(i).toAlignedRect());
}
