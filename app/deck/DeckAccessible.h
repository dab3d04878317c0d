#pragma once

#include <QAccessible>
#include <QAccessibleInterface>
#include <QRect>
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

// A value offered to screen readers as read-only text: one string, no selection, no cursor.
class DeckReadOnlyText : public QAccessibleTextInterface {
public:
    void selection(int, int* start, int* end) const override { *start = *end = 0; }
    int selectionCount() const override { return 0; }
    void addSelection(int, int) override {}
    void removeSelection(int) override {}
    void setSelection(int, int, int) override {}
    int cursorPosition() const override { return 0; }
    void setCursorPosition(int) override {}
    QString text(int start, int end) const override;
    int characterCount() const override { return int(readOnlyText().size()); }
    QRect characterRect(int) const override { return {}; }
    int offsetAtPoint(const QPoint&) const override { return -1; }
    void scrollToSubstring(int, int) override {}
    QString attributes(int, int* start, int* end) const override;

protected:
    // The text offered.
    virtual QString readOnlyText() const = 0;
};

namespace Deck {

// Makes the kit's controls answer through DeckAccessibleControl; called by Deck::initialize().
void installAccessibility();

// Tells screen readers that a control's value or states changed.
void announceValue(QObject* control);
void announceState(QObject* control, QAccessible::State changed);

} // namespace Deck
