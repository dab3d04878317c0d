#pragma once

#include "records/KeyCombo.h"

#include <QList>
#include <QString>

#include <utility>

// What the desktop in use does where the application's texts describe it: which desktop it is,
// whether it is a Wayland session, and what follows for the words on the tour and the Capture page.
struct DesktopTraits {
    QString desktop;      // "gnome", "kde", or empty for any other desktop
    bool wayland = false; // a Wayland session (the application then runs through XWayland)
    // The desktop's own screenshot program is installed: KDE's keys belong to Spectacle, and take
    // nothing without it.
    bool screenshotProgram = true;

    DesktopTraits(QString desktop = {}, bool wayland = false, bool screenshotProgram = true)
        : desktop(std::move(desktop)), wayland(wayland), screenshotProgram(screenshotProgram) {}

    // What answers one of the desktop's screenshot keys on this X display (KeyTakers): a program
    // whose shots are caught (routing takes it over, or it is one whose key bindings are not known),
    // nothing at all, another program that the window manager runs for the key, the window manager
    // itself, or a window manager whose bindings could not be read (so what the key does is not
    // known).
    struct KeyTaker {
        enum class Who { caught, nothing, program, windowManager, unknown };
        KeyCombo combo;
        Who who = Who::caught;
        QString name; // the program's or the window manager's name; empty when unknown
        bool lost() const { return who != Who::caught; }
        bool operator==(const KeyTaker&) const = default;
    };
    // The screenshot keys looked at on an X11 desktop other than GNOME and KDE, in the order the
    // words name them; empty elsewhere, and until the first look has ended.
    QList<KeyTaker> keyTakers;

    // The desktop of this session.
    static DesktopTraits current();
    // Whether Spectacle, KDE's screenshot program, is installed (on the search path).
    static bool spectacleInstalled();

    // The desktop's own recorder saves where the inbox catches it: not GNOME's (WebM files that stay
    // in its Videos folder) and not KDE's screenshot program (which records nothing).
    bool recordingsCaught() const { return desktop.isEmpty(); }
    // A picture dropped on the panel mark reaches the application: only the X system tray takes
    // drops (GNOME has no tray, KDE's takes none).
    bool panelMarkTakesDrops() const { return desktop.isEmpty(); }
    // A capture of a part of the screen goes through the desktop's own screenshot dialog (its
    // portal) instead of a crosshair.
    bool captureInDialog() const { return wayland; }
    // The desktop's third screenshot key makes something the inbox catches: not GNOME's, which opens
    // its recorder (whose files stay in its Videos folder).
    bool toolbarKeyCaught() const { return desktop != QLatin1String("gnome"); }
    // The desktop shows the application's panel item: GNOME has no tray to show it in.
    bool panelItemShown() const { return desktop != QLatin1String("gnome"); }
    // Whether the shots of `combo` are not known to reach Vantrel on this display: nothing answers
    // it, a program that routing does not take over does, or a window manager whose bindings could
    // not be read holds it (keyTakers).
    bool lost(const KeyCombo& combo) const;
    // Where no screenshot key of the desktop takes a shot that is caught (its screenshot program is
    // missing, or on this display every key looked at is lost), the sentence that says so; empty
    // elsewhere. Keys whose fate is not known are named as such, never as caught.
    QString keysTakeNothing() const;
    // Where some of the keys looked at are lost and others are not, the sentence about the lost ones;
    // empty elsewhere.
    QString someKeysLost() const;
    // The desktop's name as a person reads it, or empty.
    QString displayName() const;
};
