#pragma once

#include <QWidget>

#include <functional>

// The card's invisible key view: it takes the keyboard focus whenever it is shown, and turns
// Return or keypad Enter, Escape and the digit keys 1 to 9 into callbacks. Every other key goes on
// to the widgets around it.
class KeyCatcher : public QWidget {
    Q_OBJECT
public:
    explicit KeyCatcher(QWidget* parent = nullptr);

    std::function<void()> onReturn;
    std::function<void()> onEscape;
    std::function<void(int)> onDigit;

    // What one key press means to the card.
    enum class Meaning { passedOn, send, close, digit };
    struct Reading {
        Meaning meaning = Meaning::passedOn;
        int number = 0; // 1 to 9 for a digit

        bool operator==(const Reading&) const = default;
    };
    // Reads a key press. Return and Enter send and Escape closes with any modifiers. A digit counts
    // without Ctrl, Alt or Super, whatever Shift, Caps Lock or Num Lock do: on X11 the number row
    // and the keypad are known by their key codes, so Shift+1 arriving as "!" (or a layout whose
    // number row types other characters) is still 1.
    static Reading read(int key, Qt::KeyboardModifiers modifiers, quint32 nativeScanCode, bool x11KeyCodes);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;
};
