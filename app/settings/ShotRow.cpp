/*
 * Draws the log's rows and tells the view how high they are. Consecutive rows of a day each paint
 * a slice of one rounded card, so a row's look and height depend on its neighbours as well as its
 * content. sizeHint() gives a cheap estimate until paint() has the row measured; the real height
 * is then kept in m_heights and a new layout is asked for. layout() places the parts for both
 * painting and tooltips, and must add up the same paddings as height(), or the parts would not fit
 * the row.
 */
#include "settings/ShotRow.h"

#include "deck/Deck.h"
#include "deck/Symbols.h"
#include "deck/WordFlow.h"

#include <QAbstractItemView>
#include <QHelpEvent>
#include <QPainter>
#include <QToolTip>

#include <algorithm>

namespace {

using Role = LogListModel::Role;
using Token = Deck::Token;

// Measuring and drawing both use these sizes, so a change here moves both together.
constexpr qreal tagPadH = 7, tagPadV = 3, tagSymbol = 10, tagGap = 4;
constexpr qreal kickerTop = 14, kickerBottom = 8, cardBottom = 4;
constexpr qreal lineGap = 5; // between the time line and the tags

// Measuring and painting must share this font: the extra letter spacing belongs to it.
QFont kickerFont() {
    QFont font = Deck::kicker();
    font.setLetterSpacing(QFont::AbsoluteSpacing, 0.8);
    return font;
}

qreal lineHeight(const QFont& font) {
    return QFontMetricsF(font).height();
}

// The time line: the body text beside the caption, both centred on it.
qreal timeLineHeight() {
    return std::max(lineHeight(Deck::body()), lineHeight(Deck::caption()));
}

QList<LogListModel::Tag> tagsOf(const QModelIndex& index) {
    return index.data(Role::TagsRole).value<QList<LogListModel::Tag>>();
}

QList<QSizeF> tagSizes(const QList<LogListModel::Tag>& tags, qreal width) {
    QList<QSizeF> sizes;
    sizes.reserve(tags.size());
    for (const LogListModel::Tag& tag : tags)
        sizes << ShotRow::tagSize(tag, width);
    return sizes;
}

// The room a tag's text has in a tag `width` wide.
qreal tagTextRoom(qreal width) {
    // The paddings, symbol and gap take 7 + 10 + 4 + 7 = 28, so a tag 80 wide has 52 for its text.
    // The result is negative for a tag narrower than 28.
    return width - (tagPadH + tagSymbol + tagGap + tagPadH);
}

bool endsDay(const QModelIndex& index) {
    return index.data(Role::EndsDayRole).toBool();
}

// The first row of the list counts as starting a day even when no day title stands above it.
bool startsDay(const QModelIndex& index) {
    const QModelIndex before = index.siblingAtRow(index.row() - 1);
    return !before.isValid() ||
           before.data(Role::KindRole).value<LogListModel::RowKind>() == LogListModel::RowKind::day;
}

bool lastRow(const QModelIndex& index) {
    return index.row() + 1 >= index.model()->rowCount();
}

void drawSymbol(QPainter& p, const QString& symbol, const QRectF& box, qreal size, const QColor& tint) {
    // The pixmap is asked for at the device's pixel ratio and drawn into a square of `size`
    // logical units centred in the box, so it stays sharp on dense screens.
    const qreal ratio = p.device() ? p.device()->devicePixelRatioF() : 1.0;
    const QPixmap pixmap = Symbols::pixmap(symbol, int(size), tint, ratio);
    const QRectF at(box.center().x() - size / 2, box.center().y() - size / 2, size, size);
    p.drawPixmap(at, pixmap, QRectF(pixmap.rect()));
}

} // namespace

ShotRow::ShotRow(QAbstractItemView* view) : QStyledItemDelegate(view), m_view(view) {}

QString ShotRow::sendTo() {
    return QStringLiteral("Send To\u2026");
}

