#include "deck/ScrollFade.h"

#include "deck/DeckScrollBar.h"
#include "deck/Symbols.h"

#include <QAbstractScrollArea>
#include <QEvent>
#include <QFontMetricsF>
#include <QLinearGradient>
#include <QPainter>
#include <QScrollBar>

// One of the two fades: a gradient into the surface colour, and at the bottom the hint.
class FadeOverlay final : public QWidget {
public:
    FadeOverlay(ScrollFade* fade, bool bottom, QWidget* parent)
        : QWidget(parent), m_fade(fade), m_bottom(bottom) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setFocusPolicy(Qt::NoFocus);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        const qreal opacity = m_bottom ? m_fade->m_bottom : m_fade->m_top;
        if (opacity <= 0) return;
        QPainter painter(this);
        painter.setOpacity(opacity);
        const QColor surface = Deck::color(m_fade->m_color, this);
        QLinearGradient gradient(0, 0, 0, height());
        for (const auto& [location, alpha] : ScrollFade::ramp()) {
            QColor c = surface;
            c.setAlphaF(float(alpha));
            // The top fade is the ramp mirrored: full colour at the edge.
            gradient.setColorAt(m_bottom ? location : 1 - location, c);
        }
        painter.fillRect(rect(), gradient);
        if (!m_bottom) return;
        // "More below" and a chevron in the kit's type, 9 points above the bottom edge, centred.
        const QFont font = Deck::systemFont(10, QFont::Normal);
        const QString hint = QStringLiteral("More below");
        const QFontMetricsF metrics(font);
        const int chevron = 10;
        const qreal width = metrics.horizontalAdvance(hint) + 5 + chevron;
        const qreal x = (this->width() - width) / 2;
        const qreal rowHeight = qMax<qreal>(metrics.height(), chevron);
        const qreal top = height() - 9 - rowHeight;
        const QColor muted = Deck::color(Deck::Token::muted, this);
        painter.setFont(font);
        painter.setPen(muted);
        painter.drawText(QRectF(x, top, metrics.horizontalAdvance(hint) + 1, rowHeight),
                         Qt::AlignLeft | Qt::AlignVCenter, hint);
        painter.drawPixmap(
            QPointF(x + metrics.horizontalAdvance(hint) + 5, top + (rowHeight - chevron) / 2),
            Symbols::pixmap(QStringLiteral("chevron.down"), chevron, muted, devicePixelRatioF()));
    }

private:
    ScrollFade* m_fade;
    bool m_bottom;
};

ScrollEdges ScrollEdges::of(qreal visibleTop, qreal visibleHeight, qreal contentHeight) {
    return {visibleTop > 1, visibleTop + visibleHeight < contentHeight - 1};
}

const QList<QPair<qreal, qreal>>& ScrollFade::ramp() {
    static const QList<QPair<qreal, qreal>> stops{{0, 0}, {0.45, 0.6}, {0.86, 1}, {1, 1}};
    return stops;
}

ScrollFade* ScrollFade::apply(QAbstractScrollArea* area, Deck::Token color) {
    return new ScrollFade(area, color);
}

ScrollFade::ScrollFade(QAbstractScrollArea* area, Deck::Token color)
    : QObject(area), m_area(area), m_color(color) {
    // The kit's thin bar, there while there is something to scroll.
    DeckScrollBar::dress(area);
    m_area->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_topOverlay = new FadeOverlay(this, false, area);
    m_bottomOverlay = new FadeOverlay(this, true, area);
    for (QVariantAnimation* a : {&m_topAnimation, &m_bottomAnimation}) {
        a->setDuration(animationMs);
        a->setEasingCurve(QEasingCurve::OutCubic);
    }
    connect(&m_topAnimation, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        m_top = v.toReal();
        m_topOverlay->update();
    });
    connect(&m_bottomAnimation, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        m_bottom = v.toReal();
        m_bottomOverlay->update();
    });
    QScrollBar* bar = area->verticalScrollBar();
    connect(bar, &QScrollBar::valueChanged, this, &ScrollFade::refresh);
    connect(bar, &QScrollBar::rangeChanged, this, &ScrollFade::refresh);
    area->installEventFilter(this);
    area->viewport()->installEventFilter(this);
    place();
    refresh();
}

bool ScrollFade::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_area->viewport() && event->type() == QEvent::Paint) m_painted = true;
    if (event->type() == QEvent::Resize || event->type() == QEvent::Show ||
        event->type() == QEvent::LayoutRequest) {
        place();
        refresh();
    }
    return false;
}

void ScrollFade::place() {
    const QRect view = m_area->viewport()->geometry();
    m_topOverlay->setGeometry(view.left(), view.top(), view.width(), qCeil(topHeight));
    m_bottomOverlay->setGeometry(view.left(), view.bottom() + 1 - int(bottomHeight), view.width(),
                                 int(bottomHeight));
    m_topOverlay->raise();
    m_bottomOverlay->raise();
}

void ScrollFade::setBlankEnd(qreal points) {
    if (qFuzzyCompare(1 + m_blankEnd, 1 + points)) return;
    m_blankEnd = qMax<qreal>(0, points);
    refresh();
}

void ScrollFade::restart() {
    m_painted = false;
    refresh();
}

void ScrollFade::refresh() {
    const QScrollBar* bar = m_area->verticalScrollBar();
    const qreal visible = m_area->viewport()->height();
    const qreal content = bar->maximum() - bar->minimum() + visible;
    ScrollEdges now = ScrollEdges::of(bar->value() - bar->minimum(), visible, content);
    // Only the blank end hidden below: nothing is.
    now.below = ScrollEdges::of(bar->value() - bar->minimum(), visible, content - m_blankEnd).below;
    const bool settling = !m_area->isVisible() || !m_painted;
    const bool topRuns = m_topAnimation.state() == QAbstractAnimation::Running;
    const bool bottomRuns = m_bottomAnimation.state() == QAbstractAnimation::Running;
    // Nothing to do while the state holds and each fade shows it or is on its way there; a fade
    // on its way while the view settles takes its state at once below.
    if (now == m_edges && !(settling && (topRuns || bottomRuns)) && (topRuns || m_top == (now.above ? 1 : 0)) &&
        (bottomRuns || m_bottom == (now.below ? 1 : 0)))
        return;
    m_edges = now;
    const auto run = [this, settling](QVariantAnimation& a, qreal from, qreal to, qreal& value,
                                      QWidget* overlay) {
        // Until the view is drawn its geometry is still settling: the fades take their state at
        // once, so a page never opens with a hint fading out.
        if (settling) {
            a.stop();
            if (value == to) return;
            value = to;
            overlay->update();
            return;
        }
        if (from == to) return;
        a.stop();
        a.setStartValue(from);
        a.setEndValue(to);
        a.start();
    };
    run(m_topAnimation, m_top, m_edges.above ? 1 : 0, m_top, m_topOverlay);
    run(m_bottomAnimation, m_bottom, m_edges.below ? 1 : 0, m_bottom, m_bottomOverlay);
}
