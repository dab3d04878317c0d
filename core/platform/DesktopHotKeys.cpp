#include "platform/DesktopHotKeys.h"

#include "intake/DesktopShortcuts.h"
#include "platform/BusAnswer.h"
#include "platform/DesktopEntry.h"
#include "platform/DisplayPlatform.h"
#include "platform/SystemLog.h"
#include "platform/X11Keys.h"
#include "records/Branding.h"
#include "records/PosixFile.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusServiceWatcher>
#include <QDir>
#include <QFile>
#include <QKeySequence>
#include <QRegularExpression>
#include <QStandardPaths>

#include <gio/gio.h>

namespace DesktopHotKeys {

namespace {

// The name a desktop's shortcut page lists for one of the application's keys: "Vantrel: Capture
// Selection", so it is known whose key it is.
QString shownName(const QString& title) {
    return Branding::productName + QStringLiteral(": ") + title;
}

bool desktopNamed(const char* name) {
    const QStringList desktops = qEnvironmentVariable("XDG_CURRENT_DESKTOP").split(QLatin1Char(':'));
    for (const QString& desktop : desktops)
        if (desktop.compare(QLatin1String(name), Qt::CaseInsensitive) == 0) return true;
    return false;
}

} // namespace

QString sessionDesktop() {
    if (desktopNamed("KDE")) return QStringLiteral("kde");
    if (desktopNamed("GNOME")) return QStringLiteral("gnome");
    return {};
}

HotKeyBackend* forSession() {
    if (!DisplayPlatform::waylandSession()) return nullptr;
    const QString desktop = sessionDesktop();
    // Bindings are written only while the service runs: where nobody reads them they would never
    // fire, where XWayland's key grabs at least work while an X window has the keyboard.
    if (desktop == QLatin1String("kde"))
        return new SessionHotKeyBackend(std::make_unique<KdeHotKeyBackend>(), QStringLiteral("org.kde.kglobalaccel"),
                                        std::make_unique<X11HotKeyBackend>());
    if (desktop == QLatin1String("gnome") && GnomeHotKeyBackend::present())
        return new SessionHotKeyBackend(std::make_unique<GnomeHotKeyBackend>(), GnomeHotKeyBackend::daemonName,
                                        std::make_unique<X11HotKeyBackend>());
    return nullptr;
}

QString commandLine(const QString& program, const QStringList& switches) {
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9/._+=-]+$"));
    QStringList words;
    for (QString word : QStringList{program} + switches) {
        if (plain.match(word).hasMatch()) {
            words << word;
            continue;
        }
        word.replace(QLatin1Char('%'), QStringLiteral("%%"));
        words << QLatin1Char('\'') + word.replace(QLatin1Char('\''), QStringLiteral("'\\''")) + QLatin1Char('\'');
    }
    return words.join(QLatin1Char(' '));
}

QString gtkAccelerator(const KeyCombo& combo) {
    const std::optional<quint32> sym = X11Keys::keySym(combo.keyCode);
    const QString name = sym ? X11Keys::nameOfSym(*sym) : QString();
    if (name.isEmpty()) return {};
    QString out;
    if (combo.modifiers & KeyCombo::control) out += QStringLiteral("<Control>");
    if (combo.modifiers & KeyCombo::option) out += QStringLiteral("<Alt>");
    if (combo.modifiers & KeyCombo::shift) out += QStringLiteral("<Shift>");
    if (combo.modifiers & KeyCombo::command) out += QStringLiteral("<Super>");
    return out + name;
}

namespace {

// KDE names a shifted digit or punctuation key by the character Shift gives on the layout (US:
// Shift+1 is "!"), Shift taken up in it; letters and named keys keep Shift.
const QString plainKeys = QStringLiteral("1234567890-=[]\\;',./`");
const QString shiftedKeys = QStringLiteral("!@#$%^&*()_+{}|:\"<>?~");

} // namespace

std::optional<KeyCombo> comboOfQtKey(int key) {
    int plain = key & ~int(Qt::KeyboardModifierMask);
    int modifiers = key & int(Qt::KeyboardModifierMask);
    if (const qsizetype at = plain < 0x80 ? shiftedKeys.indexOf(QChar(char16_t(plain))) : -1; at >= 0) {
        plain = plainKeys.at(at).unicode();
        modifiers |= Qt::ShiftModifier;
    }
    return DesktopShortcuts::fromKde(
        QKeySequence(QKeyCombination::fromCombined(plain | modifiers)).toString(QKeySequence::PortableText));
}

