/*
 * Turns key presses on the focused view into callbacks. keyPressEvent passes each press to read,
 * which works out its meaning from its arguments alone, then runs the matching callback if one is
 * set. Presses without a meaning go to the base class, and showing the view takes the focus that
 * key presses need.
 */
#include "card/KeyCatcher.h"

#include <QGuiApplication>
#include <QKeyEvent>

#include <array>

namespace {

// X11 key codes (evdev) of the number row's 1 to 9 and of the keypad's 1 to 9.
constexpr quint32 rowOne = 10;
// The place in the array gives the digit: code 84 is at index 4 and reads as 5.
constexpr std::array<quint32, 9> keypad{87, 88, 89, 83, 84, 85, 79, 80, 81};

} // namespace

KeyCatcher::KeyCatcher(QWidget* parent) : QWidget(parent) {
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

KeyCatcher::Reading KeyCatcher::read(int key, Qt::KeyboardModifiers modifiers, quint32 nativeScanCode,
                                     bool x11KeyCodes) {
    if (key == Qt::Key_Return || key == Qt::Key_Enter) return {Meaning::send};
    if (key == Qt::Key_Escape) return {Meaning::close};
    // Return, Enter and Escape are settled before this test, so modifiers only rule out digits.
    if (modifiers & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) return {};
    if (key >= Qt::Key_1 && key <= Qt::Key_9) return {Meaning::digit, key - Qt::Key_0};
    if (x11KeyCodes) {
        // Code 12 reads as 3; code 19, one past the nine, does not match.
        if (nativeScanCode >= rowOne && nativeScanCode < rowOne + 9)
            return {Meaning::digit, int(nativeScanCode - rowOne) + 1};
        for (std::size_t i = 0; i < keypad.size(); ++i)
            if (keypad[i] == nativeScanCode) return {Meaning::digit, int(i) + 1};
    }
    return {};
}

void KeyCatcher::keyPressEvent(QKeyEvent* event) {
    const Reading reading = read(event->key(), event->modifiers(), event->nativeScanCode(),
                                 QGuiApplication::platformName() == QLatin1String("xcb"));
    switch (reading.meaning) {
    case Meaning::send:
        if (onReturn) onReturn();
        break;
    case Meaning::close:
        if (onEscape) onEscape();
        break;
    case Meaning::digit:
        if (onDigit) onDigit(reading.number);
        break;
    case Meaning::passedOn:
        // The base class ignores the event, which lets it travel on to the parent; accepting it
        // would end it here.
        QWidget::keyPressEvent(event);
        return;
    }
    event->accept();
}

void KeyCatcher::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    setFocus(Qt::OtherFocusReason);
}
