/*
 * Finds out who answers each given key by trying to grab it, then explains the refusals with
 * Openbox's configuration. A look starts on the main thread, which checks the conditions, and runs
 * lookAt on the queue's thread: heldKeys tests the keys, windowManager reads the bindings, and
 * decide joins the two. The result travels back through MainThread::post, so m_takers is written
 * on the main thread alone. The parsing and deciding functions get all they need as arguments and
 * touch no member.
 */
#include "platform/KeyTakers.h"

#include "platform/DesktopHotKeys.h"
#include "platform/DisplayPlatform.h"
#include "platform/MainThread.h"
#include "platform/X11Keys.h"
#include "records/OutsideFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QXmlStreamReader>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

// Whether another client holds each of `keys` on the root window: a grab of it is refused with
// BadAccess. A grab this connection gets is let go with the connection.
QList<std::optional<bool>> heldKeys(xcb_connection_t* connection, xcb_window_t root, const QList<KeyCombo>& keys) {
    // Every path adds one answer per key, since decide matches keys and answers by index: true for
    // held, false for free, nothing for not known.
    QList<std::optional<bool>> held;
    for (const KeyCombo& combo : keys) {
        const std::optional<quint32> sym = X11Keys::keySym(combo.keyCode);
        const quint8 keycode = sym ? X11Keys::keycode(connection, *sym) : 0;
        if (!keycode) {
            held << std::nullopt; // no such key on this keyboard: nothing to tell
            continue;
        }
        const quint16 modifiers = X11Keys::modifiers(combo.modifiers);
        // The checked request waits for the server's verdict on this one grab, so the error
        // belongs to this key and to no other.
        xcb_generic_error_t* error = xcb_request_check(
            connection, xcb_grab_key_checked(connection, 1, root, modifiers, keycode, XCB_GRAB_MODE_ASYNC,
                                             XCB_GRAB_MODE_ASYNC));
        if (!error) {
            held << false;
            xcb_ungrab_key(connection, keycode, root, modifiers);
        } else {
            // Only BadAccess proves another client's grab; a different error does not tell whether
            // the key is held.
            held << (error->error_code == XCB_ACCESS ? std::optional<bool>(true) : std::nullopt);
            std::free(error);
        }
    }
    return held;
}

QStringList configDirs() {
    const QString dirs = qEnvironmentVariable("XDG_CONFIG_DIRS");
    // Empty parts are skipped, so "/a::/b" gives two folders, and a value of colons alone falls
    // back to /etc/xdg like an unset one.
    QStringList out = dirs.split(QLatin1Char(':'), Qt::SkipEmptyParts);
    if (out.isEmpty()) out << QStringLiteral("/etc/xdg");
    return out;
}

QString configHome() {
    const QString home = qEnvironmentVariable("XDG_CONFIG_HOME");
    return home.isEmpty() ? QDir::homePath() + QStringLiteral("/.config") : home;
}

// The window manager of the display and, where it is Openbox, its key bindings.
std::optional<KeyTakers::WindowManager> windowManager(xcb_connection_t* connection, xcb_window_t root) {
    const QString name = X11Keys::windowManagerName(connection);
    if (name.isEmpty()) return std::nullopt;
    KeyTakers::WindowManager found{name, std::nullopt};
    // For other window managers the bindings stay unset, and decide then counts their held keys as
    // caught.
    if (name == QLatin1String("Openbox")) {
        const QString file =
            KeyTakers::openboxConfig(X11Keys::textProperty(connection, root, "_OB_CONFIG_FILE"), configHome(), configDirs());
        // No file found and a failed read both end as unreadable, which decide keeps apart from a
        // file that was read and binds nothing.
        if (const std::optional<QByteArray> bytes =
                file.isEmpty() ? std::nullopt : OutsideFile::read(file, OutsideFile::settingsBound))
            found.bindings = KeyTakers::openboxBindings(*bytes);
        else
            found.unreadable = true;
    }
    return found;
}

// Whether `program` is one of `routed` and is there to run: on the search path, or beside the
// application (`programs`, its own folder).
bool caughtProgram(const QString& program, const QStringList& routed, const QString& programs) {
    return routed.contains(program) && (!QStandardPaths::findExecutable(program).isEmpty() ||
                                        !QStandardPaths::findExecutable(program, {programs}).isEmpty());
}