int qtKey(const KeyCombo& combo) {
    const std::optional<quint32> sym = X11Keys::keySym(combo.keyCode);
    int key = sym ? X11Keys::qtKeyOfSym(*sym) : 0;
    if (!key) return 0;
    const qsizetype at = key < 0x80 ? plainKeys.indexOf(QChar(char16_t(key))) : -1;
    const bool shiftTaken = (combo.modifiers & KeyCombo::shift) && at >= 0;
    if (shiftTaken) key = shiftedKeys.at(at).unicode();
    int modifiers = 0;
    if (combo.modifiers & KeyCombo::control) modifiers |= Qt::ControlModifier;
    if (combo.modifiers & KeyCombo::option) modifiers |= Qt::AltModifier;
    if ((combo.modifiers & KeyCombo::shift) && !shiftTaken) modifiers |= Qt::ShiftModifier;
    if (combo.modifiers & KeyCombo::command) modifiers |= Qt::MetaModifier;
    return key | modifiers;
}

} // namespace DesktopHotKeys

namespace {

QString programPath(const QString& given) {
    if (!given.isEmpty()) return given;
    return QCoreApplication::instance() ? QCoreApplication::applicationFilePath() : QStringLiteral("vantrel");
}

// ---------------------------------------------------------------------------------------------
// GNOME

const char* const mediaKeysSchema = "org.gnome.settings-daemon.plugins.media-keys";
const char* const customSchema = "org.gnome.settings-daemon.plugins.media-keys.custom-keybinding";
const char* const customListKey = "custom-keybindings";

// GNOME's own keybinding settings, whose keys a custom shortcut cannot take.
const char* const keybindingSchemas[] = {
    "org.gnome.desktop.wm.keybindings", "org.gnome.shell.keybindings", "org.gnome.mutter.keybindings",
    "org.gnome.mutter.wayland.keybindings", mediaKeysSchema,
};

GSettingsSchema* lookup(const char* id) {
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    return source ? g_settings_schema_source_lookup(source, id, TRUE) : nullptr;
}

// One settings object, at `path` for a relocatable schema; empty when the schema is missing.
class Settings {
public:
    explicit Settings(const char* schemaId, const QString& path = {}) : m_schema(lookup(schemaId)) {
        if (m_schema)
            m_settings = g_settings_new_full(m_schema, nullptr,
                                             path.isEmpty() ? nullptr : path.toUtf8().constData());
    }
    ~Settings() {
        if (m_settings) g_object_unref(m_settings);
        if (m_schema) g_settings_schema_unref(m_schema);
    }
    Settings(const Settings&) = delete;
    Settings& operator=(const Settings&) = delete;

    explicit operator bool() const { return m_settings != nullptr; }
    GSettings* object() const { return m_settings; }

    QStringList keys() const {
        QStringList out;
        gchar** names = g_settings_schema_list_keys(m_schema);
        for (gchar** n = names; n && *n; ++n)
            out << QString::fromUtf8(*n);
        g_strfreev(names);
        return out;
    }
    // A string list, or a string as a list of one; nothing for a key of another type.
    std::optional<QStringList> strings(const QString& key) const {
        const QByteArray name = key.toUtf8();
        if (!g_settings_schema_has_key(m_schema, name.constData())) return std::nullopt;
        GSettingsSchemaKey* schemaKey = g_settings_schema_get_key(m_schema, name.constData());
        const GVariantType* type = g_settings_schema_key_get_value_type(schemaKey);
        const bool list = g_variant_type_equal(type, G_VARIANT_TYPE_STRING_ARRAY);
        const bool single = g_variant_type_equal(type, G_VARIANT_TYPE_STRING);
        g_settings_schema_key_unref(schemaKey);
        QStringList out;
        if (list) {
            gchar** values = g_settings_get_strv(m_settings, name.constData());
            for (gchar** v = values; v && *v; ++v)
                out << QString::fromUtf8(*v);
            g_strfreev(values);
        } else if (single) {
            gchar* value = g_settings_get_string(m_settings, name.constData());
            if (value) out << QString::fromUtf8(value);
            g_free(value);
        } else {
            return std::nullopt;
        }
        return out;
    }
    QString string(const char* key) const { return strings(QString::fromLatin1(key)).value_or(QStringList()).value(0); }
    // The summary the schema gives `key` ("Switch to workspace 2"), else the key's name.
    QString summary(const QString& key) const {
        const QByteArray name = key.toUtf8();
        if (!g_settings_schema_has_key(m_schema, name.constData())) return key;
        GSettingsSchemaKey* schemaKey = g_settings_schema_get_key(m_schema, name.constData());
        const QString text = QString::fromUtf8(g_settings_schema_key_get_summary(schemaKey));
        g_settings_schema_key_unref(schemaKey);
        return text.isEmpty() ? key : text;
    }

