#pragma once

#include <QAccessible>
#include <QString>
#include <QStringList>

// What a kit control tells screen readers and UI tests (through Qt's accessibility, which reaches
// AT-SPI): its role, its value (also readable as the element's text), its states and its actions.
// The name is the widget's accessible name.
class DeckAccessibleControl {
public:
    virtual ~DeckAccessibleControl() = default;

    virtual QAccessible::Role accessibleRole() const = 0;
    virtual QString accessibleValue() const { return {}; }
    virtual void accessibleStates(QAccessible::State& state) const { Q_UNUSED(state) }
    // Action names as Qt names them (QAccessibleActionInterface::pressAction() and the others).
    virtual QStringList accessibleActions() const { return {}; }
    virtual void accessibleAction(const QString& name) { Q_UNUSED(name) }
    // Elements shown elsewhere that belong to this control (the rows of an open popup list).
    virtual QList<QObject*> accessibleChildren() const { return {}; }
};

namespace Deck {

// Makes the kit's controls answer through DeckAccessibleControl; called by Deck::initialize().
void installAccessibility();

// Tells screen readers that a control's value or states changed.
void announceValue(QObject* control);
void announceState(QObject* control, QAccessible::State changed);

} // namespace Deck
