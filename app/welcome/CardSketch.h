#pragma once

#include "records/SettingsRecords.h"

#include "deck/DeckAccessible.h"

#include <QSet>
#include <QWidget>

class QPainter;

// One destination chip as the card draws it: the destination's symbol and label in a capsule,
// filled with the accent when on. Screen readers hear the label and "On" or "Off".
class SketchChip : public QWidget, public DeckAccessibleControl {
    Q_OBJECT
public:
    SketchChip(DestinationKind kind, bool on, QWidget* parent = nullptr);
    DestinationKind kind() const { return m_kind; }
    bool on() const { return m_on; }

    // The chip's size, and the chip painted into `rect` in the look of `widget`'s window.
    static QSizeF measure(DestinationKind kind, bool on);
    static void paint(QPainter& painter, const QRectF& rect, DestinationKind kind, bool on,
                      const QWidget* widget);

    QSize sizeHint() const override;
    QAccessible::Role accessibleRole() const override { return QAccessible::StaticText; }
    QString accessibleValue() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    DestinationKind m_kind;
    bool m_on;
};

// A still drawing of the shot card for the tour: a picture, one chip per destination (those in
// `on` filled), the countdown bar, Send Now and Open, then Copy Text and Mark Up. One element for
// screen readers, with a sentence that says what it shows.
class CardSketch : public QWidget, public DeckAccessibleControl {
    Q_OBJECT
public:
    explicit CardSketch(QSet<DestinationKind> on, QWidget* parent = nullptr);
    QSet<DestinationKind> on() const { return m_on; }
    void setOn(const QSet<DestinationKind>& on);

    // The card's rectangle inside the widget (the rest leaves room for its shadow).
    QRectF cardRect() const;
    // Where each chip is drawn, in DestinationKind order.
    QList<QRectF> chipRects() const;

    QSize sizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QAccessible::Role accessibleRole() const override { return QAccessible::Graphic; }

    static constexpr qreal shadowMargin = 12;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    qreal chipsHeight(qreal width) const;
    QSet<DestinationKind> m_on;
};
