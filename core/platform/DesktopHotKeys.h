#pragma once

#include "platform/HotKeyBackend.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QHash>
#include <QSet>
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

class QDBusServiceWatcher;

// Global shortcuts through the desktop's own shortcut service, for Wayland sessions: there the
// compositor hands keys to X clients only while one of their windows has the keyboard, and without
// XWayland there is no X display at all. A registration becomes a shortcut of the desktop that runs
// this program with the registration's switches (HotKeyBackend::Launch); that launch hands them to
// the running instance, which does what the key does. Presses never come back through pressed().
// Main thread only.
namespace DesktopHotKeys {

// "gnome", "kde" or "" for this session's desktop (XDG_CURRENT_DESKTOP).
QString sessionDesktop();

// The shortcuts of a Wayland session on GNOME (where its settings daemon's schemas are installed) or
// KDE: a SessionHotKeyBackend over the desktop's service (GNOME's media-keys plugin, KDE's
// kglobalaccel) and X key grabs; nothing elsewhere, where X key grabs do what they can.
HotKeyBackend* forSession();

// The command line GNOME's settings daemon runs for `program` with `switches`. The daemon hands it
// to GLib as an application's command line, which expands field codes ("%u") and then splits it as
// a shell does: each word in single quotes (a single quote as '\''), each "%" written "%%".
// Nothing a path may hold is refused.
QString commandLine(const QString& program, const QStringList& switches);

// The combination as a GTK accelerator ("<Shift><Super>1") and as Qt's key code as KDE's shortcut
// service takes it (the key with Qt's modifier bits; Shift+Super+1 is Meta+"!"); "" and 0 for a
// key without an X name.
QString gtkAccelerator(const KeyCombo& combo);
int qtKey(const KeyCombo& combo);
// The combination of a Qt key code as KDE's shortcut service gives it (the reverse of qtKey);
// nothing for a key the settings cannot name.
std::optional<KeyCombo> comboOfQtKey(int key);

// The prefix of every name the application gives its bindings ("vantrel-").
inline const QString namePrefix = QStringLiteral("vantrel-");
// The names of the application's bindings (HotKeyBackend::Launch::name), the only ones it writes,
// takes over or sweeps: a binding of another name is never touched, whatever its prefix.
inline const QStringList ownNames = {QStringLiteral("capture-selection"), QStringLiteral("capture-window"),
                                     QStringLiteral("capture-screen"), QStringLiteral("paste-other")};

} // namespace DesktopHotKeys

// GNOME's custom keyboard shortcuts, which its settings daemon serves: the list
// "custom-keybindings" of "org.gnome.settings-daemon.plugins.media-keys" and, at each listed path,
// the relocatable "org.gnome.settings-daemon.plugins.media-keys.custom-keybinding" with name,
// command and binding, read and written through GSettings. A binding of the application lives at
// ".../custom-keybindings/vantrel-<name>/". A combination that another custom shortcut or one of
// GNOME's own keybinding settings (window manager, shell, mutter, media keys) holds is refused as
// heldByDesktop. Without the schemas every registration is refused as noService. A binding whose
// keys the person changes on GNOME's shortcut page is told through HotKeyBackend::Listener::rebound,
// read when GSettings tells of each change (keys cleared there: none; a text that names no keys,
// however long: unnamed).
class GnomeHotKeyBackend final : public HotKeyBackend {
public:
    // `program` is what the bindings run; by default this program's own path.
    explicit GnomeHotKeyBackend(QString program = {});
    ~GnomeHotKeyBackend() override;

    Registration registerHotKey(const KeyCombo& combo, HotKeyID id, const Launch& launch = {}) override;
    void unregisterHotKey(Ref ref) override;
    Status available(const KeyCombo& combo) override;
    // Answers at once: the settings are read from the local copy GSettings keeps. The holder is
    // the other custom shortcut's name, or the summary of GNOME's own keybinding setting.
    void ask(const KeyCombo& combo, Answer answer) override;
    void settle() override;

    // Whether the settings daemon's schemas are installed.
    static bool present();
    static inline const QString listPath = QStringLiteral("/org/gnome/settings-daemon/plugins/media-keys/");
    // The bus name of the settings daemon's plugin that serves the custom shortcuts.
    static inline const QString daemonName = QStringLiteral("org.gnome.SettingsDaemon.MediaKeys");
    // The settings path of the application's binding `name`.
    static QString pathOf(const QString& name);

private:
    class BindingWatch;
    struct Held {
        QString path;
        KeyCombo combo;
        std::shared_ptr<BindingWatch> watch; // its binding's changes, while it is held
    };
    std::pair<Status, QString> holder(const KeyCombo& combo) const;
    void bindingChanged(Ref ref, const QString& accelerator);
    bool m_swept = false;
    QString m_program;
    Ref m_nextRef = 1;
    QHash<Ref, Held> m_held;
};

