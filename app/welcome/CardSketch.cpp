/*
 * Paints a still picture of the card, with chips that wrap to the width at hand. SketchChip's
 * static measure and paint serve both the chip widget and the whole drawing, so a chip looks the
 * same in either. CardSketch::look turns the two sets into one look per destination, and that look
 * decides the chip's font, its size, the wrapping and so the widget's height. heightForWidth,
 * chipRects and paintEvent each work through the same stack of parts and have to be changed
 * together.
 */
#include "welcome/CardSketch.h"

#include "deck/Deck.h"
#include "deck/Symbols.h"
#include "deck/WordFlow.h"

#include <QPainter>

#include <cmath>
#include <optional>
#include <utility>

namespace {

// Both heightForWidth and paintEvent add up these values, so a change here moves the drawing and
// resizes the widget in step.
constexpr qreal kPadding = 12;
constexpr qreal kSpacing = 10;
constexpr qreal kPicture = 64;
constexpr qreal kBar = 3;
constexpr qreal kButton = 28;
constexpr qreal kChipGap = 6;

// Measuring and painting both take the font from here. The heavier face of a chip that is on can
// make it wider, so ticking one may move others to another line.
QFont chipFont(SketchChip::Look look) {
    return Deck::systemFont(12, look == SketchChip::Look::on ? QFont::DemiBold : QFont::Medium);
}

// A button of the drawing: a label in a rounded frame, filled or outlined.
void button(QPainter& p, const QRectF& rect, const QString& title, bool primary, const QWidget* w) {
    // The font and pen set here stay on the painter afterwards; paintEvent draws its buttons last,
    // so nothing else picks them up.
    if (primary) {
        Deck::fillRounded(p, rect, 6, Deck::color(Deck::Token::accent, w));
        p.setFont(Deck::systemFont(12, QFont::DemiBold));
        p.setPen(Deck::color(Deck::Token::onAccent, w));
    } else {
        Deck::strokeInside(p, rect, 6, Deck::color(Deck::Token::control, w));
        p.setFont(Deck::systemFont(12, QFont::Medium));
        p.setPen(Deck::color(Deck::Token::ink, w));
    }
    p.drawText(rect, Qt::AlignCenter, title);
}

qreal textWidth(const QString& text, const QFont& font) {
    // Rounded up so that a fraction of a pixel is not missing from the label's room.
    return std::ceil(QFontMetricsF(font).horizontalAdvance(text));
}

} // namespace

// ---- Chip

