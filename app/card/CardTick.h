#pragma once

#include "card/CardFooter.h"
#include "deck/DeckAccessible.h"

#include <QAbstractButton>

// One of the footer's ticks (Keep a copy, Make these my defaults, Private): an 18-point box with a
// check mark when on, and its label beside it; faded and inert while disabled. A click flips the
// tick's flag in the model and refills the countdown.
class CardTick : public QAbstractButton, public DeckAccessibleControl {
    Q_OBJECT
public:
    CardTick(CardFooter::Tick tick, CardModel& model, QWidget* parent = nullptr);

    CardFooter::Tick tick() const { return m_tick; }
    CardFooter::TickState state() const { return CardFooter::tick(m_tick, m_model); }
    // Takes the model's state again (called on every change of the model).
    void refresh();

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

    QAccessible::Role accessibleRole() const override { return QAccessible::CheckBox; }
    QString accessibleValue() const override { return state().value(); }
    void accessibleStates(QAccessible::State& state) const override;
    QStringList accessibleActions() const override;
    void accessibleAction(const QString& name) override;

    static constexpr qreal boxSize = 18;
    static constexpr qreal gap = 7;

protected:
    void paintEvent(QPaintEvent*) override;
    bool hitButton(const QPoint& pos) const override { return rect().contains(pos); }

private:
    CardFooter::Tick m_tick;
    CardModel& m_model;
    CardFooter::TickState m_shown;
};