    bool setString(const char* key, const QString& value) {
        return g_settings_set_string(m_settings, key, value.toUtf8().constData());
    }
    bool setStrings(const char* key, const QStringList& values) {
        QList<QByteArray> bytes;
        for (const QString& v : values)
            bytes << v.toUtf8();
        QList<const gchar*> pointers;
        for (const QByteArray& b : bytes)
            pointers << b.constData();
        pointers << nullptr;
        return g_settings_set_strv(m_settings, key, pointers.data());
    }
    void reset(const char* key) { g_settings_reset(m_settings, key); }

private:
    GSettingsSchema* m_schema = nullptr;
    GSettings* m_settings = nullptr;
};

// A binding at one of the paths the application writes; another path is another program's, whatever
// its name.
bool ownPath(const QString& path) {
    for (const QString& name : DesktopHotKeys::ownNames)
        if (path == GnomeHotKeyBackend::pathOf(name)) return true;
    return false;
}

// Takes the application's binding at `path` out of the list and clears its keys.
void removeGnome(Settings& list, const QString& path) {
    QStringList paths = list.strings(QString::fromLatin1(customListKey)).value_or(QStringList());
    if (paths.removeAll(path) > 0) list.setStrings(customListKey, paths);
    Settings binding(customSchema, path);
    if (binding) {
        binding.reset("name");
        binding.reset("command");
        binding.reset("binding");
    }
}

} // namespace

// Tells of every change of the keys of the binding at `path`, with the keys it holds then, until it
// goes. GSettings tells on the main context, which Qt's event loop runs.
class GnomeHotKeyBackend::BindingWatch {
public:
    BindingWatch(const QString& path, std::function<void(const QString&)> changed)
        : m_binding(customSchema, path), m_changed(std::move(changed)) {
        if (m_binding)
            m_handler = g_signal_connect_data(m_binding.object(), "changed::binding", G_CALLBACK(&BindingWatch::notify),
                                              this, nullptr, GConnectFlags(0));
    }
    ~BindingWatch() {
        if (m_handler) g_signal_handler_disconnect(m_binding.object(), m_handler);
    }
    BindingWatch(const BindingWatch&) = delete;
    BindingWatch& operator=(const BindingWatch&) = delete;

private:
    static void notify(GSettings*, const gchar*, gpointer self) {
        auto* watch = static_cast<BindingWatch*>(self);
        watch->m_changed(watch->m_binding.string("binding"));
    }
    Settings m_binding;
    std::function<void(const QString&)> m_changed;
    gulong m_handler = 0;
};

GnomeHotKeyBackend::GnomeHotKeyBackend(QString program) : m_program(std::move(program)) {}

GnomeHotKeyBackend::~GnomeHotKeyBackend() {
    if (m_held.isEmpty()) return;
    // Its own removals are not the person's changes: the watches go first.
    const QHash<Ref, Held> held = std::exchange(m_held, {});
    Settings list(mediaKeysSchema);
    if (!list) return;
    for (const Held& h : held)
        removeGnome(list, h.path);
}

void GnomeHotKeyBackend::bindingChanged(Ref ref, const QString& accelerator) {
    const auto it = m_held.constFind(ref);
    if (it == m_held.constEnd()) return;
    DesktopKeys given;
    if (!accelerator.isEmpty()) {
        given.combo = DesktopShortcuts::fromGtk(accelerator);
        if (given.combo == it->combo) return;
        given.kind = given.combo ? DesktopKeys::Kind::combo : DesktopKeys::Kind::unnamed;
    }
    reboundLater(ref, given);
}

bool GnomeHotKeyBackend::present() {
    GSettingsSchema* list = lookup(mediaKeysSchema);
    GSettingsSchema* custom = lookup(customSchema);
    const bool both = list && custom;
    if (list) g_settings_schema_unref(list);
    if (custom) g_settings_schema_unref(custom);
    return both;
}

QString GnomeHotKeyBackend::pathOf(const QString& name) {
    return listPath + QStringLiteral("custom-keybindings/") + DesktopHotKeys::namePrefix + name + QLatin1Char('/');
}

HotKeyBackend::Status GnomeHotKeyBackend::available(const KeyCombo& combo) {
    return holder(combo).first;
}

void GnomeHotKeyBackend::ask(const KeyCombo& combo, Answer answer) {
    const auto [why, name] = holder(combo);
    if (answer) answer(why, name);
}