// The text as it is drawn in a tag at most `width` wide. tagSize(), paint() and helpEvent() all
// ask here, so the box, the words in it and the "was it cut" test agree.
QString ShotRow::tagText(const LogListModel::Tag& tag, qreal width) {
    const QFontMetricsF metrics(Deck::caption());
    const qreal room = tagTextRoom(width);
    if (metrics.horizontalAdvance(tag.text) <= room) return tag.text;
    // The longest run of whole words that fits with the ellipsis after it.
    const QString ellipsis = QStringLiteral("\u2026");
    // Steps back one space at a time. "Photos · Trip" first gives "Photos ·", which is skipped,
    // then "Photos…". `end` stays above 0, since a search from -1 would begin again at the end of
    // the text.
    for (qsizetype end = tag.text.lastIndexOf(QLatin1Char(' ')); end > 0;
         end = tag.text.lastIndexOf(QLatin1Char(' '), end - 1)) {
        const QString words = tag.text.left(end).trimmed();
        // A word is never a lone separator ("Photos ·").
        if (words.isEmpty() || words.endsWith(QChar(0x00B7))) continue;
        if (metrics.horizontalAdvance(words + ellipsis) <= room) return words + ellipsis;
    }
    // No whole word fits, so the text is cut inside a word; a negative room counts as 0.
    return metrics.elidedText(tag.text, Qt::ElideRight, std::max<qreal>(0, room));
}

QSizeF ShotRow::tagSize(const LogListModel::Tag& tag, qreal width) {
    const QFontMetricsF metrics(Deck::caption());
    const qreal text = metrics.horizontalAdvance(tagText(tag, width));
    const qreal height = std::max(tagSymbol, metrics.height());
    // As wide as its shown text needs, up to `width`. The height does not depend on the text,
    // which lets height() estimate with a sample tag.
    return {std::min(width, tagPadH + tagSymbol + tagGap + text + tagPadH), tagPadV + height + tagPadV};
}

bool ShotRow::isDay(const QModelIndex& index) const {
    return index.data(Role::KindRole).value<LogListModel::RowKind>() == LogListModel::RowKind::day;
}

qreal ShotRow::textWidth(qreal rowWidth) {
    // What the other columns leave of the row for the time line and tags, but at least 80 in a
    // narrow row.
    const qreal fixed = padH + thumbW + spacing + spacing + minSpacer + spacing + rightW + padH;
    return std::max<qreal>(80, rowWidth - fixed);
}

int ShotRow::height(const QModelIndex& index, int width, bool measure) const {
    if (isDay(index)) return int(std::ceil(kickerTop + lineHeight(kickerFont()) + kickerBottom));
    // Unmeasured rows count one line of tags: most rows have one, and measuring means decoding the
    // row's line. A row is measured when it is drawn.
    qreal tags =
        ShotRow::tagSize(LogListModel::Tag{QStringLiteral("Clipboard"), true, {}, {}}, textWidth(width)).height();
    if (measure) {
        const qreal column = textWidth(width);
        const QList<WordFlow::Line> lines = WordFlow::lines(tagSizes(tagsOf(index), column), column, tagSpace);
        // Without tags the negative gap cancels the lineGap added below, leaving the time line
        // alone: with a time line of 17, 17 + 5 - 5 = 17.
        tags = lines.isEmpty() ? -lineGap : WordFlow::size(lines, std::nullopt, tagLineSpacing).height();
    }
    qreal h = padV + std::max(thumbH, timeLineHeight() + lineGap + tags) + padV;
    if (!startsDay(index)) h += 1; // the hairline above
    if (endsDay(index)) h += cardBottom + (lastRow(index) ? 0 : cardGap);
    // Rounded up, so that a fraction of a pixel does not cut off the row's content.
    return int(std::ceil(h));
}

