#pragma once

#include "deck/Deck.h"

#include <QObject>
#include <QPointer>
#include <QVariantAnimation>

class QAbstractScrollArea;
class QWidget;

// Whether content lies above and below the visible part of a scroll view.
struct ScrollEdges {
    bool above = false;
    bool below = false;
    bool operator==(const ScrollEdges&) const = default;

    // From the visible part's top and height and the content's height: more than 1 point hidden
    // above, or below.
    static ScrollEdges of(qreal visibleTop, qreal visibleHeight, qreal contentHeight);
};

// Fades a scroll view's content into the surface colour behind it at the top and the bottom edge
// while more content lies beyond that edge, with a "More below" hint at the bottom. The fades take
// no clicks and are hidden from screen readers; each shows and hides over 0.15 s. The view's
// vertical scroll bar is the kit's, shown while there is something to scroll.
class ScrollFade : public QObject {
    Q_OBJECT
public:
    // The stops of the fade from the content side to the edge: (location, opacity).
    static const QList<QPair<qreal, qreal>>& ramp();

    // Applies the fade to a scroll view (it lives as long as the view).
    static ScrollFade* apply(QAbstractScrollArea* area, Deck::Token color);

    ScrollEdges edges() const { return m_edges; }
    // The blank points at the end of the content (a page's bottom margin): while no more than these
    // lie below the view, nothing does, and neither the bottom fade nor "More below" shows.
    void setBlankEnd(qreal points);
    // The view now shows other content (another page, a step, its top again): until it is drawn
    // anew the fades take their state at once, so the hint of what was shown before never fades
    // out over content with nothing below.
    void restart();
    // The opacities shown now (animating towards 1 or 0).
    qreal topOpacity() const { return m_top; }
    qreal bottomOpacity() const { return m_bottom; }

    static constexpr qreal topHeight = 50.4;
    static constexpr qreal bottomHeight = 84;
    static constexpr int animationMs = 150;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    ScrollFade(QAbstractScrollArea* area, Deck::Token color);
    void refresh();
    void place();
    friend class FadeOverlay;

    QAbstractScrollArea* m_area;
    Deck::Token m_color;
    ScrollEdges m_edges;
    qreal m_top = 0;
    qreal m_bottom = 0;
    bool m_painted = false; // the view has been drawn once
    qreal m_blankEnd = 0;
    QWidget* m_topOverlay = nullptr;
    QWidget* m_bottomOverlay = nullptr;
    QVariantAnimation m_topAnimation;
    QVariantAnimation m_bottomAnimation;
};