std::pair<HotKeyBackend::Status, QString> GnomeHotKeyBackend::holder(const KeyCombo& combo) const {
    if (!present()) return {noService, {}};
    if (DesktopHotKeys::gtkAccelerator(combo).isEmpty()) return {keyNotOnKeyboard, {}};
    for (const Held& held : std::as_const(m_held))
        if (held.combo == combo) return {heldHere, {}};
    const auto holds = [&combo](const QStringList& accelerators) {
        for (const QString& accelerator : accelerators)
            if (DesktopShortcuts::fromGtk(accelerator) == combo) return true;
        return false;
    };
    Settings list(mediaKeysSchema);
    for (const QString& path : list.strings(QString::fromLatin1(customListKey)).value_or(QStringList())) {
        // A binding of the application's own that this backend does not hold is one a run that
        // ended without its steps left behind: it is taken over, not counted against the key.
        if (ownPath(path)) continue;
        const Settings binding(customSchema, path);
        if (binding && holds({binding.string("binding")})) return {heldByDesktop, binding.string("name")};
    }
    for (const char* id : keybindingSchemas) {
        const Settings settings(id);
        if (!settings) continue;
        for (const QString& key : settings.keys())
            if (key != QLatin1String(customListKey) && holds(settings.strings(key).value_or(QStringList())))
                return {heldByDesktop, settings.summary(key)};
    }
    return {accepted, {}};
}

HotKeyBackend::Registration GnomeHotKeyBackend::registerHotKey(const KeyCombo& combo, HotKeyID, const Launch& launch) {
    Settings list(mediaKeysSchema);
    if (!list || !present()) return {noService, std::nullopt};
    if (!m_swept) {
        // Bindings of the application's own that a run which ended without its steps left behind.
        m_swept = true;
        for (const QString& path : list.strings(QString::fromLatin1(customListKey)).value_or(QStringList()))
            if (ownPath(path)) removeGnome(list, path);
    }
    const Status status = available(combo);
    if (status != accepted) return {status, std::nullopt};
    if (launch.name.isEmpty()) return {noService, std::nullopt};
    const QString command = DesktopHotKeys::commandLine(programPath(m_program), launch.switches);
    const QString path = pathOf(launch.name);
    for (const Held& held : std::as_const(m_held))
        if (held.path == path) return {heldHere, std::nullopt};

    Settings binding(customSchema, path);
    if (!binding) return {noService, std::nullopt};
    const bool written = binding.setString("name", DesktopHotKeys::shownName(launch.title.isEmpty() ? launch.name : launch.title)) &&
                         binding.setString("command", command) &&
                         binding.setString("binding", DesktopHotKeys::gtkAccelerator(combo));
    QStringList paths = list.strings(QString::fromLatin1(customListKey)).value_or(QStringList());
    if (written && !paths.contains(path)) {
        paths << path;
        list.setStrings(customListKey, paths);
    }
    // GSettings keeps what was written and hands it to the settings service in the background.
    if (!written || !list.strings(QString::fromLatin1(customListKey)).value_or(QStringList()).contains(path)) {
        removeGnome(list, path);
        return {noService, std::nullopt};
    }
    const Ref ref = m_nextRef++;
    m_held.insert(ref, Held{path, combo,
                            std::make_shared<BindingWatch>(path, [this, ref](const QString& accelerator) {
                                bindingChanged(ref, accelerator);
                            })});
    return {accepted, ref};
}

void GnomeHotKeyBackend::unregisterHotKey(Ref ref) {
    const auto it = m_held.constFind(ref);
    if (it == m_held.constEnd()) return;
    const QString path = it->path;
    m_held.erase(it); // its watch with it: taking the keys off is no change of the person's
    Settings list(mediaKeysSchema);
    if (!list) return;
    removeGnome(list, path);
}

void GnomeHotKeyBackend::settle() {
    // GSettings hands its writes to the settings service from a queue of its own: written out
    // before the process ends, or a removed binding stays behind and goes on running.
    g_settings_sync();
}

// ---------------------------------------------------------------------------------------------
// KDE

