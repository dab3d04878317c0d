#pragma once

#include "deck/DeckAccessible.h"
#include "records/KeyCombo.h"
#include "settings/ShortcutListener.h"

#include <QAbstractButton>
#include <QWidget>

#include <functional>
#include <optional>

class KeySentence;
class QKeyEvent;

// The shortcut recorder: a 230 × 28 box that shows its combination as key caps (or "Not set") with
// a clear button; clicked, it listens for new keys until one is accepted, Escape, Tab, a click
// outside it, or its window losing the keyboard. A refused combination is named in place of the
// keys, inside the box, in the warning colour (the box grows for a sentence that needs more than
// one line). While it listens, the application's own global shortcuts are suspended and the field
// holds the keyboard, so keys that other programs hold reach it too. Screen readers hear
// "Shortcut" with the combination, press it to record and have a "Clear" action.
class ShortcutField : public QWidget, public DeckAccessibleControl {
    Q_OBJECT
public:
    using Read = std::function<std::optional<KeyCombo>()>;
    using Write = std::function<void(std::optional<KeyCombo>)>;

    ShortcutField(Read read, Write write, ShortcutListener::Services services, bool macKeysRouted = true,
                  QWidget* parent = nullptr);

    ShortcutListener& listener() { return *m_listener; }
    std::optional<KeyCombo> combo() const { return m_combo; }
    // Reads the binding again (the settings changed).
    void refresh();
    void setMacKeysRouted(bool routed) { m_macKeysRouted = routed; }
    QAbstractButton* clearButton() const { return m_clear; }
    KeySentence* refusalLine() const { return m_refusalLine; }
    QWidget* box() const { return m_box; }

    // Starts listening (a click on the box, or the screen reader's press).
    void start();
    // Writes nothing into the binding: the field is cleared.
    void clear();

    // The settings key code of a pressed key, by its place on a US keyboard: the key symbol the X
    // key gives without modifiers in the display's keyboard mapping, else Qt's key; nothing for a
    // key the settings cannot name.
    static std::optional<quint16> keyCodeOf(const QKeyEvent& event);
    // KeyCombo flags of Qt's modifiers (Meta is Super).
    static quint64 flagsOf(Qt::KeyboardModifiers modifiers);
    // The flag of a modifier key itself (Shift, Control, Alt, Super/Meta), else 0.
    static quint64 flagOfKey(int key);

    static constexpr int boxWidth = 230;
    static constexpr int boxHeight = 28;
    // The inner margin left and right of the box's content.
    static constexpr int refusalInset = 8;

    QAccessible::Role accessibleRole() const override { return QAccessible::Button; }
    QString accessibleValue() const override;
    QStringList accessibleActions() const override;
    void accessibleAction(const QString& name) override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void listenerChanged();
    bool landsInBox(const QPoint& global, QWidget* target) const;

    Read m_read;
    Write m_write;
    bool m_macKeysRouted;
    std::optional<KeyCombo> m_combo;
    ShortcutListener* m_listener;
    QWidget* m_box = nullptr;
    QAbstractButton* m_clear = nullptr;
    KeySentence* m_refusalLine = nullptr;
    bool m_filtering = false;
    bool m_grabbing = false; // the keyboard taken while listening
};
