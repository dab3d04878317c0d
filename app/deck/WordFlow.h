#pragma once

#include <QLayout>
#include <QList>
#include <QRectF>
#include <QSizeF>

#include <optional>

// Lines up items like words in a paragraph: left to right with `space` between neighbours, a new
// line (`lineSpacing` below) when the next item would pass the width, each item centred vertically
// in its line. An item wider than the width gets a line of its own and sticks out.
class WordFlow : public QLayout {
public:
    struct Item {
        int index = 0;
        QSizeF size;
        bool operator==(const Item&) const = default;
    };
    struct Line {
        QList<Item> items;
        qreal width = 0;  // item widths plus one space between neighbours
        qreal height = 0; // the tallest item
        bool operator==(const Line&) const = default;
    };

    // Greedy breaking of measured items at a width: a line breaks only when its width plus a space
    // plus the next item is strictly greater than the width; the first item of a line never moves.
    static QList<Line> lines(const QList<QSizeF>& sizes, qreal width, qreal space);
    // The size of the lines: height the line heights plus the line spacing between them; width the
    // widest line, or the proposed width when one is given and smaller.
    static QSizeF size(const QList<Line>& lines, std::optional<qreal> proposedWidth, qreal lineSpacing);
    // Where each item goes, by index, from the top-left corner.
    static QList<QRectF> place(const QList<Line>& lines, const QPointF& topLeft, qreal space,
                               qreal lineSpacing, int count);

    WordFlow(qreal space, qreal lineSpacing, QWidget* parent = nullptr);
    ~WordFlow() override;

    void addItem(QLayoutItem* item) override;
    int count() const override { return int(m_items.size()); }
    QLayoutItem* itemAt(int index) const override { return m_items.value(index); }
    QLayoutItem* takeAt(int index) override;
    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    void setGeometry(const QRect& rect) override;

private:
    QList<QSizeF> sizes() const;

    QList<QLayoutItem*> m_items;
    qreal m_space;
    qreal m_lineSpacing;
};
