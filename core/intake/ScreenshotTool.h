#pragma once

#include <QString>

// One of the desktop's own screenshot programs whose save location routing points at the inbox
// while it is on, and gives back when it stops. Each implementation reads and writes that program's
// own settings in its own form, remembers the user's values before it replaces them (so a later
// start puts them back after a crash), and never writes settings it cannot read.
//
// All members run on the main thread.
class ScreenshotTool {
public:
    enum class Kind { screenshots, recordings };

    struct Result {
        enum class State { routed, restored, leftAlone };
        State state = State::restored;
        // Why the tool was left alone, or a note on what was assumed; empty otherwise.
        QString why;
    };

    virtual ~ScreenshotTool() = default;

    // The name in the event log ("flameshot", "spectacle", ...).
    virtual QString name() const = 0;
    // The name shown to the user ("Flameshot", ...).
    virtual QString label() const = 0;
    // Whether the program is installed: its executable is on the search path.
    virtual bool installed() const = 0;
    // Whether the program saves `kind` at all.
    virtual bool handles(Kind kind) const = 0;

    // Points the program's location for `kind` at `inbox`.
    virtual Result route(Kind kind, const QString& inbox) = 0;
    // Puts back what route() replaced, when the program still points at `inbox`; forgets it.
    virtual Result restore(Kind kind, const QString& inbox) = 0;

    // Where the program saved `kind` before routing (the remembered location, else its current
    // one); empty for the program's own default.
    virtual QString previousLocation(Kind kind) const = 0;
};