namespace {

const QString kdeService = QStringLiteral("org.kde.kglobalaccel");
const QString kdePath = QStringLiteral("/kglobalaccel");
const QString kdeInterface = QStringLiteral("org.kde.KGlobalAccel");
// setShortcut's flags: the action is present, and the keys given are the keys (not the stored ones).
constexpr uint kdeSetPresent = 2, kdeNoAutoloading = 4;

QString componentOf(const QString& name) {
    return DesktopHotKeys::namePrefix + name + QStringLiteral(".desktop");
}

bool ownComponent(const QString& component) {
    for (const QString& name : DesktopHotKeys::ownNames)
        if (component == componentOf(name)) return true;
    return false;
}

// Runs `then` with the answer to `message`, unless `alive` is gone by then.
void callAsync(QDBusConnection& bus, const QDBusMessage& message, int timeoutMs, std::weak_ptr<bool> alive,
               std::function<void(const QDBusMessage&)> then) {
    if (!bus.isConnected()) {
        // No bus at all: the call fails, later as an answer would.
        const QDBusMessage error = message.createErrorReply(QDBusError::Disconnected, bus.lastError().message());
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [alive = std::move(alive), then = std::move(then), error] {
                if (then && alive.lock()) then(error);
            },
            Qt::QueuedConnection);
        return;
    }
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(message, timeoutMs));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [watcher, alive = std::move(alive), then = std::move(then)] {
                         watcher->deleteLater();
                         if (then && alive.lock()) then(watcher->reply());
                     });
}

} // namespace

// Hands KDE's shortcut service's signals that a binding's keys changed to the backend.
class KdeShortcutChanges : public QObject {
    Q_OBJECT
public:
    explicit KdeShortcutChanges(std::function<void(const QDBusMessage&)> changed) : m_changed(std::move(changed)) {}

public Q_SLOTS:
    void changed(const QDBusMessage& signal) { m_changed(signal); }

private:
    std::function<void(const QDBusMessage&)> m_changed;
};

KdeHotKeyBackend::KdeHotKeyBackend(QDBusConnection bus, QString program)
    : m_changes(std::make_unique<KdeShortcutChanges>([this](const QDBusMessage& signal) { shortcutChanged(signal); })),
      m_bus(std::move(bus)), m_program(std::move(program)) {
    if (!m_bus.isConnected()) return;
    for (const QString& name : {QStringLiteral("yourShortcutGotChanged"), QStringLiteral("yourShortcutsChanged")})
        m_bus.connect(kdeService, kdePath, kdeInterface, name, m_changes.get(), SLOT(changed(QDBusMessage)));
}

void KdeHotKeyBackend::shortcutChanged(const QDBusMessage& signal) {
    // yourShortcutGotChanged gives Qt key codes (as ai), yourShortcutsChanged key sequences of up
    // to four of them each (as a(ai)); the first key of the first is the binding's. The service
    // gives a key that another of its shortcuts holds to none, and says so as a key of 0.
    const QString signature = signal.signature();
    if (signature != QLatin1String("asai") && signature != QLatin1String("asa(ai)")) return;
    const QStringList id = signal.arguments().at(0).toStringList();
    if (id.size() < 2 || id.at(1) != QLatin1String("_launch")) return;
    QList<int> keys;
    if (signature == QLatin1String("asai")) {
        keys = qdbus_cast<QList<int>>(signal.arguments().at(1));
    } else {
        const QDBusArgument given = signal.arguments().at(1).value<QDBusArgument>();
        given.beginArray();
        while (!given.atEnd()) {
            QList<int> sequence;
            given.beginStructure();
            given >> sequence;
            given.endStructure();
            keys << sequence.value(0);
        }
        given.endArray();
    }
    DesktopKeys given;
    if (!keys.isEmpty()) {
        given.combo = keys.constFirst() ? DesktopHotKeys::comboOfQtKey(keys.constFirst()) : std::nullopt;
        given.kind = given.combo             ? DesktopKeys::Kind::combo
                     : keys.constFirst() == 0 ? DesktopKeys::Kind::taken
                                              : DesktopKeys::Kind::unnamed;
    }
    for (auto it = m_held.cbegin(); it != m_held.cend(); ++it) {
        if (componentOf(it->name) != id.at(0)) continue;
        if (given.combo == it->combo) return;
        return reboundLater(it.key(), given);
    }
}

KdeHotKeyBackend::~KdeHotKeyBackend() {
    for (const Held& held : std::as_const(m_held))
        remove(held);
    for (const QString& name : std::as_const(m_unansweredEntries))
        QFile::remove(entryFolder() + QLatin1Char('/') + componentOf(name));
}

QString KdeHotKeyBackend::entryFolder() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/kglobalaccel");
}

QStringList KdeHotKeyBackend::actionId(const QString& name, const QString& title) {
    return {componentOf(name), QStringLiteral("_launch"), title, title};
}