// Multiplying by 8 frees the low three bits for the row's place. A row that closes its day and is
// the last one, but does not open the day, adds 2 + 4 = 6. When a neighbour comes or goes the key
// changes, and the old height is no longer found.
quint64 ShotRow::heightKey(const QModelIndex& index) const {
    // The content's key, plus whether the row opens or closes its day and is the last row (its
    // neighbours change those).
    return index.data(Role::RowKeyRole).value<quint64>() * 8 +
           (isDay(index) ? 0
                         : (startsDay(index) ? 1 : 0) + (endsDay(index) ? 2 : 0) + (lastRow(index) ? 4 : 0));
}

// Tags wrap by width, so heights kept for another viewport width are dropped together. Must run
// before m_heights or m_heightsWidth is used.
void ShotRow::checkWidth() const {
    const int width = m_view->viewport()->width();
    if (width == m_heightsWidth) return;
    m_heights.clear();
    m_heightsWidth = width;
}

// Does not measure, so laying out a long log stays cheap; a row not painted yet gets the estimate.
QSize ShotRow::sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const {
    checkWidth();
    const auto it = m_heights.constFind(heightKey(index));
    return {m_heightsWidth, it != m_heights.constEnd() ? *it : height(index, m_heightsWidth, false)};
}

void ShotRow::measured(const QModelIndex& index, const QRect& drawn) const {
    checkWidth();
    const quint64 key = heightKey(index);
    // A height already kept ends it here, so repeated paints of a row do not keep asking for new
    // layouts.
    if (m_heights.contains(key)) return;
    const int real = height(index, m_heightsWidth, true);
    m_heights.insert(key, real);
    if (real == drawn.height()) return;
    // The row needs another height: the rows are laid out again once this paint is over.
    auto* self = const_cast<ShotRow*>(this);
    // One request at a time is enough: the view lays out all its rows on the signal and finds the
    // other new heights in m_heights. The persistent index follows the row if it moves before the
    // queued call runs, and turns invalid if it is removed.
    if (!std::exchange(self->m_relayoutPosted, true))
        QMetaObject::invokeMethod(
            self,
            [self, index = QPersistentModelIndex(index)] {
                self->m_relayoutPosted = false;
                if (index.isValid()) Q_EMIT self->sizeHintChanged(index);
            },
            Qt::QueuedConnection);
}

ShotRow::Layout ShotRow::layout(const QRect& rect, const QModelIndex& index) const {
    Layout out;
    const QRectF row(rect);
    qreal bottom = row.bottom() + 1;
    // The gap after a day's last row belongs to the row but not to its card; the last row of the
    // list has none.
    if (!isDay(index) && endsDay(index)) bottom -= lastRow(index) ? 0 : cardGap;
    out.card = QRectF(row.left(), row.top(), row.width(), bottom - row.top());
    if (isDay(index)) {
        out.kicker = QRectF(row.left() + padH, row.top() + kickerTop, row.width() - 2 * padH,
                            lineHeight(kickerFont()));
        return out;
    }
    // Leaves one pixel for the hairline in the same rows where height() adds it.
    const qreal top = row.top() + (startsDay(index) ? 0 : 1) + padV;
    out.thumbnail = QRectF(row.left() + padH, top, thumbW, thumbH);
    const qreal textLeft = out.thumbnail.right() + spacing;
    const qreal width = textWidth(row.width());
    const qreal lineH = timeLineHeight();
    const QString time = index.data(Role::TimeRole).toString();
    const qreal timeW = QFontMetricsF(Deck::body()).horizontalAdvance(time);
    out.time = QRectF(textLeft, top, timeW, lineH);
    out.caption = QRectF(out.time.right() + 8, top, std::max<qreal>(0, width - timeW - 8), lineH);
    // Same sizes, column and spacing as in height(), so the lines break at the same tags and fill
    // the height measured.
    const QList<WordFlow::Line> lines = WordFlow::lines(tagSizes(tagsOf(index), width), width, tagSpace);
    qsizetype count = 0;
    for (const WordFlow::Line& line : lines)
        count += line.items.size();
    out.tags = WordFlow::place(lines, QPointF(textLeft, top + lineH + lineGap), tagSpace, tagLineSpacing,
                               int(count));
    out.right = QRectF(row.right() + 1 - padH - rightW, top, rightW, buttonH);
    return out;
}

