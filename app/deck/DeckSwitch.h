#pragma once

#include "deck/DeckAccessible.h"

#include <QAbstractButton>
#include <QVariantAnimation>

// The kit's on/off switch: a 36 × 20 track (with room round it for its focus ring) (accent when on, well when off) with a white knob that
// slides to the trailing end when on, animated over 0.15 s. An optional label stands before it,
// 8 points away; a click anywhere on the label or the switch flips it. Screen readers hear its
// name and "On" or "Off".
class DeckSwitch : public QAbstractButton, public DeckAccessibleControl {
    Q_OBJECT
public:
    explicit DeckSwitch(const QString& label = {}, QWidget* parent = nullptr);

    // The knob's travel, 0 (off) to 1 (on), as drawn now.
    qreal knob() const { return m_knob; }
    // Where the track is drawn inside the widget.
    QRectF trackRect() const;

    QSize sizeHint() const override;

    QAccessible::Role accessibleRole() const override { return QAccessible::CheckBox; }
    QString accessibleValue() const override;
    void accessibleStates(QAccessible::State& state) const override;
    QStringList accessibleActions() const override;
    void accessibleAction(const QString& name) override;

    static constexpr qreal trackWidth = 36;
    static constexpr qreal trackHeight = 20;
    // The room kept round the track for the focus ring.
    static constexpr qreal ringRoom = 3;
    static constexpr int animationMs = 150;

protected:
    void paintEvent(QPaintEvent*) override;
    bool hitButton(const QPoint& pos) const override { return rect().contains(pos); }

private:
    void follow(bool on);

    qreal m_knob = 0;
    QVariantAnimation m_animation;
};

// A switch for a setting, named for screen readers by the setting's spoken name; its own label is
// not shown.
DeckSwitch* deckSwitch(const QString& name, QWidget* parent = nullptr);
