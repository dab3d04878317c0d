#pragma once

#include "records/KeyCombo.h"

#include <QAbstractNativeEventFilter>
#include <QHash>
#include <QSet>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

struct xcb_connection_t;

// System-wide key combinations: registering one makes its presses reach the application whichever
// window has the keyboard. Main thread only.
class HotKeyBackend {
public:
    // Handed over with a registration and back with each press of it.
    struct HotKeyID {
        quint32 signature = 0;
        quint32 id = 0;
    };
    // What a desktop's shortcut service runs for a registration: the application with `switches`,
    // which do in the running instance what a press does. `name` ("capture-selection") names the
    // binding among the application's own; `title` ("Capture Selection") is shown in the desktop's
    // shortcut settings. Backends whose presses reach the application directly ignore it.
    struct Launch {
        QString name;
        QString title;
        QStringList switches;
    };
    // A live registration.
    using Ref = quint64;
    using PressHandler = std::function<void(HotKeyID)>;

    // Why a registration was refused (0 is success).
    enum Status : int {
        accepted = 0,
        heldHere = 1,        // this application holds the combination already
        heldElsewhere = 2,   // another program holds it
        noDisplay = 3,        // no X display (a Wayland session, a console, a headless run)
        keyNotOnKeyboard = 4, // the key has no X key symbol or the keyboard has no such key
        heldByDesktop = 5,    // another shortcut of the desktop's shortcut service holds it
        noService = 6,        // the desktop's shortcut service is missing or did not take it
        noAnswer = 7,         // the desktop's shortcut service has not answered in time yet
        unexpectedAnswer = 8, // the desktop's shortcut service answered with values of other types
        typesText = 9         // Shift alone with a key that types or edits text: never handed to a backend
    };

    struct Registration {
        Status status = accepted;
        std::optional<Ref> ref; // present exactly when accepted
    };

    // The keys the person gave a registration on the desktop's own shortcut page.
    struct DesktopKeys {
        enum class Kind {
            combo,   // `combo`
            none,    // the keys were taken off
            unnamed, // keys the settings cannot name (or a text that names no keys)
            taken    // keys that the desktop's service gave to another of its shortcuts instead
        };
        Kind kind = Kind::none;
        std::optional<KeyCombo> combo; // present exactly for Kind::combo
        bool operator==(const DesktopKeys&) const = default;
    };

    virtual ~HotKeyBackend() = default;

    virtual Registration registerHotKey(const KeyCombo& combo, HotKeyID id, const Launch& launch = {}) = 0;
    // Ends a registration; an unknown or ended one is left alone.
    virtual void unregisterHotKey(Ref ref) = 0;

    // Whether a registration of `combo` would be accepted now, and why not, from what is known here
    // without waiting: by default a registration made and ended at once.
    virtual Status available(const KeyCombo& combo);

    // The answer to ask(): why `combo` is not free (accepted when it is) and, where the desktop's
    // shortcut service names it, the shortcut that holds it ("Switch to Desktop 1").
    using Answer = std::function<void(Status why, const QString& holder)>;
    // Whether `combo` is free, as the desktop's shortcut service answers it: never waits for the
    // service; `answer` runs once, later or (by default, available()) at once.
    virtual void ask(const KeyCombo& combo, Answer answer);

    // Whether the keys this backend takes reach the application only while an X window has the
    // keyboard: X key grabs through XWayland in a Wayland session.
    virtual bool onlyXWindows() { return false; }

    // Writes out what the backend changed and holds in memory still, before the process ends (a
    // released key must not stay behind in the desktop's settings). At quit only, on a thread of
    // its own that the quit waits for a bounded time (HotKeys::letGo): it may wait on the desktop,
    // and touches nothing the main thread changes.
    virtual void settle() {}

    // What a backend tells later, for the owners of registrations: a registration that a desktop's
    // shortcut service took at once was refused by it afterwards (the service answered, or did not
    // in time: noAnswer, which an owner may ask again), the service in use changed (one appeared or
    // went), after which the owners register their keys again, the service answered again after a
    // call it left unanswered (a good moment to ask again what it did not answer), the service said
    // that it took a registration, and the person changed the keys of a registration on the
    // desktop's own shortcut page (the keys given there, told for every change that differs from the
    // keys registered; the registration itself is not changed by it: its owner registers the keys it
    // settles on again). Several owners may listen; each is removed before it goes.
    struct Listener {
        std::function<void(Ref, Status)> refused;
        std::function<void()> changed;
        std::function<void()> answered = {};
        std::function<void(Ref)> taken = {};
        std::function<void(Ref, const DesktopKeys&)> rebound = {};
    };
    void addListener(const void* owner, Listener listener) { m_listeners.insert(owner, std::move(listener)); }
    void removeListener(const void* owner) { m_listeners.remove(owner); }

