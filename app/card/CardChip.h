#pragma once

#include "card/CardModel.h"
#include "deck/DeckAccessible.h"

#include <QAbstractButton>

#include <optional>

// One destination's chip on the card: its symbol and label in a capsule that shows whether the
// destination is ticked, not set up (Link also when the keyring stayed locked), waiting for the
// keyring's answer (Link), or off because the shot is private; after the outcome, a check mark or a
// cross instead of the symbol. A click flips the destination through the model.
class CardChip : public QAbstractButton, public DeckAccessibleControl {
    Q_OBJECT
public:
    enum class State { on, off, notSetUp, waiting, isPrivate };

    // What a chip shows, derived from the model each time it is drawn.
    struct Look {
        bool ticked = false;   // the destination is in the ticked set
        bool shownOn = false;  // ticked, and the shot is not private
        bool notSetUp = false; // not set up, not ticked, and the shot is not private
        std::optional<Delivery> result;
        int digit = 0; // the key that flips it, 1 to 6
        State state = State::off;
        QString help;
        QString value; // what screen readers hear after the label

        bool operator==(const Look&) const = default;
    };
    static Look look(DestinationKind kind, const CardModel& model);
    // The chips react only while the user can still choose and the shot is not private.
    static bool reacts(const CardModel& model);

    CardChip(DestinationKind kind, CardModel& model, QWidget* parent = nullptr);

    DestinationKind kind() const { return m_kind; }
    // Takes the model's state again (called on every change of the model).
    void refresh();

    QSize sizeHint() const override;
    // Where the symbol (or after the outcome the check mark or cross) is drawn, left of the label.
    QRectF symbolRect() const;
    QSize minimumSizeHint() const override { return sizeHint(); }

    QAccessible::Role accessibleRole() const override;
    QString accessibleValue() const override { return look(m_kind, m_model).value; }
    void accessibleStates(QAccessible::State& state) const override;
    QStringList accessibleActions() const override;
    void accessibleAction(const QString& name) override;

protected:
    void paintEvent(QPaintEvent*) override;
    bool hitButton(const QPoint& pos) const override { return rect().contains(pos); }

private:
    QFont labelFont(const Look& look) const;

    DestinationKind m_kind;
    CardModel& m_model;
    Look m_shown; // the look last announced to screen readers
};