std::optional<QList<KdeHotKeyBackend::Shortcut>> KdeHotKeyBackend::shortcutsOf(const QDBusMessage& reply) {
    if (!BusAnswer::readable(reply, QStringLiteral("a(ssssssaiai)"), QStringLiteral("the shortcut service's answer to getGlobalShortcutsByKey"))) return std::nullopt;
    QList<Shortcut> out;
    const QDBusArgument list = reply.arguments().constFirst().value<QDBusArgument>();
    list.beginArray();
    while (!list.atEnd()) {
        QStringList names;
        list.beginStructure();
        for (int i = 0; i < 6; ++i) {
            QString name;
            list >> name;
            names << name;
        }
        QList<int> keys, defaults;
        list >> keys >> defaults;
        list.endStructure();
        out << Shortcut{names.at(2), names.at(3), names.at(1).isEmpty() ? names.at(0) : names.at(1)};
    }
    list.endArray();
    return out;
}

void KdeHotKeyBackend::call(const QString& method, const QVariantList& arguments,
                            std::function<void(const QDBusMessage&)> then) {
    QDBusMessage message = QDBusMessage::createMethodCall(kdeService, kdePath, kdeInterface, method);
    message.setArguments(arguments);
    send(message, std::move(then));
}

void KdeHotKeyBackend::send(const QDBusMessage& message, std::function<void(const QDBusMessage&)> then) {
    callAsync(m_bus, message, callMs, m_alive, [this, then = std::move(then)](const QDBusMessage& reply) {
        heard(reply);
        if (then) then(reply);
    });
}

bool KdeHotKeyBackend::unanswered(const QDBusMessage& reply) {
    if (reply.type() != QDBusMessage::ErrorMessage) return false;
    const QString name = reply.errorName();
    return name == QDBusError::errorString(QDBusError::NoReply) || name == QDBusError::errorString(QDBusError::Timeout) ||
           name == QDBusError::errorString(QDBusError::TimedOut);
}

void KdeHotKeyBackend::heard(const QDBusMessage& reply) {
    if (unanswered(reply)) {
        m_silent = true;
        return;
    }
    // An error the bus gives for a service that is not there is no word of the service's own.
    if (reply.type() == QDBusMessage::ErrorMessage &&
        (reply.errorName() == QDBusError::errorString(QDBusError::ServiceUnknown) ||
         reply.errorName() == QDBusError::errorString(QDBusError::Disconnected)))
        return;
    if (!std::exchange(m_silent, false)) return;
    // Told after the answer's own work is done, so that what it decided stands when the owners ask.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [this, alive = std::weak_ptr<bool>(m_alive)] {
            if (alive.lock()) serviceAnswered();
        },
        Qt::QueuedConnection);
}

HotKeyBackend::Status KdeHotKeyBackend::available(const KeyCombo& combo) {
    if (!DesktopHotKeys::qtKey(combo)) return keyNotOnKeyboard;
    for (const Held& held : std::as_const(m_held))
        if (held.combo == combo) return heldHere;
    return accepted;
}

void KdeHotKeyBackend::ask(const KeyCombo& combo, Answer answer) {
    if (const Status known = available(combo); known != accepted) {
        if (answer) answer(known, QString());
        return;
    }
    call(QStringLiteral("getGlobalShortcutsByKey"), {DesktopHotKeys::qtKey(combo)},
         [answer](const QDBusMessage& reply) {
             if (!answer) return;
             const std::optional<QList<Shortcut>> shortcuts = shortcutsOf(reply);
             // An answer of other types is no answer to the question: a refusal of its own kind.
             if (!shortcuts)
                 return answer(reply.type() == QDBusMessage::ReplyMessage ? unexpectedAnswer : noService, QString());
             for (const Shortcut& shortcut : *shortcuts) {
                 // The application's own entry from a run that ended without its steps is taken over.
                 if (ownComponent(shortcut.component)) continue;
                 const bool named = !shortcut.componentTitle.isEmpty() && shortcut.componentTitle != shortcut.title;
                 return answer(heldByDesktop, named ? shortcut.title + QStringLiteral(" (") +
                                                          shortcut.componentTitle + QLatin1Char(')')
                                                    : shortcut.title);
             }
             answer(accepted, QString());
         });
}

