#include "card/CardView.h"

#include "card/CardChip.h"
#include "card/CardFooterView.h"
#include "card/CardThumbnail.h"
#include "card/KeyCatcher.h"
#include "deck/Deck.h"
#include "deck/DeckLabel.h"
#include "deck/Symbols.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHoverEvent>
#include <QPainter>
#include <QVBoxLayout>
#include <QtMath>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

// The spring that shows and hides the card: response 0.26 s, damping fraction 0.84, unit mass.
constexpr double response = 0.26;
constexpr double damping = 0.84;
constexpr double stiffness = (2 * std::numbers::pi / response) * (2 * std::numbers::pi / response);
constexpr double friction = 2 * damping * (2 * std::numbers::pi / response);
constexpr qint64 frameMs = 16;

// The card's shadow: black at 0.28, blurred over about 18 points, 6 points down.
constexpr qreal shadowAlpha = 0.28;
constexpr int shadowBlur = 8; // the radius of each of the three box blurs, in points
constexpr qreal shadowDrop = 6;
constexpr int shadowPad = 3 * shadowBlur;

// One pass of a box blur over the alpha bytes, along rows (or along columns).
void boxBlur(QImage& image, int radius, bool rows) {
    const int w = image.width(), h = image.height();
    const int lines = rows ? h : w, length = rows ? w : h;
    std::vector<uchar> line(length);
    const int window = 2 * radius + 1;
    for (int l = 0; l < lines; ++l) {
        auto at = [&](int i) -> uchar& { return rows ? image.scanLine(l)[i] : image.scanLine(i)[l]; };
        for (int i = 0; i < length; ++i)
            line[i] = at(i);
        int sum = 0;
        for (int i = -radius; i <= radius; ++i)
            sum += (i >= 0 && i < length) ? line[i] : 0;
        for (int i = 0; i < length; ++i) {
            at(i) = uchar(sum / window);
            const int out = i - radius, in = i + radius + 1;
            if (out >= 0) sum -= line[out];
            if (in < length) sum += line[in];
        }
    }
}

// The card's shadow as a picture `shadowPad` points larger than the card on every side.
QImage shadowPicture(const QSizeF& card, qreal ratio) {
    const QSizeF whole = card + QSizeF(2 * shadowPad, 2 * shadowPad);
    QImage alpha((whole * ratio).toSize(), QImage::Format_Alpha8);
    alpha.fill(0);
    {
        QPainter painter(&alpha);
        painter.scale(ratio, ratio);
        Deck::fillRounded(painter, QRectF(QPointF(shadowPad, shadowPad), card), CardView::cornerRadius,
                          QColor(0, 0, 0, qRound(shadowAlpha * 255)));
    }
    const int radius = std::max(1, qRound(shadowBlur * ratio));
    for (int pass = 0; pass < 3; ++pass) {
        boxBlur(alpha, radius, true);
        boxBlur(alpha, radius, false);
    }
    QImage shadow(alpha.size(), QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < alpha.height(); ++y) {
        const uchar* from = alpha.constScanLine(y);
        auto* to = reinterpret_cast<QRgb*>(shadow.scanLine(y));
        for (int x = 0; x < alpha.width(); ++x)
            to[x] = qRgba(0, 0, 0, from[x]);
    }
    shadow.setDevicePixelRatio(ratio);
    return shadow;
}

// "Pinned" with its pin, in the caption row while the card is held open.
class PinnedMark final : public QWidget {
public:
    explicit PinnedMark(QWidget* parent) : QWidget(parent) {
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        setAccessibleName(text());
    }
    static QString text() { return QStringLiteral("Pinned"); }
    QSize sizeHint() const override {
        const QFontMetricsF metrics(Deck::caption());
        return QSize(qCeil(symbol + gap + metrics.horizontalAdvance(text())), qCeil(metrics.height()));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::TextAntialiasing);
        const QColor muted = Deck::color(Deck::Token::muted, this);
        painter.drawPixmap(QPointF(0, (height() - symbol) / 2.0),
                           Symbols::pixmap(QStringLiteral("pin.fill"), symbol, muted, devicePixelRatioF()));
        painter.setFont(Deck::caption());
        painter.setPen(muted);
        painter.drawText(QRectF(symbol + gap, 0, width() - symbol - gap, height()),
                         Qt::AlignLeft | Qt::AlignVCenter, text());
    }

