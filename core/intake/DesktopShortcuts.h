#pragma once

#include "intake/MacShortcuts.h"
#include "records/KeyCombo.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

// The desktop's own screenshot keys, as MacShortcuts gives them to the windows: in a KDE session
// the global shortcuts of Spectacle (kglobalshortcutsrc, read within OutsideFile::settingsBound and
// only when it changed; one past the bound counts as empty), else GNOME Shell's keybinding settings
// (GSettings "org.gnome.shell.keybindings") where their schema is installed, else the stock
// Print Screen set. Reads only; changes nothing.
//
// The three captures are taken from:
//   capture    GNOME Shell                  Spectacle                     stock
//   screen     screenshot                   FullScreenScreenShot          Shift+Print Screen
//   selection  show-screenshot-ui           RectangularRegionScreenShot   Print Screen
//   toolbar    show-screen-recording-ui     _launch                       Ctrl+Alt+Shift+R
// A setting that holds no key turns its capture off. Keys named with symbols that have no place on
// the US layout (and so no KeyCombo) are passed over.
namespace DesktopShortcuts {

struct Keys {
    MacShortcuts::Map map;
    // Every screenshot key the desktop holds: those of the three captures and the others (window,
    // monitor, recording), for refusing them as the application's own shortcuts.
    QList<KeyCombo> held;
    // The desktop's key for a picture of the active window (Alt+Print Screen in the stock set), or
    // nothing when it has none.
    std::optional<KeyCombo> window;
    // "kde", "gnome" or "stock".
    QString source;
};

// The keys of this desktop.
Keys read();

// GNOME Shell's keys, through GSettings; nothing when the schema is not installed.
std::optional<Keys> gnome();
// Spectacle's keys in a kglobalshortcutsrc file's bytes (Plasma 5 and Plasma 6 forms); an action
// that the file does not name keeps Spectacle's own default, which is held only when Spectacle is
// installed (`spectacle`, DesktopTraits::spectacleInstalled()): without it nothing holds that key.
Keys kde(const QByteArray& kglobalshortcutsrc, bool spectacle = true);
// The stock set: GNOME Shell's defaults, which are also the common Print Screen keys elsewhere.
Keys stock();

// The longest text read as one shortcut: far more than any shortcut's name with all its modifiers
// ("<Primary><Shift><Alt><Super>XF86MonBrightnessDown"); a longer one names no shortcut.
constexpr qsizetype longestShortcut = 256;

// One GTK accelerator ("<Shift><Super>Print") or Qt key sequence in KDE's portable text
// ("Meta+Shift+Print"); nothing when it names no key on the US layout or a modifier beyond Shift,
// Control, Alt and Super, or is longer than longestShortcut. Reading takes time in proportion to
// the text's length.
std::optional<KeyCombo> fromGtk(const QString& accelerator);
std::optional<KeyCombo> fromKde(const QString& shortcut);

} // namespace DesktopShortcuts
