/*
 * Connects kit controls to Qt's accessibility. Once installAccessibility() has registered the
 * factory, Qt gets a DeckAccessibleWidget for each widget that is also a DeckAccessibleControl; it
 * asks the control for role, value, states, actions and extra children at every query and leaves
 * the rest to QAccessibleWidget. DeckReadOnlyText serves the same value through the text
 * interface. Controls report later changes through announceValue() and announceState().
 */
#include "deck/DeckAccessible.h"

#include <QAccessibleWidget>
#include <QWidget>

#include <algorithm>

namespace {

// The accessible side of a kit control; its value is also readable as text.
class DeckAccessibleWidget final : public QAccessibleWidget, public DeckReadOnlyText {
public:
    DeckAccessibleWidget(QWidget* widget, DeckAccessibleControl* control)
        : QAccessibleWidget(widget, control->accessibleRole()), m_control(control) {}

    QAccessible::Role role() const override { return m_control->accessibleRole(); }

    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Value) return m_control->accessibleValue();
        return QAccessibleWidget::text(t);
    }

    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        // The control starts from the widget's ordinary states and can set or clear flags in them.
        m_control->accessibleStates(s);
        return s;
    }

    int childCount() const override {
        return QAccessibleWidget::childCount() + int(m_control->accessibleChildren().size());
    }
    // The extra children follow the widget's own: with 2 own and 3 extra, index 4 is extra.at(2)
    // and index 5 gives null. childCount() and indexOfChild() have to keep the same order.
    QAccessibleInterface* child(int index) const override {
        const int own = QAccessibleWidget::childCount();
        if (index < own) return QAccessibleWidget::child(index);
        const QList<QObject*> extra = m_control->accessibleChildren();
        return index - own < extra.size() ? QAccessible::queryAccessibleInterface(extra.at(index - own))
                                          : nullptr;
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        const int own = QAccessibleWidget::indexOfChild(child);
        if (own >= 0 || !child) return own;
        const int extra = int(m_control->accessibleChildren().indexOf(child->object()));
        return extra < 0 ? -1 : QAccessibleWidget::childCount() + extra;
    }

    QStringList actionNames() const override { return m_control->accessibleActions(); }
    void doAction(const QString& name) override {
        // A name the control does not offer at this moment is ignored.
        if (m_control->accessibleActions().contains(name)) m_control->accessibleAction(name);
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

    void* interface_cast(QAccessible::InterfaceType t) override {
        // The cast moves the pointer to the text base; a plain this would point at another part of
        // the object once turned into void*.
        if (t == QAccessible::TextInterface) return static_cast<QAccessibleTextInterface*>(this);
        return QAccessibleWidget::interface_cast(t);
    }

protected:
    // The value as read-only text.
    QString readOnlyText() const override { return m_control->accessibleValue(); }

private:
    // Not owned: it is the same object as the widget, seen through its other base.
    DeckAccessibleControl* m_control;
};

QAccessibleInterface* deckFactory(const QString&, QObject* object) {
    auto* widget = qobject_cast<QWidget*>(object);
    if (!widget) return nullptr;
    if (auto* control = dynamic_cast<DeckAccessibleControl*>(widget))
        return new DeckAccessibleWidget(widget, control);
    // Null leaves the object to Qt's other factories.
    return nullptr;
}

} // namespace

// Clamps the range, and a negative end means the end of the text: for "Weekly", (-2, 3) gives
// "Wee", (4, -1) gives "ly" and (5, 2) gives nothing.
QString DeckReadOnlyText::text(int start, int end) const {
    const QString v = readOnlyText();
    start = std::max(start, 0);
    if (end < 0 || end > v.size()) end = int(v.size());
    return start >= end ? QString() : v.mid(start, end - start);
}

// The whole text is reported as one run without attributes, whatever the offset.
QString DeckReadOnlyText::attributes(int, int* start, int* end) const {
    *start = 0;
    *end = characterCount();
    return {};
}

namespace Deck {

void installAccessibility() {
    QAccessible::installFactory(deckFactory);
}

// Call it after the value has changed: the event itself carries an empty value, and listeners may
// query the control before this returns.
void announceValue(QObject* control) {
    if (!QAccessible::isActive()) return;
    QAccessibleValueChangeEvent event(control, QVariant());
    QAccessible::updateAccessibility(&event);
}

// The flags in changed say which states flipped, not their new values; those come from state().
void announceState(QObject* control, QAccessible::State changed) {
    if (!QAccessible::isActive()) return;
    QAccessibleStateChangeEvent event(control, changed);
    QAccessible::updateAccessibility(&event);
}

} // namespace Deck
