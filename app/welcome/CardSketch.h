#pragma once

#include "records/SettingsRecords.h"

#include "deck/DeckAccessible.h"

#include <QSet>
#include <QStringList>
#include <QWidget>

class QPainter;

// One destination chip as the card draws it: the destination's symbol and label in a capsule,
// filled with the accent when on, with a dashed outline and muted words when the destination is not
// set up (the card keeps it off). Screen readers hear the label and "On", "Off" or "Not set up".
class SketchChip : public QWidget, public DeckAccessibleControl {
    Q_OBJECT
public:
    enum class Look { off, on, notSetUp };

    SketchChip(DestinationKind kind, bool on, QWidget* parent = nullptr);
    DestinationKind kind() const { return m_kind; }
    bool on() const { return m_look == Look::on; }

    // The chip's size, and the chip painted into `rect` in the look of `widget`'s window.
    static QSizeF measure(DestinationKind kind, Look look);
    static void paint(QPainter& painter, const QRectF& rect, DestinationKind kind, Look look,
                      const QWidget* widget);

    QSize sizeHint() const override;
    QAccessible::Role accessibleRole() const override { return QAccessible::StaticText; }
    QString accessibleValue() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    DestinationKind m_kind;
    Look m_look;
};

// A still drawing of the shot card for the tour: a picture, one chip per destination (those in
// `on` filled, those in `notSetUp` dashed as the card draws them), the countdown bar, Send Now and
// Open, then Copy Text and Mark Up. One element for screen readers, with a sentence that says what
// it shows and a description that names the chips ticked and those not set up.
class CardSketch : public QWidget, public DeckAccessibleControl {
    Q_OBJECT
public:
    explicit CardSketch(QSet<DestinationKind> on, QSet<DestinationKind> notSetUp = {}, QWidget* parent = nullptr);
    QSet<DestinationKind> on() const { return m_on; }
    QSet<DestinationKind> notSetUp() const { return m_notSetUp; }
    void setOn(const QSet<DestinationKind>& on, const QSet<DestinationKind>& notSetUp = {});
    // How the chip of `kind` is drawn.
    SketchChip::Look look(DestinationKind kind) const;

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
    QList<QSizeF> chipSizes() const;
    // The accessible description: the chips ticked, and those not set up.
    void describe();
    QSet<DestinationKind> m_on;
    QSet<DestinationKind> m_notSetUp;
};