private:
    static constexpr int symbol = 11;
    static constexpr qreal gap = 4;
};

} // namespace

CardView::CardView(CardModel& model, QWidget* parent, Clock& clock, Scheduler& scheduler)
    : QWidget(parent), m_model(model), m_clock(clock), m_scheduler(scheduler) {
    Deck::initialize();
    setAccessibleName(QStringLiteral("Shot card"));
    setAttribute(Qt::WA_Hover);
    setMouseTracking(true);

    // Behind the card, its key view takes Return, Escape and the digits.
    m_keys = new KeyCatcher(this);
    m_keys->onReturn = [this] {
        if (m_model.onSend) m_model.onSend();
    };
    m_keys->onEscape = [this] {
        if (m_model.onClose) m_model.onClose();
    };
    m_keys->onDigit = [this](int number) { m_model.digit(number); };

    m_card = new QWidget(this);
    m_card->installEventFilter(this);
    auto* stack = new QVBoxLayout(m_card);
    stack->setContentsMargins(12, 12, 12, 12);
    stack->setSpacing(10);

    m_thumbnail = new CardThumbnail(m_model, m_card);
    stack->addWidget(m_thumbnail);

    auto* captionRow = new QHBoxLayout;
    captionRow->setContentsMargins(0, 0, 0, 0);
    captionRow->setSpacing(8);
    m_caption = new DeckLabel(QString(), Deck::caption(), Deck::Token::muted, DeckLabel::Lines::one, m_card);
    m_pinned = new PinnedMark(m_card);
    captionRow->addWidget(m_caption, 1);
    captionRow->addWidget(m_pinned);
    stack->addLayout(captionRow);

    auto* chips = new QGridLayout;
    chips->setContentsMargins(0, 0, 0, 0);
    chips->setHorizontalSpacing(6);
    chips->setVerticalSpacing(6);
    int place = 0;
    for (const DestinationKind kind : allCases<DestinationKind>()) {
        auto* chip = new CardChip(kind, m_model, m_card);
        m_chips[kind] = chip;
        chips->addWidget(chip, place / 3, place % 3);
        ++place;
    }
    for (int column = 0; column < 3; ++column) {
        chips->setColumnStretch(column, 1);
        chips->setColumnMinimumWidth(column, 10);
    }
    stack->addLayout(chips);

    m_footer = new CardFooterView(m_model, m_scheduler, m_card);
    stack->addWidget(m_footer);

    connect(&m_model, &CardModel::changed, this, &CardView::refresh);
    connect(&Deck::LookNotifier::shared(), &Deck::LookNotifier::changed, this, [this] { update(); });

    // Shown or hidden as the model is now, without the spring.
    m_target = m_model.visible;
    m_shown = m_target ? 1 : 0;
    m_card->setVisible(m_target);
    m_keys->setVisible(m_target);
    resize(sizeHint());
    refresh();
}

CardView::~CardView() {
    stopSpring();
    if (m_holdEnd) m_scheduler.cancel(m_holdEnd);
}

QMargins CardView::shadowMarginsWhenComposited() {
    // The blur reaches about 18 points; the shadow falls 6 points down.
    return QMargins(18, 12, 18, 24);
}

QMargins CardView::shadowMargins() const {
    return m_composited ? shadowMarginsWhenComposited() : QMargins();
}

void CardView::setComposited(bool composited) {
    if (composited == m_composited) return;
    m_composited = composited;
    updateGeometry();
    placeCard();
    update();
}

QSize CardView::sizeHint() const {
    return QSize(areaWidth, areaHeight).grownBy(shadowMargins());
}

QRect CardView::area() const {
    const QMargins margins = shadowMargins();
    const QRect inside = rect().marginsRemoved(margins);
    // The area keeps its size; a larger view centres it across and keeps it against the card's side.
    const int x = inside.left() + std::max(0, (inside.width() - areaWidth) / 2);
    const int y = m_model.topAligned ? inside.top() : inside.bottom() + 1 - areaHeight;
    return QRect(x, y, std::min(areaWidth, inside.width()), std::min(areaHeight, inside.height()));
}

QRectF CardView::cardRect() const {
    return m_card->geometry();
}

QPainterPath CardView::outline(const QRectF& card) {
    return Deck::rounded(card, cornerRadius);
}

