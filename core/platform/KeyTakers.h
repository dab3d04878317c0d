#pragma once

#include "platform/DesktopTraits.h"
#include "platform/SerialQueue.h"
#include "records/KeyCombo.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

// What answers the desktop's screenshot keys on this X display, for the words that name them. A
// program that answers a key holds a grab on it, and X refuses a grab of the same key to every other
// client (BadAccess); one client cannot list another's grabs. So each key is grabbed on a connection
// of its own and let go at once: a key nobody holds takes nothing. Who holds a key is read from the
// window manager's own key bindings where their form is known (Openbox's rc.xml): a binding that runs
// a program routing does not take over saves where Vantrel never looks, and one of the window
// manager's own actions takes no shot at all; where that file cannot be read, what the window
// manager does with a key it holds is not known. A key held by a client whose bindings are not known
// (a key daemon, a desktop's settings service, Vantrel itself) counts as caught.
//
// The looks run on a thread of their own; what they found is kept on the main thread, and changed()
// tells when it differs. Only on an X11 desktop other than GNOME and KDE, whose keys belong to their
// own screenshot programs, and only while the application is on that display itself.
class KeyTakers : public QObject {
    Q_OBJECT
public:
    using Taker = DesktopTraits::KeyTaker;

    // One key binding of the window manager: its key and the program its action runs, or an empty
    // program for an action of the window manager's own.
    struct Binding {
        KeyCombo combo;
        QString program;
        bool operator==(const Binding&) const = default;
    };
    // The window manager by its own name, and its key bindings where their form is known;
    // `unreadable` where their form is known but the file that holds them could not be read.
    struct WindowManager {
        QString name;
        std::optional<QList<Binding>> bindings;
        bool unreadable = false;
    };

    // The one instance; lives as long as the process. Main thread.
    static KeyTakers& shared();

    // What the last look found, in the order of its keys; empty before the first look ended.
    QList<Taker> takers() const { return m_takers; }
    // Looks again at `keys`, off the main thread; `routed` names the programs whose shots are caught
    // (routing takes them over). A look not yet started is replaced by this one.
    void look(const QList<KeyCombo>& keys, const QStringList& routed);

    // Openbox's top-level key bindings in the bytes of its rc.xml; a key that starts a chain is the
    // window manager's own. Bindings whose key has no place in a KeyCombo are left out.
    static QList<Binding> openboxBindings(const QByteArray& rcXml);
    // An Openbox key ("Print", "A-Print", "C-A-S-r", "W-Print"): nothing for a key or a modifier
    // without a place in a KeyCombo (Hyper, Mod3, ...).
    static std::optional<KeyCombo> openboxKey(const QString& key);
    // The program of a command line: the name of its first word's file ("scrot" for "/usr/bin/scrot
    // -s"); empty when that name holds other characters than letters, digits and ".+_-".
    static QString programOf(const QString& command);
    // The file Openbox reads: `named` when it is not empty (the root property _OB_CONFIG_FILE, set
    // when Openbox was started with a file of its own), else openbox/rc.xml in the first of the
    // configuration folders (`configHome`, then each of `configDirs`) that has it.
    static QString openboxConfig(const QString& named, const QString& configHome, const QStringList& configDirs);
    // What takes each of `keys`: `held` tells for each whether another client holds it (nothing: not
    // known), `windowManager` who that is where it is known, and `caught` whether a program's shots
    // are caught. A held key is the unreadable window manager's, not known, where its file could not
    // be read.
    static QList<Taker> decide(const QList<KeyCombo>& keys, const QList<std::optional<bool>>& held,
                               const std::optional<WindowManager>& windowManager,
                               const std::function<bool(const QString&)>& caught);

Q_SIGNALS:
    void changed();

private:
    KeyTakers() = default;

    QList<Taker> m_takers;
    SerialQueue m_queue{"vantrel-keys"};
};
