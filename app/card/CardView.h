#pragma once

#include "card/CardModel.h"
#include "platform/Clock.h"

#include <QImage>
#include <QMargins>
#include <QPainterPath>
#include <QPixmap>
#include <QRegion>
#include <QWidget>

#include <map>
#include <optional>

class CardChip;
class CardFooterView;
class CardThumbnail;
class DeckLabel;
class KeyCatcher;

// The content of the floating card: the picture, its caption, one chip per destination and the
// footer, all drawn from the card's model. It keeps no state of its own: it redraws on the model's
// change signal, and what the user does changes model fields (hover, pin, ticks) or calls the
// model's operations and callbacks.
//
// The card sits in an area of 360 × 434 points, against its bottom edge (or its top edge when the
// model says topAligned), as high as its content. With a compositor the view draws the card's
// shadow in a margin around that area (shadowMargins()), and the window should be translucent;
// without one, the window takes the card's outline as its shape (shape(), outlineChanged()).
// Showing and hiding the card (the model's `visible`) fades and scales it with a spring, stepped on
// the injected clock and scheduler and drawn from a picture of the card taken as it starts.
class CardView : public QWidget {
    Q_OBJECT
public:
    explicit CardView(CardModel& model, QWidget* parent = nullptr, Clock& clock = Clock::system(),
                      Scheduler& scheduler = Scheduler::main());
    ~CardView() override;

    CardModel& model() const { return m_model; }

    static constexpr int areaWidth = 360;
    static constexpr int areaHeight = 434;
    static constexpr qreal cornerRadius = 14;
    static constexpr qreal hiddenScale = 0.96;

    // Whether the window is composited: translucent corners, the card's shadow and its fade. Without
    // a compositor the card is drawn opaque with no shadow margins, and only scales.
    void setComposited(bool composited);
    bool composited() const { return m_composited; }
    // The room kept around the card's area for its shadow (none without a compositor).
    QMargins shadowMargins() const;
    static QMargins shadowMarginsWhenComposited();

    // The 360 × 434 area within the view, and where the card rests in it now (as high as its
    // content, against the area's top or bottom edge).
    QRect area() const;
    QRectF cardRect() const;
    // The card's rounded outline around a card rectangle.
    static QPainterPath outline(const QRectF& card);
    // The outline as drawn now, scaled while the card appears or disappears.
    QPainterPath outline() const;
    // The window shape for a window without a compositor: the outline as drawn now. Never empty
    // (an empty shape would show the whole window).
    QRegion shape() const;

    // How far the card is shown: 0 hidden, 1 fully shown (the spring may overshoot a little).
    qreal shown() const { return m_shown; }
    bool animating() const { return m_spring != 0; }
    // The opacity and scale the card is drawn with now.
    qreal opacity() const;
    qreal scale() const;

    // Drops the pictures kept for drawing (the spring's picture and the shadow); they are made
    // again when next needed.
    void release();

    // The picture editor that Mark Up opens, named in its help.
    void setEditorName(const QString& name);

    // The parts, for tests and the gallery.
    CardThumbnail* thumbnail() const { return m_thumbnail; }
    CardChip* chip(DestinationKind kind) const { return m_chips.at(kind); }
    CardFooterView* footer() const { return m_footer; }
    KeyCatcher* keyCatcher() const { return m_keys; }
    QWidget* card() const { return m_card; }
    DeckLabel* caption() const { return m_caption; }
    QWidget* pinnedMark() const { return m_pinned; }

    // Whether the pointer's crossings into the view say where the pointer is (on X). Through
    // XWayland they may come from where the pointer last was over an X window: then only the
    // pointer's moves over the card hold it, once it has come up. Trusted at first.
    void setCrossingsTrusted(bool trusted);
    // The card came up in a new window where crossings are not trusted: the pointer has not moved
    // over it yet, and does not hold it. `at` is where the display last saw the pointer on the
    // screen: a report of the pointer at that place is no move.
    void forgetPointer(std::optional<QPointF> at = std::nullopt);
    // Where crossings are not trusted, whether the pointer moving now is an absolute one (a remote
    // desktop's, a virtual machine's tablet): XWayland sends no leave when such a pointer goes from the
    // card to a window of the desktop, so it holds the card only for a while after it last moved there.
    void setPointerAbsolute(bool absolute);
    // How long an absolute pointer holds the card after its last move over it.
    static constexpr qint64 absoluteHoldMs = 3000;

    QSize sizeHint() const override;
    // Whether a point of the view lies on the card as it is drawn now (not in its clear margins).
    bool over(const QPointF& point) const;

Q_SIGNALS:
    // The card's outline moved or changed size (content, alignment, or a step of the spring).
    void outlineChanged();

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;
    bool event(QEvent* event) override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void refresh();
    void placeCard();
    void follow(bool visible);
    void step();
    void stopSpring();
    void takePicture();
    void paintFrame(QPainter& painter, const QRectF& card);
    QPointF anchor() const;
    void setHovering(bool hovering);
    // The pointer crossed into the view at `at`.
    void crossed(const QPointF& at);
    // Notes a report of the pointer at `global` on the screen: whether it left the place (the
    // whole pixel) where it was last seen.
    bool pointerMovedTo(const QPointF& global);

    CardModel& m_model;
    Clock& m_clock;
    Scheduler& m_scheduler;
    bool m_composited = true;

    QWidget* m_card = nullptr;
    KeyCatcher* m_keys = nullptr;
    CardThumbnail* m_thumbnail = nullptr;
    DeckLabel* m_caption = nullptr;
    QWidget* m_pinned = nullptr;
    std::map<DestinationKind, CardChip*> m_chips;
    CardFooterView* m_footer = nullptr;
    // Whether the pointer has moved over the view since the card last came up.
    bool m_pointerMoved = false;
    // Where on the screen the pointer was last seen: its last report over the view, also over an
    // earlier window of the card, or where the display had it when the card came up.
    std::optional<QPointF> m_pointerSeen;
    bool m_crossingsTrusted = true;
    bool m_pointerAbsolute = false;
    // Ends an absolute pointer's hold.
    Scheduler::Handle m_holdEnd = 0;

    // The spring: where it is, how fast it moves, where it goes.
    bool m_target = false;
    qreal m_shown = 0;
    qreal m_velocity = 0;
    qint64 m_lastStepMs = 0;
    Scheduler::Handle m_spring = 0;
    QPixmap m_picture; // the card as it was when the spring started

    QImage m_shadow; // the blurred shadow for the card's current size and pixel ratio
    QSize m_shadowFor;
    qreal m_shadowRatio = 0;
};