HotKeyBackend::Registration KdeHotKeyBackend::registerHotKey(const KeyCombo& combo, HotKeyID, const Launch& launch) {
    const int key = DesktopHotKeys::qtKey(combo);
    if (!key) return {keyNotOnKeyboard, std::nullopt};
    for (const Held& held : std::as_const(m_held))
        if (held.combo == combo || held.name == launch.name) return {heldHere, std::nullopt};
    if (launch.name.isEmpty()) return {noService, std::nullopt};
    if (!m_swept) {
        // Entries of the application's own names that a run which ended without its steps left
        // behind; files of other names are another program's.
        m_swept = true;
        // An entry left behind is removed with its keys; without one the service may still hold
        // the component (the entry goes at once, the calls to the service may not have left before
        // that run ended): it is let go of all the same.
        for (const QString& name : DesktopHotKeys::ownNames) {
            if (QFile::exists(entryFolder() + QLatin1Char('/') + componentOf(name)))
                remove(Held{name, name, {}});
            else
                forget(Held{name, name, {}});
        }
    }
    const QString title = launch.title.isEmpty() ? launch.name : launch.title;
    const Held held{launch.name, title, combo};

    // The entry first: the service reads it when the component is registered. It splits the Exec
    // line as a shell does and expands no field codes.
    if (!QDir().mkpath(entryFolder())) return {noService, std::nullopt};
    const QString program = programPath(m_program);
    const QString name = DesktopHotKeys::shownName(title);
    const QByteArray entry = "[Desktop Entry]\nType=Application\nName=" + DesktopEntry::escape(name).toUtf8() +
                             "\nExec=" + DesktopEntry::execLine(QStringList{program} + launch.switches, false).toUtf8() +
                             "\nNoDisplay=true\nStartupNotify=false\n";
    if (!PosixFile::replacePrivately(entryFolder() + QLatin1Char('/') + componentOf(launch.name), entry))
        return {noService, std::nullopt};
    m_unansweredEntries.remove(launch.name);

    const Ref ref = m_nextRef++;
    m_held.insert(ref, held);
    const QStringList id = actionId(launch.name, title);
    call(QStringLiteral("doRegister"), {id});
    call(QStringLiteral("setShortcut"),
         {id, QVariant::fromValue(QList<int>{key}), uint(kdeSetPresent | kdeNoAutoloading)},
         [this, ref, key](const QDBusMessage& set) {
             const auto it = m_held.constFind(ref);
             if (it == m_held.constEnd()) return; // ended meanwhile
             const bool answered = BusAnswer::readable(set, QStringLiteral("ai"), QStringLiteral("the shortcut service's answer to setShortcut"));
             const QList<int> given = answered ? qdbus_cast<QList<int>>(set.arguments().constFirst()) : QList<int>();
             if (given.contains(key)) return takenLater(ref);
             const Held refused = *it;
             m_held.erase(it);
             const bool silent = !answered && unanswered(set);
             if (silent) {
                 // The calls still queued for the service read the entry when it answers them: it
                 // stays until the key is asked again, or the backend goes.
                 takeOff(refused);
                 m_unansweredEntries.insert(refused.name);
             } else {
                 remove(refused);
             }
             refusedLater(ref, answered ? heldByDesktop : silent ? noAnswer : noService);
         });
    return {accepted, ref};
}

void KdeHotKeyBackend::remove(const Held& held) {
    takeOff(held);
    QFile::remove(entryFolder() + QLatin1Char('/') + componentOf(held.name));
}

void KdeHotKeyBackend::takeOff(const Held& held) {
    const QStringList id = actionId(held.name, held.title);
    call(QStringLiteral("setShortcut"), {id, QVariant::fromValue(QList<int>{}), uint(kdeNoAutoloading)});
    forget(held);
}

void KdeHotKeyBackend::forget(const Held& held) {
    call(QStringLiteral("unRegister"), {actionId(held.name, held.title)});
    // The service keeps a component, and the entry it read, until the component is cleaned up: a
    // later registration of the name would run the entry of before.
    QString component = componentOf(held.name);
    for (QChar& c : component)
        if (!c.isLetterOrNumber()) c = QLatin1Char('_');
    send(QDBusMessage::createMethodCall(kdeService, QStringLiteral("/component/") + component,
                                        QStringLiteral("org.kde.kglobalaccel.Component"), QStringLiteral("cleanUp")),
         {});
}

void KdeHotKeyBackend::settle() {
    // The calls that release the keys are sent without waiting: one round trip to the bus after
    // them, at quit, has them all on their way before the process ends.
    if (!m_bus.isConnected()) return;
    m_bus.call(QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
                                              QStringLiteral("/org/freedesktop/DBus"),
                                              QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetId")),
               QDBus::Block, callMs);
}

void KdeHotKeyBackend::unregisterHotKey(Ref ref) {
    const auto it = m_held.constFind(ref);
    if (it == m_held.constEnd()) return;
    const Held held = *it;
    m_held.erase(it);
    remove(held);
}

