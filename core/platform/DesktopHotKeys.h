#pragma once

#include "platform/HotKeyBackend.h"

#include <QDBusConnection>
#include <QHash>
#include <QString>
#include <QStringList>

// Global shortcuts through the desktop's own shortcut service, for Wayland sessions: there the
// compositor hands keys to X clients only while one of their windows has the keyboard, and without
// XWayland there is no X display at all. A registration becomes a shortcut of the desktop that runs
// this program with the registration's switches (HotKeyBackend::Launch); that launch hands them to
// the running instance, which does what the key does. Presses never come back through pressed().
// Main thread only.
namespace DesktopHotKeys {

// "gnome", "kde" or "" for this session's desktop (XDG_CURRENT_DESKTOP).
QString sessionDesktop();
// Whether this is a Wayland session (DisplayPlatform::waylandSession()).
bool waylandSession();

// The desktop's shortcut service of a Wayland session on GNOME (where its schemas are installed and
// its settings daemon's media-keys plugin runs) or KDE (where kglobalaccel runs); nothing elsewhere,
// where X key grabs do what they can.
HotKeyBackend* forSession();

// The command line that runs `program` with `switches`, for GLib's and KDE's shell-like splitting:
// a word of letters, digits and "/._+-=" as it is, any other in single quotes; nothing when a word
// holds a single quote or a control character.
std::optional<QString> commandLine(const QString& program, const QStringList& switches);

// The combination as a GTK accelerator ("<Shift><Super>1") and as Qt's key code as KDE's shortcut
// service takes it (the key with Qt's modifier bits; Shift+Super+1 is Meta+"!"); "" and 0 for a
// key without an X name.
QString gtkAccelerator(const KeyCombo& combo);
int qtKey(const KeyCombo& combo);

// The prefix of every name the application gives its bindings ("vantrel-").
inline const QString namePrefix = QStringLiteral("vantrel-");

} // namespace DesktopHotKeys

// GNOME's custom keyboard shortcuts, which its settings daemon serves: the list
// "custom-keybindings" of "org.gnome.settings-daemon.plugins.media-keys" and, at each listed path,
// the relocatable "org.gnome.settings-daemon.plugins.media-keys.custom-keybinding" with name,
// command and binding, read and written through GSettings. A binding of the application lives at
// ".../custom-keybindings/vantrel-<name>/". A combination that another custom shortcut or one of
// GNOME's own keybinding settings (window manager, shell, mutter, media keys) holds is refused as
// heldByDesktop. Without the schemas every registration is refused as noService.
class GnomeHotKeyBackend final : public HotKeyBackend {
public:
    // `program` is what the bindings run; by default this program's own path.
    explicit GnomeHotKeyBackend(QString program = {});
    ~GnomeHotKeyBackend() override;

    Registration registerHotKey(const KeyCombo& combo, HotKeyID id, const Launch& launch = {}) override;
    void unregisterHotKey(Ref ref) override;
    Status available(const KeyCombo& combo) override;

    // Whether the settings daemon's schemas are installed.
    static bool present();
    static inline const QString listPath = QStringLiteral("/org/gnome/settings-daemon/plugins/media-keys/");
    // The bus name of the settings daemon's plugin that serves the custom shortcuts.
    static inline const QString daemonName = QStringLiteral("org.gnome.SettingsDaemon.MediaKeys");
    // The settings path of the application's binding `name`.
    static QString pathOf(const QString& name);

private:
    struct Held {
        QString path;
        KeyCombo combo;
    };
    bool m_swept = false;
    QString m_program;
    Ref m_nextRef = 1;
    QHash<Ref, Held> m_held;
};

// KDE's global shortcut service (kglobalaccel, "org.kde.kglobalaccel" on the session bus, which
// KWin serves in a Plasma Wayland session). Each binding is a command shortcut as the Shortcuts
// settings page makes them: a desktop entry "vantrel-<name>.desktop" in the service's own folder
// (`$XDG_DATA_HOME/kglobalaccel/`) whose Exec line runs the program with the switches, registered
// as the component of that name with its "_launch" action holding the key. A combination another
// shortcut holds is refused as heldByDesktop; no service on the bus refuses as noService. Ending a
// registration takes the key off, unregisters the action and removes the entry; the first
// registration does the same for entries a run that ended without its steps left behind.
class KdeHotKeyBackend final : public HotKeyBackend {
public:
    explicit KdeHotKeyBackend(QDBusConnection bus = QDBusConnection::sessionBus(), QString program = {});
    ~KdeHotKeyBackend() override;

    Registration registerHotKey(const KeyCombo& combo, HotKeyID id, const Launch& launch = {}) override;
    void unregisterHotKey(Ref ref) override;
    Status available(const KeyCombo& combo) override;

    // The folder of the desktop entries.
    static QString entryFolder();
    // The service's action of binding `name`: component, action, and their names to show.
    static QStringList actionId(const QString& name, const QString& title);

private:
    struct Held {
        QString name;
        QString title;
        KeyCombo combo;
    };
    bool reachable();
    void remove(const Held& held);

    QDBusConnection m_bus;
    bool m_swept = false;
    QString m_program;
    Ref m_nextRef = 1;
    QHash<Ref, Held> m_held;
};