    // The one handler of presses; set once, never removed.
    void installPressHandler(PressHandler handler) { m_handler = std::move(handler); }
    bool pressHandlerInstalled() const { return bool(m_handler); }

    // The backend of this session: in a Wayland session the desktop's own shortcut service (GNOME's
    // custom keybindings, KDE's global shortcuts), where X key grabs would work only while one of the
    // application's windows has the keyboard; else the X11 backend on the application's own X
    // connection.
    static HotKeyBackend& system();

protected:
    void pressed(HotKeyID id) {
        if (m_handler) m_handler(id);
    }
    void refusedLater(Ref ref, Status why);
    void serviceChanged();
    void serviceAnswered();
    void takenLater(Ref ref);
    void reboundLater(Ref ref, const DesktopKeys& given);

private:
    PressHandler m_handler;
    QHash<const void*, Listener> m_listeners;
};

// Key grabs on the root window of Qt's own xcb connection.
//
// A combination is grabbed four times, plain and with Caps Lock, Num Lock and both, so that the
// lock keys do not stop it; when X refuses any of the four (another client holds it), the others are
// let go and the registration is refused. X lets one client grab a key twice and one ungrab then
// ends both, so a combination this backend already holds is refused here, and an ungrab happens
// only for the registration that made the grab. Presses arrive through a native event filter with
// the lock bits masked out, whichever window X reports them to (one of the application's own while
// it has the keyboard). The connection asks XKB for detectable auto-repeat, so that while the key
// is held the keyboard's auto-repeat comes as repeated presses, which run nothing more; where the
// server cannot, release-press pairs with one time stamp, one right after the other, count as
// auto-repeat too.
//
// Without an X display (a Wayland session without XWayland for us, the offscreen platform) every
// registration is refused with noDisplay and nothing else happens.
class X11HotKeyBackend final : public HotKeyBackend, public QAbstractNativeEventFilter {
public:
    X11HotKeyBackend();
    ~X11HotKeyBackend() override;

    Registration registerHotKey(const KeyCombo& combo, HotKeyID id, const Launch& launch = {}) override;
    void unregisterHotKey(Ref ref) override;

    // Whether an X display is there; looked for once, on the first use after the application
    // object was made.
    bool hasDisplay();
    // In a Wayland session (XWayland), where the compositor hands a grabbed key to X clients only
    // while one of their windows has the keyboard.
    bool onlyXWindows() override;
    // Whether the server sends a held key's repeats as presses alone (XKB's detectable auto-repeat).
    bool detectableRepeat() const { return m_detectableRepeat; }

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

private:
    // One grab: an X key code with its X modifiers (lock bits not included).
    struct Grab {
        quint8 keycode = 0;
        quint16 modifiers = 0;
        bool operator==(const Grab&) const = default;
        friend size_t qHash(const Grab& g, size_t seed = 0) noexcept {
            return (size_t(g.keycode) << 16 | g.modifiers) ^ seed;
        }
    };
    struct Held {
        Grab grab;
        HotKeyID id;
    };

    QList<quint16> lockVariants() const;
    bool connectOnce();
    quint16 numLockMask();
    void ungrab(const Grab& grab);

    bool m_looked = false;
    xcb_connection_t* m_connection = nullptr;
    quint32 m_root = 0;
    std::optional<quint16> m_numLock;
    Ref m_nextRef = 1;
    QHash<Ref, Held> m_held;
    QHash<Grab, Ref> m_grabs; // the registration that holds each grab
    QSet<quint8> m_down;      // key codes whose press ran and whose key is still held
    // The release seen last, when no press came after it: a press of the same key with the same
    // time stamp right after it is the second half of an auto-repeat pair.
    struct Release {
        quint8 keycode = 0;
        quint32 time = 0;
    };
    std::optional<Release> m_lastRelease;
    // Whether the server sends this connection a held key's repeats as presses alone (XKB's
    // detectable auto-repeat); then a release and a press with one time stamp are two real presses.
    bool m_detectableRepeat = false;
};