// ---------------------------------------------------------------------------------------------
// The session: the desktop's service while it runs, else X key grabs

SessionHotKeyBackend::SessionHotKeyBackend(std::unique_ptr<HotKeyBackend> desktop, const QString& serviceName,
                                           std::unique_ptr<HotKeyBackend> x11, QDBusConnection bus)
    : m_desktop(std::move(desktop)), m_x11(std::move(x11)) {
    m_x11->installPressHandler([this](HotKeyID id) { pressed(id); });
    m_desktop->installPressHandler([this](HotKeyID id) { pressed(id); });
    for (HotKeyBackend* inner : {m_desktop.get(), m_x11.get()})
        inner->addListener(this, {[this, inner](Ref ref, Status why) { innerRefused(inner, ref, why); }, {},
                                  [this] { serviceAnswered(); },
                                  [this, inner](Ref ref) {
                                      if (const std::optional<Ref> outer = outerRef(inner, ref)) takenLater(*outer);
                                  },
                                  [this, inner](Ref ref, const DesktopKeys& given) {
                                      if (const std::optional<Ref> outer = outerRef(inner, ref))
                                          reboundLater(*outer, given);
                                  }});
    m_watcher = std::make_unique<QDBusServiceWatcher>(serviceName, bus, QDBusServiceWatcher::WatchForOwnerChange);
    QObject::connect(m_watcher.get(), &QDBusServiceWatcher::serviceOwnerChanged, m_watcher.get(),
                     [this](const QString&, const QString&, const QString& owner) { setRunning(!owner.isEmpty()); });
    QDBusMessage hasOwner = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("NameHasOwner"));
    hasOwner.setArguments({serviceName});
    callAsync(bus, hasOwner, KdeHotKeyBackend::callMs, m_alive, [this](const QDBusMessage& reply) {
        if (BusAnswer::readable(reply, QStringLiteral("b"), QStringLiteral("the bus's answer to NameHasOwner")))
            setRunning(reply.arguments().constFirst().toBool());
    });
}

SessionHotKeyBackend::~SessionHotKeyBackend() {
    for (const Inner& inner : std::as_const(m_refs))
        inner.backend->unregisterHotKey(inner.ref);
    m_desktop->removeListener(this);
    m_x11->removeListener(this);
}

void SessionHotKeyBackend::setRunning(bool running) {
    // The first answer counts as a change even where it keeps X key grabs: only then is it known
    // that they are all the session offers.
    if (m_known && running == m_running) return;
    m_known = true;
    m_running = running;
    serviceChanged();
}

std::optional<HotKeyBackend::Ref> SessionHotKeyBackend::outerRef(HotKeyBackend* backend, Ref inner) const {
    for (auto it = m_refs.cbegin(); it != m_refs.cend(); ++it)
        if (it->backend == backend && it->ref == inner) return it.key();
    return std::nullopt;
}

void SessionHotKeyBackend::innerRefused(HotKeyBackend* backend, Ref inner, Status why) {
    const std::optional<Ref> ref = outerRef(backend, inner);
    if (!ref) return;
    m_refs.remove(*ref);
    refusedLater(*ref, why);
}

HotKeyBackend::Registration SessionHotKeyBackend::registerHotKey(const KeyCombo& combo, HotKeyID id,
                                                                 const Launch& launch) {
    HotKeyBackend& backend = current();
    const Registration inner = backend.registerHotKey(combo, id, launch);
    if (!inner.ref) return inner;
    const Ref ref = m_nextRef++;
    m_refs.insert(ref, Inner{&backend, *inner.ref});
    return {inner.status, ref};
}

void SessionHotKeyBackend::unregisterHotKey(Ref ref) {
    const auto it = m_refs.constFind(ref);
    if (it == m_refs.constEnd()) return;
    const Inner inner = *it;
    m_refs.erase(it);
    inner.backend->unregisterHotKey(inner.ref);
}

HotKeyBackend::Status SessionHotKeyBackend::available(const KeyCombo& combo) {
    return current().available(combo);
}

void SessionHotKeyBackend::ask(const KeyCombo& combo, Answer answer) {
    current().ask(combo, std::move(answer));
}

bool SessionHotKeyBackend::onlyXWindows() {
    return m_known && !m_running && m_x11->onlyXWindows();
}

void SessionHotKeyBackend::settle() {
    if (m_desktop) m_desktop->settle();
    if (m_x11) m_x11->settle();
}

#include "DesktopHotKeys.moc"