void ShotRow::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    QPainter& p = *painter;
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    const QWidget* w = m_view;
    const auto color = [w](Token token) { return Deck::color(token, w); };
    const Layout at = layout(option.rect, index);
    const bool day = isDay(index);
    if (!day) measured(index, option.rect);

    // This row's slice of the day's card: the rounded shape runs past the slice where the card goes
    // on, and only the slice is drawn.
    {
        const qreal r = 8;
        QRectF shape = at.card;
        // With r = 8 the shape runs 16 past an open edge, which takes the rounded corners and the
        // border there out of the clip. A middle row 60 high draws a shape 92 high and shows only
        // its straight sides.
        if (!day) shape.setTop(shape.top() - 2 * r);
        if (day || !endsDay(index)) shape.setBottom(shape.bottom() + 2 * r);
        p.save();
        p.setClipRect(at.card);
        Deck::fillRounded(p, shape, r, color(Token::card));
        Deck::strokeInside(p, shape, r, color(Token::cardBorder));
        p.restore();
    }
    if (day) {
        p.setFont(kickerFont());
        p.setPen(color(Token::accentText));
        p.drawText(at.kicker, Qt::AlignLeft | Qt::AlignVCenter,
                   index.data(Role::DayTitleRole).toString().toUpper());
        p.restore();
        return;
    }
    if (!startsDay(index))
        p.fillRect(QRectF(at.card.left() + 16, at.card.top(), at.card.width() - 32, 1),
                   color(Token::hairline));

    // Thumbnail.
    Deck::fillRounded(p, at.thumbnail, 5, color(Token::well));
    const QImage picture = index.data(Qt::DecorationRole).value<QImage>();
    if (!picture.isNull()) {
        const QRectF inside = at.thumbnail.adjusted(2, 2, -2, -2);
        // Fitted whole and centred: in a space of 40 × 40, a picture of 200 × 100 becomes 40 × 20
        // with 10 free above and below.
        QSizeF fitted = QSizeF(picture.size()).scaled(inside.size(), Qt::KeepAspectRatio);
        const QRectF target(inside.center().x() - fitted.width() / 2,
                            inside.center().y() - fitted.height() / 2, fitted.width(), fitted.height());
        p.save();
        p.setClipPath(Deck::rounded(inside, 4));
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.drawImage(target, picture);
        p.restore();
        if (index.data(Role::IsMovieRole).toBool()) {
            // A 9 symbol with 4 around it makes a disc 17 across, set 4 in from the thumbnail's
            // right and bottom edges. A movie without a picture shows its placeholder and no
            // badge.
            const qreal d = 9 + 8;
            const QRectF badge(at.thumbnail.right() - 4 - d, at.thumbnail.bottom() - 4 - d, d, d);
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(0, 0, 0, 204));
            p.drawEllipse(badge);
            drawSymbol(p, QStringLiteral("play.fill"), badge, 9, Qt::white);
        }
    } else {
        drawSymbol(p, index.data(Role::PlaceholderRole).toString(), at.thumbnail, 20, color(Token::muted));
    }
    Deck::strokeInside(p, at.thumbnail, 5, color(Token::hairline));

    // Time and size line.
    p.setFont(Deck::body());
    p.setPen(color(Token::ink));
    p.drawText(at.time, Qt::AlignLeft | Qt::AlignVCenter, index.data(Role::TimeRole).toString());
    p.setFont(Deck::caption());
    p.setPen(color(Token::muted));
    p.drawText(at.caption, Qt::AlignLeft | Qt::AlignVCenter,
               QFontMetricsF(Deck::caption())
                   .elidedText(index.data(Role::CaptionRole).toString(), Qt::ElideRight, at.caption.width()));

    // Tags.
    const QList<LogListModel::Tag> tags = tagsOf(index);
    // The column width, not the tag box's own, goes to tagText(), as when the box was sized.
    const qreal column = textWidth(option.rect.width());
    for (qsizetype i = 0; i < tags.size() && i < at.tags.size(); ++i) {
        const LogListModel::Tag& tag = tags.at(i);
        const QRectF box = at.tags.at(i);
        const qreal radius = box.height() / 2;
        Deck::fillRounded(p, box, radius, color(Token::well));
        QColor border = tag.ok ? color(Token::hairline) : color(Token::warn);
        if (!tag.ok) border.setAlphaF(0.5);
        Deck::strokeInside(p, box, radius, border);
        const QColor fore = tag.ok ? color(Token::ink) : color(Token::warn);
        const QRectF symbol(box.left() + tagPadH, box.top(), tagSymbol, box.height());
        drawSymbol(p, tag.symbol, symbol, tagSymbol, fore);
        p.setFont(Deck::caption());
        p.setPen(fore);
        p.drawText(QRectF(symbol.right() + tagGap, box.top(),
                          box.right() - tagPadH - symbol.right() - tagGap + 1, box.height()),
                   Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, tagText(tag, column));
    }

    // Right column.
    const auto right = index.data(Role::RightColumnRole).value<LogListModel::RightColumn>();
    if (right == LogListModel::RightColumn::menu) {
        // ShotList sets the pressed row while its menu is open and puts it back to -1 when the
        // menu hides.
        const bool pressed = m_pressedRow == index.row();
        Deck::fillRounded(p, at.right, 6, color(pressed ? Token::well : Token::card));
        Deck::strokeInside(p, at.right, 6, color(Token::control));
        // The focus ring lies 2 outside the button, so its radius is 6 + 2 = 8 to stay parallel to
        // the button's corners.
        if (option.state & QStyle::State_HasFocus && m_view->hasFocus())
            Deck::strokeInside(p, at.right.adjusted(-2, -2, 2, 2), 8, color(Token::accent));
        p.setFont(Deck::systemFont(12, QFont::Medium));
        p.setPen(color(Token::ink));
        p.drawText(at.right, Qt::AlignCenter | Qt::TextSingleLine, sendTo());
    } else if (right == LogListModel::RightColumn::noLongerKept) {
        p.setFont(Deck::caption());
        p.setPen(color(Token::muted));
        p.drawText(QRectF(at.right.left(), at.right.top(), rightW, lineHeight(Deck::caption())),
                   Qt::AlignHCenter | Qt::AlignTop | Qt::TextSingleLine, QStringLiteral("No longer kept"));
    }
    p.restore();
}