// KDE's global shortcut service (kglobalaccel, "org.kde.kglobalaccel" on the session bus, which
// KWin serves in a Plasma Wayland session). Each binding is a command shortcut as the Shortcuts
// settings page makes them: a desktop entry "vantrel-<name>.desktop" in the service's own folder
// (`$XDG_DATA_HOME/kglobalaccel/`) whose Exec line runs the program with the switches, registered
// as the component of that name with its "_launch" action holding the key. Every call to the
// service is asynchronous: a registration is taken at once and the service's answer comes later; a
// combination another shortcut holds is then refused as heldByDesktop, no answer in time as
// noAnswer, no service or an answer of another type as noService, through
// HotKeyBackend::Listener::refused. The first answer of the service after a call it left unanswered
// is told through HotKeyBackend::Listener::answered. Ending a registration takes the
// key off, unregisters the action and removes the entry; the first registration does the same for
// the entries of the application's own names (DesktopHotKeys::ownNames) that a run which ended
// without its steps left behind, and for no other file. Keys the person gives a binding on the
// Shortcuts settings page (the service's yourShortcutGotChanged and yourShortcutsChanged) are told
// through HotKeyBackend::Listener::rebound, one signal at a time (keys another shortcut of the
// service holds, which it then gives to none: taken).
class KdeHotKeyBackend final : public HotKeyBackend {
public:
    explicit KdeHotKeyBackend(QDBusConnection bus = QDBusConnection::sessionBus(), QString program = {});
    ~KdeHotKeyBackend() override;

    Registration registerHotKey(const KeyCombo& combo, HotKeyID id, const Launch& launch = {}) override;
    void unregisterHotKey(Ref ref) override;
    void settle() override;
    // What is known without asking the service: a key without a name, or one this backend holds.
    Status available(const KeyCombo& combo) override;
    // Asks the service which shortcuts hold the key; the holder is the first one's name and its
    // component's ("Switch to Desktop 1 (KWin)"). An answer of other types is unexpectedAnswer.
    void ask(const KeyCombo& combo, Answer answer) override;

    // The folder of the desktop entries.
    static QString entryFolder();
    // The service's action of binding `name`: component, action, and their names to show.
    static QStringList actionId(const QString& name, const QString& title);
    // How long a call to the service may take before it counts as unanswered.
    static constexpr int callMs = 3000;

    // One shortcut of the service: its component's name, and the names both are shown by.
    struct Shortcut {
        QString component;
        QString componentTitle;
        QString title;
    };
    // The shortcuts in an answer to getGlobalShortcutsByKey (a list of structures of six names:
    // context, its shown name, component, its shown name, action, its shown name; and two key
    // lists); nothing for an error or an answer of another type.
    static std::optional<QList<Shortcut>> shortcutsOf(const QDBusMessage& reply);

private:
    struct Held {
        QString name;
        QString title;
        KeyCombo combo;
    };
    void remove(const Held& held);
    // Takes the keys off and lets go of the action, the entry left in place.
    void takeOff(const Held& held);
    // Tells the service to let go of the name's action and component (no keys are set first).
    void forget(const Held& held);
    void call(const QString& method, const QVariantList& arguments,
              std::function<void(const QDBusMessage&)> then = {});
    void send(const QDBusMessage& message, std::function<void(const QDBusMessage&)> then);
    // Notes what an answer says of the service: silent (the call ran out of time) or heard from.
    void heard(const QDBusMessage& reply);
    // Whether `reply` is the bus's word that the call ran out of time.
    static bool unanswered(const QDBusMessage& reply);
    // The service's word that a binding's keys were changed for it; of another type, not read.
    void shortcutChanged(const QDBusMessage& signal);
    // Hears the service's signals (a QObject of the implementation's own).
    std::unique_ptr<QObject> m_changes;

    QDBusConnection m_bus;
    bool m_swept = false;
    // A call ran out of time and no answer of the service came since.
    bool m_silent = false;
    // The names whose registration went unanswered: their entries stay for the calls still queued.
    QSet<QString> m_unansweredEntries;
    QString m_program;
    Ref m_nextRef = 1;
    QHash<Ref, Held> m_held;
    // Answers that come after the backend is gone are dropped.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

// The shortcuts of a Wayland session: the desktop's shortcut service while its bus name has an owner,
// else X key grabs (which reach the application only while an X window has the keyboard). The
// service is not chosen once: the bus name is watched, and when the service appears or goes, the
// owners of registrations are told (Listener::changed) and register again, then through the other.
// Until the bus answers whether the service runs, X key grabs are used (and not yet said to reach
// only X windows); the answer counts as a change.
class SessionHotKeyBackend final : public HotKeyBackend {
public:
    SessionHotKeyBackend(std::unique_ptr<HotKeyBackend> desktop, const QString& serviceName,
                         std::unique_ptr<HotKeyBackend> x11,
                         QDBusConnection bus = QDBusConnection::sessionBus());
    ~SessionHotKeyBackend() override;

    Registration registerHotKey(const KeyCombo& combo, HotKeyID id, const Launch& launch = {}) override;
    void unregisterHotKey(Ref ref) override;
    Status available(const KeyCombo& combo) override;
    void ask(const KeyCombo& combo, Answer answer) override;
    bool onlyXWindows() override;
    void settle() override;

private:
    struct Inner {
        HotKeyBackend* backend = nullptr;
        Ref ref = 0;
    };
    HotKeyBackend& current() const { return m_running ? *m_desktop : *m_x11; }
    void setRunning(bool running);
    void innerRefused(HotKeyBackend* backend, Ref inner, Status why);
    // This backend's registration of an inner one, or nothing.
    std::optional<Ref> outerRef(HotKeyBackend* backend, Ref inner) const;

    std::unique_ptr<HotKeyBackend> m_desktop;
    std::unique_ptr<HotKeyBackend> m_x11;
    std::unique_ptr<QDBusServiceWatcher> m_watcher;
    bool m_known = false; // whether the bus said if the service runs
    bool m_running = false;
    Ref m_nextRef = 1;
    QHash<Ref, Inner> m_refs;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
