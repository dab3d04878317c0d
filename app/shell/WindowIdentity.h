#pragma once

#include <QIcon>
#include <QObject>
#include <QString>

// Whose windows these are, told to the desktop: Vantrel's own mark as the icon of every window, and
// the name of its desktop entry ("vantrel", as QGuiApplication::desktopFileName) on every window
// that is made. Through XWayland the desktop reads that name from each X window
// (_GTK_APPLICATION_ID for GNOME Shell, _KDE_NET_WM_DESKTOP_FILE for KWin), so the dash, the
// notifications and the title bars show the mark and the entry's name instead of a generic icon.
// Main thread only.
class WindowIdentity final : public QObject {
public:
    // The name of the desktop entry, without ".desktop".
    static const QString desktopFileName;

    // Vantrel's mark, drawn at the sizes a desktop asks for.
    static QIcon icon();

    // Sets the application's icon and desktop file name, and names every window made from now on.
    static void install();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit WindowIdentity(QObject* parent) : QObject(parent) {}
};