SketchChip::SketchChip(DestinationKind kind, bool on, QWidget* parent)
    : QWidget(parent), m_kind(kind), m_look(on ? Look::on : Look::off) {
    Deck::initialize();
    // The look is fixed at construction as on or off; the not-set-up look is reached through the
    // static functions, as CardSketch does.
    setAccessibleName(label(kind));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSizeF SketchChip::measure(DestinationKind kind, Look look) {
    const QFontMetricsF metrics(chipFont(look));
    const qreal icon = 13;
    // The parts are padding 10, icon 13, gap 5, text, padding 10, and paint uses the same offsets.
    // A label 40.2 wide counts as 41 and gives 79; a line height of 15 gives 6 + 15 + 6 = 27.
    const qreal width = 10 + icon + 5 + std::ceil(metrics.horizontalAdvance(label(kind))) + 10;
    const qreal height = 6 + std::max(icon, std::ceil(metrics.height())) + 6;
    return {width, height};
}

void SketchChip::paint(QPainter& p, const QRectF& rect, DestinationKind kind, Look look, const QWidget* w) {
    // The painter is shared with the caller, which draws several chips and then more of the card,
    // so its state is put back at the end.
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    const qreal radius = rect.height() / 2;
    const bool on = look == Look::on;
    // A destination that is not set up is drawn as the card draws its chip: dashed, its words muted.
    std::optional<std::pair<qreal, qreal>> dash;
    if (look == Look::notSetUp) dash = std::pair<qreal, qreal>(3, 3);
    Deck::fillRounded(p, rect, radius, Deck::color(on ? Deck::Token::accent : Deck::Token::card, w));
    Deck::strokeInside(p, rect, radius, Deck::color(on ? Deck::Token::accentDeep : Deck::Token::control, w),
                       dash);
    const QColor ink = Deck::color(on                       ? Deck::Token::onAccent
                                   : look == Look::notSetUp ? Deck::Token::muted
                                                            : Deck::Token::ink,
                                   w);
    const qreal icon = 13;
    const QRectF iconRect(rect.left() + 10, rect.center().y() - icon / 2, icon, icon);
    // The icon is moved to whole coordinates, and its pixmap is made for the widget's pixel ratio,
    // or for 1 without a widget.
    p.drawPixmap(iconRect.toRect(),
                 Symbols::pixmap(symbol(kind), int(icon), ink, w ? w->devicePixelRatioF() : 1.0));
    p.setPen(ink);
    p.setFont(chipFont(look));
    // The text may run to the chip's right edge, through the padding: in a chip 79 wide the icon
    // ends at 23, the text starts at 28 and has 51, which is its 41 plus 10.
    p.drawText(QRectF(iconRect.right() + 5, rect.top(), rect.right() - iconRect.right() - 5, rect.height()),
               Qt::AlignLeft | Qt::AlignVCenter, label(kind));
    p.restore();
}

QSize SketchChip::sizeHint() const {
    // measure adds whole numbers and rounded-up ones, so toSize loses nothing.
    return measure(m_kind, m_look).toSize();
}

QString SketchChip::accessibleValue() const {
    switch (m_look) {
    case Look::on:
        return QStringLiteral("On");
    case Look::notSetUp:
        return QStringLiteral("Not set up");
    case Look::off:
        break;
    }
    return QStringLiteral("Off");
}

void SketchChip::paintEvent(QPaintEvent*) {
    QPainter p(this);
    paint(p, QRectF(rect()), m_kind, m_look, this);
}

// ---- Card drawing

CardSketch::CardSketch(QSet<DestinationKind> on, QSet<DestinationKind> notSetUp, QWidget* parent)
    : QWidget(parent), m_on(std::move(on)), m_notSetUp(std::move(notSetUp)) {
    Deck::initialize();
    setAccessibleName(
        QStringLiteral("A drawing of the card: a picture, one chip per destination, a countdown, "
                       "Send Now and Open, then Copy Text and Mark Up."));
    // The height depends on the width because a narrower widget wraps the chips onto more lines.
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    describe();
}

void CardSketch::setOn(const QSet<DestinationKind>& on, const QSet<DestinationKind>& notSetUp) {
    if (on == m_on && notSetUp == m_notSetUp) return;
    m_on = on;
    m_notSetUp = notSetUp;
    describe();
    // A changed look can change a chip's width and with it the number of lines, so a repaint alone
    // could leave the widget at the wrong height.
    updateGeometry();
    update();
}

void CardSketch::describe() {
    QStringList ticked, dashed;
    // Goes through look, so a destination in both sets is named once, as ticked. With nothing on
    // and one destination dashed, the text is "Nothing ticked. Not set up: " and its label.
    for (DestinationKind kind : allCases<DestinationKind>()) {
        if (look(kind) == SketchChip::Look::on) ticked << label(kind);
        if (look(kind) == SketchChip::Look::notSetUp) dashed << label(kind);
    }
    QString description = ticked.isEmpty() ? QStringLiteral("Nothing ticked.")
                                           : QStringLiteral("Ticked: ") + ticked.join(QStringLiteral(", ")) +
                                                 QLatin1Char('.');
    if (!dashed.isEmpty())
        description += QStringLiteral(" Not set up: ") + dashed.join(QStringLiteral(", ")) + QLatin1Char('.');
    setAccessibleDescription(description);
}

SketchChip::Look CardSketch::look(DestinationKind kind) const {
    // Being on wins over not being set up when a destination is in both sets.
    if (m_on.contains(kind)) return SketchChip::Look::on;
    if (m_notSetUp.contains(kind)) return SketchChip::Look::notSetUp;
    return SketchChip::Look::off;
}

QList<QSizeF> CardSketch::chipSizes() const {
    QList<QSizeF> sizes;
    // The order of allCases is kept here and in chipRects, and paintEvent relies on it to pair
    // rectangles with destinations by index.
    for (DestinationKind kind : allCases<DestinationKind>())
        sizes << SketchChip::measure(kind, look(kind));
    return sizes;
}

qreal CardSketch::chipsHeight(qreal width) const {
    // Must equal the inner width that chipRects takes from cardRect, or the height would be
    // reckoned for a different wrapping. A width of 330 gives 330 - 24 - 24 = 282.
    const qreal inner = width - 2 * shadowMargin - 2 * kPadding;
    return WordFlow::size(WordFlow::lines(chipSizes(), inner, kChipGap), inner, kChipGap).height();
}

int CardSketch::heightForWidth(int width) const {
    // Without the chips this comes to 187, and the two shadow margins add 24, so the widget needs
    // 211 plus the height of the chip lines.
    const qreal card = kPadding + kPicture + kSpacing + chipsHeight(width) + kSpacing + kBar + kSpacing +
                       kButton + kSpacing + kButton + kPadding;
    return int(std::ceil(card + 2 * shadowMargin));
}

QSize CardSketch::sizeHint() const {
    return QSize(330, heightForWidth(330));
}

QRectF CardSketch::cardRect() const {
    // The card sits 4 higher than centred, with 8 above and 16 below, which leaves room for the
    // shadow that falls downwards. Its height is still the widget's less 24.
    return QRectF(rect()).adjusted(shadowMargin, shadowMargin - 4, -shadowMargin, -shadowMargin - 4);
}

QList<QRectF> CardSketch::chipRects() const {
    const QRectF card = cardRect();
    const qreal inner = card.width() - 2 * kPadding;
    const QList<QSizeF> sizes = chipSizes();
    const auto lines = WordFlow::lines(sizes, inner, kChipGap);
    return WordFlow::place(lines,
                           QPointF(card.left() + kPadding, card.top() + kPadding + kPicture + kSpacing),
                           kChipGap, kChipGap, int(sizes.size()));
}

void CardSketch::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF card = cardRect();

    // A soft shadow below the card: black at 0.16 spread over 12 points, 4 points down.
    for (int i = 12; i >= 1; --i) {
        QColor shade(0, 0, 0);
        shade.setAlphaF(0.16f * 0.16f * float(13 - i) / 12.0f);
        p.setPen(Qt::NoPen);
        p.setBrush(shade);
        p.drawPath(Deck::rounded(card.translated(0, 4).adjusted(-i * 0.5, -i * 0.5, i * 0.5, i * 0.5),
                                 14 + i * 0.5));
    }
    Deck::fillRounded(p, card, 14, Deck::color(Deck::Token::card, this));
    Deck::strokeInside(p, card, 14, Deck::color(Deck::Token::cardBorder, this));

    const QRectF inner = card.adjusted(kPadding, kPadding, -kPadding, -kPadding);
    // `y` is the top of the next part and moves down by the same steps that heightForWidth adds
    // up.
    qreal y = inner.top();
    // The picture: a well, the board inset 4, an orange block inset 70 by 20.
    const QRectF picture(inner.left(), y, inner.width(), kPicture);
    Deck::fillRounded(p, picture, 8, Deck::color(Deck::Token::well, this));
    Deck::fillRounded(p, picture.adjusted(4, 4, -4, -4), 6, Deck::color(Deck::Token::board, this));
    // With an inner width of 282 the block is 142 by 24.
    Deck::fillRounded(p, picture.adjusted(70, 20, -70, -20), 8, Deck::color(Deck::Token::orange, this));
    Deck::strokeInside(p, picture, 8, Deck::color(Deck::Token::hairline, this));
    y += kPicture + kSpacing;

    const QList<QRectF> chips = chipRects();
    const auto kinds = allCases<DestinationKind>();
    // Both bounds are tested, so a rectangle without a destination, or the reverse, is passed
    // over.
    for (qsizetype i = 0; i < chips.size() && i < qsizetype(kinds.size()); ++i)
        SketchChip::paint(p, chips.at(i), kinds[std::size_t(i)], look(kinds[std::size_t(i)]), this);
    y += chipsHeight(width()) + kSpacing;

    // The countdown.
    const QRectF bar(inner.left(), y, inner.width(), kBar);
    Deck::fillRounded(p, bar, kBar / 2, Deck::color(Deck::Token::hairline, this));
    // The filled part is 190 wide, about two thirds of a bar of 282, and is cut to the bar when
    // the widget is narrow.
    Deck::fillRounded(p, QRectF(bar.left(), y, std::min<qreal>(190, bar.width()), kBar), kBar / 2,
                      Deck::color(Deck::Token::accent, this));
    y += kBar + kSpacing;

    const QFont semibold = Deck::systemFont(12, QFont::DemiBold);
    const QFont medium = Deck::systemFont(12, QFont::Medium);
    // Measured in the same weights that `button` draws with, plus 12 on each side of the label.
    const qreal sendWidth = textWidth(QStringLiteral("Send Now"), semibold) + 24;
    const qreal openWidth = textWidth(QStringLiteral("Open"), medium) + 24;
    button(p, QRectF(inner.left(), y, sendWidth, kButton), QStringLiteral("Send Now"), true, this);
    button(p, QRectF(inner.left() + sendWidth + 8, y, openWidth, kButton), QStringLiteral("Open"), false,
           this);
    y += kButton + kSpacing;
    // These two have a fixed width of 84 and a gap of 8, so the second starts 92 from the left.
    button(p, QRectF(inner.left(), y, 84, kButton), QStringLiteral("Copy Text"), false, this);
    button(p, QRectF(inner.left() + 84 + 8, y, 84, kButton), QStringLiteral("Mark Up"), false, this);
}