// The whole look, on the looking thread: its own connection to `display`, let go at the end (and
// with it any grab it still had).
QList<KeyTakers::Taker> lookAt(const QByteArray& display, const QList<KeyCombo>& keys, const QStringList& routed,
                               const QString& programs) {
    xcb_connection_t* connection = xcb_connect(display.constData(), nullptr);
    // xcb_connect hands back an object even when connecting failed, and that one needs
    // xcb_disconnect too, so ownership is taken before the check.
    const std::unique_ptr<xcb_connection_t, void (*)(xcb_connection_t*)> owned(connection, xcb_disconnect);
    if (!connection || xcb_connection_has_error(connection)) return {};
    const xcb_window_t root = X11Keys::rootWindow(connection);
    if (root == XCB_NONE) return {};
    const QList<std::optional<bool>> held = heldKeys(connection, root, keys);
    return KeyTakers::decide(keys, held, windowManager(connection, root),
                             [&](const QString& program) { return caughtProgram(program, routed, programs); });
}

} // namespace

KeyTakers& KeyTakers::shared() {
    // Never destroyed: a thread that ends after the process began its exit still finds it. The look
    // under way ends with its queue's thread at the application's exit (SerialQueue).
    static KeyTakers* instance = new KeyTakers;
    return *instance;
}

void KeyTakers::look(const QList<KeyCombo>& keys, const QStringList& routed) {
    if (DisplayPlatform::waylandSession() || !DesktopHotKeys::sessionDesktop().isEmpty()) return;
    // Only where the application itself is on the X display (not offscreen, not a Wayland platform).
    if (!X11Keys::connection()) return;
    const QByteArray display = qgetenv("DISPLAY");
    if (display.isEmpty() || keys.isEmpty()) return;
    const QString programs = QCoreApplication::applicationDirPath();
    QPointer<KeyTakers> self(this);
    m_queue.dropPending();
    // The task gets copies of the display name, keys and folder, so the looking thread reads
    // nothing from this object.
    m_queue.start([self, display, keys, routed, programs] {
        const QList<Taker> found = lookAt(display, keys, routed, programs);
        MainThread::post([self, found] {
            // The pointer is tested here, on the main thread, and not on the looking thread, where
            // the object could go away right after the test. An equal result is dropped, so
            // changed() means a real difference.
            if (!self || found == self->m_takers) return;
            self->m_takers = found;
            Q_EMIT self->changed();
        });
    });
}

std::optional<KeyCombo> KeyTakers::openboxKey(const QString& key) {
    // The last part is the key and those before it are modifiers, in any order and either case:
    // "C-A-S-r" gives control, option and shift with r.
    const QStringList parts = key.split(QLatin1Char('-'));
    // "-" itself is the key "minus"; a trailing "-" leaves an empty last part.
    if (parts.isEmpty() || parts.last().isEmpty()) return std::nullopt;
    quint64 modifiers = 0;
    for (qsizetype i = 0; i + 1 < parts.size(); ++i) {
        const QString modifier = parts[i].toLower();
        if (modifier == QLatin1String("s"))
            modifiers |= KeyCombo::shift;
        else if (modifier == QLatin1String("c"))
            modifiers |= KeyCombo::control;
        else if (modifier == QLatin1String("a") || modifier == QLatin1String("m") || modifier == QLatin1String("mod1"))
            modifiers |= KeyCombo::option;
        else if (modifier == QLatin1String("w") || modifier == QLatin1String("mod4"))
            modifiers |= KeyCombo::command;
        else
            return std::nullopt;
    }
    // The name becomes a key symbol and the symbol a KeyCombo key code. Either step can fail, and
    // then the whole key is given up.
    const std::optional<quint32> sym = X11Keys::symOfName(parts.last());
    const std::optional<quint16> code = sym ? X11Keys::keyCode(*sym) : std::nullopt;
    if (!code) return std::nullopt;
    return KeyCombo(*code, modifiers);
}

QString KeyTakers::programOf(const QString& command) {
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9._+-]+$"));
    // For "/usr/bin/scrot -s" the first word is the path, and its file name is scrot. Without the
    // trimming, a leading blank would make the first section empty.
    QString first = command.trimmed().section(QRegularExpression(QStringLiteral("\\s+")), 0, 0);
    first.remove(QLatin1Char('"'));
    first.remove(QLatin1Char('\''));
    const QString name = QFileInfo(first).fileName();
    return plain.match(name).hasMatch() ? name : QString();
}

