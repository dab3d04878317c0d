#pragma once

#include "settings/LogListModel.h"

#include <QHash>
#include <QRectF>
#include <QStyledItemDelegate>

class QAbstractItemView;

// Draws the rows of the Shot Log list: a day row is the top of its day's card, with the day's title
// as kicker; an entry row is one shot in that card (thumbnail, time and size line, tags, and the
// "Send To…" button or "No longer kept"); the last entry of a day closes the card, and the next
// card starts 14 points below. Heights are worked out once per row content and width.
class ShotRow : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit ShotRow(QAbstractItemView* view);

    // The places of one row's parts, in the view's coordinates.
    struct Layout {
        QRectF card;      // the part of the day's card this row covers
        QRectF thumbnail; // 84 × 56
        QRectF time;
        QRectF caption;
        QList<QRectF> tags;
        QRectF right; // the right column: the "Send To…" button, or "No longer kept"
        QRectF kicker;
    };
    // Where the parts of the row at `index` go inside `rect`.
    Layout layout(const QRect& rect, const QModelIndex& index) const;

    // The size of one tag at most `width` wide (the text column's width): a tag whose text is
    // longer ends at a word with an ellipsis.
    static QSizeF tagSize(const LogListModel::Tag& tag, qreal width);
    // The text a tag shows at most `width` wide: all of it, else its words that fit and "…" (the
    // first word cut when even it does not fit).
    static QString tagText(const LogListModel::Tag& tag, qreal width);
    // The text column's width in a row `rowWidth` wide.
    static qreal textWidth(qreal rowWidth);

    static constexpr qreal padH = 16, padV = 10, spacing = 12, minSpacer = 8;
    static constexpr qreal thumbW = 84, thumbH = 56, rightW = 116, buttonH = 28;
    static constexpr qreal cardGap = 14, tagSpace = 6, tagLineSpacing = 4;
    // "Send To…"
    static QString sendTo();

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;

    // The row whose "Send To…" button is held down (-1: none), drawn pressed.
    void setPressedRow(int row) { m_pressedRow = row; }

private:
    bool isDay(const QModelIndex& index) const;
    // The row's height at a width: measured from its tags, or estimated with one line of them.
    int height(const QModelIndex& index, int width, bool measure) const;
    quint64 heightKey(const QModelIndex& index) const;
    void checkWidth() const;
    // Keeps the real height of a drawn row; a row drawn at another height is laid out again.
    void measured(const QModelIndex& index, const QRect& drawn) const;

    QAbstractItemView* m_view;
    mutable QHash<quint64, int> m_heights; // by row content, at m_heightsWidth
    mutable int m_heightsWidth = -1;
    int m_pressedRow = -1;
    bool m_relayoutPosted = false;
};
