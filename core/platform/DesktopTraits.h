#pragma once

#include <QString>

// What the desktop in use does where the application's texts describe it: which desktop it is,
// whether it is a Wayland session, and what follows for the words on the tour and the Capture page.
struct DesktopTraits {
    QString desktop;      // "gnome", "kde", or empty for any other desktop
    bool wayland = false; // a Wayland session (the application then runs through XWayland)
    // The desktop's own screenshot program is installed: KDE's keys belong to Spectacle, and take
    // nothing without it.
    bool screenshotProgram = true;

    // The desktop of this session.
    static DesktopTraits current();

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
    // Where the desktop's screenshot program is missing, the sentence that says its keys take
    // nothing; empty elsewhere.
    QString keysTakeNothing() const;
    // The desktop's name as a person reads it, or empty.
    QString displayName() const;
};