QPointF CardView::anchor() const {
    const QRect a = area();
    // The trailing corner on the card's side, for the left corners of the screen too.
    return m_model.topAligned ? QPointF(a.right() + 1, a.top()) : QPointF(a.right() + 1, a.bottom() + 1);
}

qreal CardView::opacity() const {
    if (!m_composited) return animating() || m_shown > 0 ? 1.0 : 0.0;
    return std::clamp(m_shown, 0.0, 1.0);
}

qreal CardView::scale() const {
    return hiddenScale + (1 - hiddenScale) * m_shown;
}

QPainterPath CardView::outline() const {
    const QPainterPath path = outline(cardRect());
    if (!animating() && m_shown == 1) return path;
    const QPointF a = anchor();
    QTransform transform;
    transform.translate(a.x(), a.y());
    transform.scale(scale(), scale());
    transform.translate(-a.x(), -a.y());
    return transform.map(path);
}

QRegion CardView::shape() const {
    QRegion region(outline().toFillPolygon().toPolygon());
    if (region.isEmpty()) region = QRegion(cardRect().toAlignedRect());
    if (region.isEmpty()) region = QRegion(0, 0, 1, 1);
    return region;
}

void CardView::setEditorName(const QString& name) {
    m_footer->setEditorName(name);
}

void CardView::refresh() {
    m_thumbnail->refresh();
    m_caption->setText(m_model.shot ? m_model.shot->caption() : QString());
    m_pinned->setVisible(m_model.pinned);
    for (auto& [kind, chip] : m_chips)
        chip->refresh();
    m_footer->refresh();
    placeCard();
    follow(m_model.visible);
}

void CardView::placeCard() {
    const QRect a = area();
    QLayout* layout = m_card->layout();
    layout->activate();
    int height = layout->hasHeightForWidth() ? layout->totalHeightForWidth(a.width())
                                             : layout->totalSizeHint().height();
    height = std::min(std::max(height, layout->totalMinimumSize().height()), a.height());
    const QRect card(a.left(), m_model.topAligned ? a.top() : a.bottom() + 1 - height, a.width(), height);
    const bool moved = card != m_card->geometry();
    m_card->setGeometry(card);
    m_keys->setGeometry(card);
    m_keys->lower();
    if (moved) {
        update();
        Q_EMIT outlineChanged();
    }
}

bool CardView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_card && event->type() == QEvent::LayoutRequest) placeCard();
    return QWidget::eventFilter(watched, event);
}

void CardView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeCard();
}

void CardView::setHovering(bool hovering) {
    if (m_holdEnd) m_scheduler.cancel(m_holdEnd);
    m_holdEnd = 0;
    if (hovering && m_pointerAbsolute && !m_crossingsTrusted)
        m_holdEnd = m_scheduler.after(absoluteHoldMs, [this] {
            m_holdEnd = 0;
            setHovering(false);
        });
    if (m_model.hovering == hovering) return;
    m_model.change([hovering](CardModel& m) { m.hovering = hovering; });
}

bool CardView::over(const QPointF& point) const {
    return outline().contains(point);
}

void CardView::enterEvent(QEnterEvent* event) {
    QWidget::enterEvent(event);
    crossed(event->position());
}

void CardView::crossed(const QPointF& at) {
    // Where crossings are not to be trusted, a crossing before the pointer has moved over the card
    // since it came up tells nothing: through XWayland the card comes up where the pointer was last
    // over an X window, maybe long ago. A crossing outside the outline always says it is not over it.
    const bool on = over(at);
    if (m_crossingsTrusted || m_pointerMoved || !on) setHovering(on);
}

bool CardView::pointerMovedTo(const QPointF& global) {
    // A report of the pointer at the place of the screen where it was last seen is no move:
    // XWayland makes one, in some runs and not in others, when a window comes up under a resting
    // pointer (also when the card comes back in a new window). Places are whole pixels: the place
    // the display gives has no fractions, a report may have some.
    const auto pixel = [](const QPointF& p) { return QPoint(qFloor(p.x()), qFloor(p.y())); };
    const bool moved = !m_pointerSeen || pixel(*m_pointerSeen) != pixel(global);
    m_pointerSeen = global;
    return moved;
}

void CardView::setCrossingsTrusted(bool trusted) {
    m_crossingsTrusted = trusted;
}

void CardView::setPointerAbsolute(bool absolute) {
    m_pointerAbsolute = absolute;
}