bool ShotRow::helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                        const QModelIndex& index) {
    if (!event || event->type() != QEvent::ToolTip || isDay(index)) return false;
    // Laid out from the same rectangle as the painting, so the pointer is tested against the boxes
    // on screen.
    const Layout at = layout(option.rect, index);
    const QList<LogListModel::Tag> tags = tagsOf(index);
    for (qsizetype i = 0; i < tags.size() && i < at.tags.size(); ++i) {
        if (!at.tags.at(i).contains(event->pos())) continue;
        // A tag cut short says all of itself, before its help.
        QStringList help;
        if (tagText(tags.at(i), textWidth(option.rect.width())) != tags.at(i).text) help << tags.at(i).text;
        // Help that repeats the full text already added is left out, so the same words do not
        // appear twice.
        if (!tags.at(i).help.isEmpty() && !help.contains(tags.at(i).help)) help << tags.at(i).help;
        if (help.isEmpty()) break;
        // The tag's box is passed along so that the tooltip goes away once the pointer leaves that
        // tag.
        QToolTip::showText(event->globalPos(), help.join(QLatin1Char('\n')), view->viewport(),
                           at.tags.at(i).toRect());
        return true;
    }
    // Reached between tags, or on a tag with nothing to add: a tooltip left from another tag is
    // taken down, and the event still counts as handled.
    QToolTip::hideText();
    event->ignore();
    return true;
}