QList<KeyTakers::Binding> KeyTakers::openboxBindings(const QByteArray& rcXml) {
    QList<Binding> bindings;
    QXmlStreamReader xml(rcXml);
    int keybindDepth = 0;     // keybind elements open now
    bool inKeyboard = false;
    std::optional<Binding> current;
    bool decided = false;     // the top-level binding's action is known
    bool inAction = false, execute = false;
    // An example: key "A-Print" sets current to option with Print, an action named Execute sets
    // execute, its command "scrot -s" makes the program scrot, and the closing keybind stores the
    // pair. The loop also ends at a syntax error; bindings closed before it are kept.
    while (!xml.atEnd()) {
        xml.readNext();
        const QStringView name = xml.name();
        if (xml.isStartElement()) {
            if (name == QLatin1String("keyboard")) inKeyboard = true;
            // Actions occur outside the keyboard section too, for mouse buttons for example; those
            // must not count as key bindings.
            if (!inKeyboard) continue;
            if (name == QLatin1String("keybind")) {
                ++keybindDepth;
                if (keybindDepth == 1) {
                    const QString key = xml.attributes().value(QLatin1String("key")).toString().trimmed();
                    // A key followed by others ("C-a b") starts a chain: the window manager's own.
                    const QStringList keys = key.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
                    const std::optional<KeyCombo> combo = keys.isEmpty() ? std::nullopt : openboxKey(keys.first());
                    current = combo ? std::optional<Binding>(Binding{*combo, {}}) : std::nullopt;
                    // Decided at once, the program stays empty: "C-a b" is stored as control with
                    // a, the window manager's own.
                    decided = keys.size() > 1;
                } else {
                    decided = true; // a chain: the first key waits for the next one
                }
            } else if (name == QLatin1String("action") && keybindDepth == 1 && !decided) {
                inAction = true;
                execute = xml.attributes().value(QLatin1String("name")).compare(QLatin1String("Execute"),
                                                                                 Qt::CaseInsensitive) == 0;
                // The first action settles the binding: if it is not Execute, the program stays
                // empty and a later Execute is not looked at.
                if (!execute) decided = true;
            } else if (inAction && execute && !decided &&
                       (name == QLatin1String("command") || name == QLatin1String("execute"))) {
                // Reading the text moves the reader to this element's end tag, so the loop goes on
                // behind it.
                if (current) current->program = programOf(xml.readElementText(QXmlStreamReader::SkipChildElements));
                // A command whose program cannot be named is still another program's.
                if (current && current->program.isEmpty()) current->program = QStringLiteral("another program");
                decided = true;
            }
        } else if (xml.isEndElement()) {
            if (name == QLatin1String("keyboard")) inKeyboard = false;
            if (!inKeyboard) continue;
            if (name == QLatin1String("action")) inAction = false;
            if (name == QLatin1String("keybind")) {
                --keybindDepth;
                // Only the outermost keybind is stored; the inner keys of a chain never become
                // bindings of their own.
                if (keybindDepth == 0) {
                    const bool taken = current && std::any_of(bindings.cbegin(), bindings.cend(), [&](const Binding& b) {
                                           return b.combo == current->combo;
                                       });
                    // Openbox answers a key with its first binding.
                    if (current && !taken) bindings << *current;
                    current.reset();
                    decided = false;
                }
            }
        }
    }
    return bindings;
}

QString KeyTakers::openboxConfig(const QString& named, const QString& configHome, const QStringList& configDirs) {
    // Returned without a look at the disk: if the named file is gone, the read fails and the
    // window manager counts as unreadable, instead of bindings coming from a file it was not
    // started with.
    if (!named.isEmpty()) return named;
    for (const QString& folder : QStringList{configHome} + configDirs) {
        const QString file = folder + QStringLiteral("/openbox/rc.xml");
        if (QFileInfo(file).isFile()) return file;
    }
    return {};
}

QList<KeyTakers::Taker> KeyTakers::decide(const QList<KeyCombo>& keys, const QList<std::optional<bool>>& held,
                                          const std::optional<WindowManager>& windowManager,
                                          const std::function<bool(const QString&)>& caught) {
    QList<Taker> takers;
    for (qsizetype i = 0; i < keys.size(); ++i) {
        // The starting answer, which the branches below only move away from. It stays for a held
        // key without a known window manager or a matching binding, and for one whose program is
        // caught.
        Taker taker{keys[i], Taker::Who::caught, {}};
        // Past the end of a shorter list value() gives an empty optional. That equals neither
        // false nor true, so such a key stays caught.
        const std::optional<bool> isHeld = held.value(i);
        if (isHeld == false) {
            taker.who = Taker::Who::nothing;
        } else if (isHeld == true && windowManager && windowManager->unreadable) {
            taker.who = Taker::Who::unknown;
            taker.name = windowManager->name;
        } else if (isHeld == true && windowManager && windowManager->bindings) {
            const QList<Binding>& bindings = *windowManager->bindings;
            const auto binding = std::find_if(bindings.cbegin(), bindings.cend(),
                                              [&](const Binding& b) { return b.combo == keys[i]; });
            // With Openbox holding both keys, Print bound to a scrot that is not caught gives
            // program and the name scrot, while A-Print bound to an action of Openbox itself gives
            // windowManager and the name Openbox.
            if (binding != bindings.cend() && binding->program.isEmpty()) {
                taker.who = Taker::Who::windowManager;
                taker.name = windowManager->name;
            } else if (binding != bindings.cend() && !caught(binding->program)) {
                taker.who = Taker::Who::program;
                taker.name = binding->program;
            }
        }
        takers << taker;
    }
    return takers;
}