void CardView::forgetPointer(std::optional<QPointF> at) {
    m_pointerMoved = false;
    if (at) m_pointerSeen = *at;
    setHovering(false);
}

bool CardView::event(QEvent* event) {
    // The pointer's moves come here from every part of the card: only the card's outline holds it,
    // not the clear margin around it where its shadow falls.
    if (event->type() == QEvent::HoverMove) {
        const auto* hover = static_cast<QHoverEvent*>(event);
        const QPointF at = hover->position();
        const bool moved = pointerMovedTo(hover->globalPosition());
        if (moved) m_pointerMoved = true;
        // Where crossings are not trusted, only the pointer's moves over the card since it came up
        // hold it (an absolute pointer's for a while after the last): one that rests where the card
        // came up lets it count down.
        if (m_crossingsTrusted || moved || !over(at)) setHovering(over(at));
    } else if (event->type() == QEvent::HoverEnter) {
        crossed(static_cast<QHoverEvent*>(event)->position());
    }
    return QWidget::event(event);
}

void CardView::leaveEvent(QEvent* event) {
    QWidget::leaveEvent(event);
    setHovering(false);
}

void CardView::follow(bool visible) {
    if (visible == m_target) return;
    // Coming up, the card has not seen the pointer move over it yet.
    if (visible) m_pointerMoved = false;
    m_target = visible;
    // The spring moves a picture of the card; the live card comes back when it has settled.
    takePicture();
    m_card->setVisible(false);
    m_keys->setVisible(visible);
    if (!m_spring) {
        m_lastStepMs = m_clock.sinceBootMs();
        m_spring = m_scheduler.every(frameMs, [this] { step(); });
    }
    update();
    Q_EMIT outlineChanged();
}

void CardView::step() {
    const qint64 now = m_clock.sinceBootMs();
    const qint64 elapsed = std::clamp<qint64>(now - m_lastStepMs, 0, 1000);
    m_lastStepMs = now;
    const double goal = m_target ? 1.0 : 0.0;
    // Small steps keep the integration steady whatever the frame rate.
    for (qint64 ms = 0; ms < elapsed; ++ms) {
        const double force = -stiffness * (m_shown - goal) - friction * m_velocity;
        m_velocity += force * 0.001;
        m_shown += m_velocity * 0.001;
    }
    if (std::abs(m_shown - goal) < 0.001 && std::abs(m_velocity) < 0.01) {
        m_shown = goal;
        m_velocity = 0;
        stopSpring();
        m_picture = QPixmap();
        m_card->setVisible(m_target);
        placeCard();
    }
    update();
    Q_EMIT outlineChanged();
}

void CardView::release() {
    if (animating()) return;
    m_picture = QPixmap();
    m_shadow = QImage();
}

void CardView::stopSpring() {
    if (m_spring) m_scheduler.cancel(m_spring);
    m_spring = 0;
}

void CardView::takePicture() {
    placeCard();
    const qreal ratio = devicePixelRatioF();
    QPixmap picture((QSizeF(size()) * ratio).toSize());
    picture.setDevicePixelRatio(ratio);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    paintFrame(painter, cardRect());
    painter.end();
    m_card->render(&picture, m_card->pos(), QRegion(), QWidget::DrawChildren);
    m_picture = picture;
}

void CardView::paintFrame(QPainter& painter, const QRectF& card) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    if (m_composited) {
        const qreal ratio = painter.device()->devicePixelRatioF();
        if (m_shadowFor != card.size().toSize() || m_shadowRatio != ratio || m_shadow.isNull()) {
            m_shadow = shadowPicture(card.size(), ratio);
            m_shadowFor = card.size().toSize();
            m_shadowRatio = ratio;
        }
        painter.drawImage(card.topLeft() + QPointF(-shadowPad, -shadowPad + shadowDrop), m_shadow);
    }
    Deck::fillRounded(painter, card, cornerRadius, Deck::color(Deck::Token::card, this));
    Deck::strokeInside(painter, card, cornerRadius, Deck::color(Deck::Token::cardBorder, this));
    painter.restore();
}

void CardView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    if (animating() && !m_picture.isNull()) {
        const QPointF a = anchor();
        painter.setOpacity(opacity());
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.translate(a);
        painter.scale(scale(), scale());
        painter.translate(-a);
        painter.drawPixmap(QPointF(0, 0), m_picture);
        return;
    }
    if (m_target) paintFrame(painter, cardRect());
}
