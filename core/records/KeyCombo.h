#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>

#include <cstddef>
#include <optional>

// One keyboard shortcut: a key, named by its position on the keyboard (virtual key codes of the
// US layout, whatever layout is active), and the modifier keys held with it.
struct KeyCombo {
    static constexpr quint64 shift = 0x20000;
    static constexpr quint64 control = 0x40000;
    static constexpr quint64 option = 0x80000;
    static constexpr quint64 command = 0x100000;
    static constexpr quint64 modifierMask = 0x1E0000;

    quint16 keyCode = 0;
    // Modifier flags in the layout of the constants above. A combination read from a file keeps
    // the flags as stored, unknown bits included.
    quint64 modifiers = 0;

    KeyCombo() = default;
    // Keeps only the bits of modifierMask (caps lock, keypad, help and function flags are dropped).
    KeyCombo(quint16 keyCode, quint64 modifiers);

    bool hasShift() const { return modifiers & shift; }
    bool hasControl() const { return modifiers & control; }
    bool hasOption() const { return modifiers & option; }
    bool hasCommand() const { return modifiers & command; }

    // "⌃", "⌥", "⇧", "⌘" for the modifiers that are set, in that order, then the key's name.
    QStringList parts() const;
    // The parts joined without separator, e.g. "⌃⌥⌘V".
    QString display() const;
    // The text for a menu item's key equivalent (modifiers not included); empty when the key has
    // none.
    QString keyEquivalent() const;

    // The name of a key code: "A", "1", "Space", "↩", "F5", ..., or "key <code>" for any other.
    static QString keyName(quint16 keyCode);
    // Whether the key types a character or edits text in other programs: a letter, digit or
    // punctuation key, Space, Return, keypad Enter, Tab, Escape, Backspace, Delete or an arrow. Not
    // a function key or PrintScreen.
    static bool isTextKey(quint16 keyCode);

    // An object with "keyCode" (0 to 65535) and "modifiers" (a non-negative integer), both required;
    // nothing otherwise. The modifiers are taken as stored, without masking.
    static std::optional<KeyCombo> fromJson(const QJsonValue& value);
    QJsonObject toJson() const;

    bool operator==(const KeyCombo&) const = default;
};

inline size_t qHash(const KeyCombo& combo, size_t seed = 0) noexcept {
    return (size_t(combo.modifiers) * 31 + combo.keyCode) ^ seed;
}
