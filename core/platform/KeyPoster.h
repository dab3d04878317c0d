#pragma once

#include <QString>

#include <optional>

// Posts key presses into the session as if typed: here the paste key, for pasting into whatever
// window has the keyboard. Main thread only.
class KeyPoster {
public:
    virtual ~KeyPoster() = default;

    // Whether posting works here.
    virtual bool isTrusted() = 0;
    // Posts Control-V (press and release). The modifiers the user still holds (the keys of the
    // shortcut that led here) are released first, so that the paste is not taken for another press
    // of that shortcut. False when nothing could be posted.
    virtual bool postPaste() = 0;
    // Asks for the right to post. There is nothing to ask for: posting works wherever the XTest
    // extension is present. Does nothing.
    virtual void requestTrust() = 0;
    // Why a key posted now would not arrive, in the words the event log keeps ("why"); nothing
    // when it would.
    virtual std::optional<QString> unreachable() { return std::nullopt; }

    // XTest on the application's own X connection.
    static KeyPoster& system();
};

// Key presses through the XTest extension of the X display. Without an X display or without XTest
// it is not trusted and posts nothing. In a Wayland session the X display is XWayland's, whose
// posted keys reach only X windows: a key arrives only while an X window (ours, or another
// program's through XWayland) is the active one, as the window manager names it on the root window
// (_NET_ACTIVE_WINDOW); while a Wayland window is, it is unreachable().
class XTestKeyPoster final : public KeyPoster {
public:
    bool isTrusted() override;
    bool postPaste() override;
    void requestTrust() override {}
    std::optional<QString> unreachable() override;

    // The reason given while no X window is active in a Wayland session.
    static QString noXWindowSentence();
};
