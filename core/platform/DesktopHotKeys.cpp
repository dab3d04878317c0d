#include "platform/DesktopHotKeys.h"

#include "intake/DesktopShortcuts.h"
#include "platform/DisplayPlatform.h"
#include "platform/X11Keys.h"
#include "records/PosixFile.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QStandardPaths>

#include <gio/gio.h>

namespace DesktopHotKeys {

namespace {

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

bool waylandSession() {
    return DisplayPlatform::waylandSession();
}

HotKeyBackend* forSession() {
    if (!waylandSession()) return nullptr;
    const QString desktop = sessionDesktop();
    QDBusConnectionInterface* bus = QDBusConnection::sessionBus().interface();
    if (!bus) return nullptr;
    // Only a service that runs: bindings written where nobody reads them would never fire, where
    // XWayland's key grabs at least work while a window of the application has the keyboard.
    const auto running = [bus](const QString& name) { return bus->isServiceRegistered(name).value(); };
    if (desktop == QLatin1String("kde") && running(QStringLiteral("org.kde.kglobalaccel")))
        return new KdeHotKeyBackend;
    if (desktop == QLatin1String("gnome") && GnomeHotKeyBackend::present() &&
        running(GnomeHotKeyBackend::daemonName))
        return new GnomeHotKeyBackend;
    return nullptr;
}

std::optional<QString> commandLine(const QString& program, const QStringList& switches) {
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9/._+=-]+$"));
    QStringList words;
    for (const QString& word : QStringList{program} + switches) {
        if (word.isEmpty() || word.contains(QLatin1Char('\''))) return std::nullopt;
        for (const QChar c : word)
            if (c.category() == QChar::Other_Control) return std::nullopt;
        words << (plain.match(word).hasMatch() ? word : QLatin1Char('\'') + word + QLatin1Char('\''));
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

int qtKey(const KeyCombo& combo) {
    const std::optional<quint32> sym = X11Keys::keySym(combo.keyCode);
    int key = sym ? X11Keys::qtKeyOfSym(*sym) : 0;
    if (!key) return 0;
    // KDE names a shifted digit or punctuation key by the character Shift gives on the layout (US:
    // Shift+1 is "!"), Shift taken up in it; letters and named keys keep Shift.
    static const QString plain = QStringLiteral("1234567890-=[]\\;',./`");
    static const QString shifted = QStringLiteral("!@#$%^&*()_+{}|:\"<>?~");
    const qsizetype at = key < 0x80 ? plain.indexOf(QChar(char16_t(key))) : -1;
    const bool shiftTaken = (combo.modifiers & KeyCombo::shift) && at >= 0;
    if (shiftTaken) key = shifted.at(at).unicode();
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

bool ownPath(const QString& path) {
    return path.startsWith(GnomeHotKeyBackend::listPath + QStringLiteral("custom-keybindings/") +
                           DesktopHotKeys::namePrefix);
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

GnomeHotKeyBackend::GnomeHotKeyBackend(QString program) : m_program(std::move(program)) {}

GnomeHotKeyBackend::~GnomeHotKeyBackend() {
    if (m_held.isEmpty()) return;
    Settings list(mediaKeysSchema);
    if (!list) return;
    for (const Held& held : std::as_const(m_held))
        removeGnome(list, held.path);
    g_settings_sync();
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
    if (!present()) return noService;
    if (DesktopHotKeys::gtkAccelerator(combo).isEmpty()) return keyNotOnKeyboard;
    for (const Held& held : std::as_const(m_held))
        if (held.combo == combo) return heldHere;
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
        if (binding && holds({binding.string("binding")})) return heldByDesktop;
    }
    for (const char* id : keybindingSchemas) {
        const Settings settings(id);
        if (!settings) continue;
        for (const QString& key : settings.keys())
            if (key != QLatin1String(customListKey) && holds(settings.strings(key).value_or(QStringList())))
                return heldByDesktop;
    }
    return accepted;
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
    const std::optional<QString> command =
        DesktopHotKeys::commandLine(programPath(m_program), launch.switches);
    if (launch.name.isEmpty() || !command) return {noService, std::nullopt};
    const QString path = pathOf(launch.name);
    for (const Held& held : std::as_const(m_held))
        if (held.path == path) return {heldHere, std::nullopt};

    Settings binding(customSchema, path);
    if (!binding) return {noService, std::nullopt};
    const bool written = binding.setString("name", launch.title.isEmpty() ? launch.name : launch.title) &&
                         binding.setString("command", *command) &&
                         binding.setString("binding", DesktopHotKeys::gtkAccelerator(combo));
    QStringList paths = list.strings(QString::fromLatin1(customListKey)).value_or(QStringList());
    if (written && !paths.contains(path)) {
        paths << path;
        list.setStrings(customListKey, paths);
    }
    g_settings_sync();
    if (!written || !list.strings(QString::fromLatin1(customListKey)).value_or(QStringList()).contains(path)) {
        removeGnome(list, path);
        g_settings_sync();
        return {noService, std::nullopt};
    }
    const Ref ref = m_nextRef++;
    m_held.insert(ref, Held{path, combo});
    return {accepted, ref};
}

void GnomeHotKeyBackend::unregisterHotKey(Ref ref) {
    const auto it = m_held.constFind(ref);
    if (it == m_held.constEnd()) return;
    const QString path = it->path;
    m_held.erase(it);
    Settings list(mediaKeysSchema);
    if (!list) return;
    removeGnome(list, path);
    g_settings_sync();
}

// ---------------------------------------------------------------------------------------------
// KDE

namespace {

const QString kdeService = QStringLiteral("org.kde.kglobalaccel");
const QString kdePath = QStringLiteral("/kglobalaccel");
const QString kdeInterface = QStringLiteral("org.kde.KGlobalAccel");
constexpr int kdeCallMs = 3000;
// setShortcut's flags: the action is present, and the keys given are the keys (not the stored ones).
constexpr uint kdeSetPresent = 2, kdeNoAutoloading = 4;

QDBusMessage kdeCall(const QString& method, const QVariantList& arguments) {
    QDBusMessage call = QDBusMessage::createMethodCall(kdeService, kdePath, kdeInterface, method);
    call.setArguments(arguments);
    return call;
}

QString componentOf(const QString& name) {
    return DesktopHotKeys::namePrefix + name + QStringLiteral(".desktop");
}

// The strings of every shortcut in a getGlobalShortcutsByKey answer (a list of structures of six
// names and two key lists).
QList<QStringList> shortcutNames(const QDBusMessage& reply) {
    QList<QStringList> out;
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return out;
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
        out << names;
    }
    list.endArray();
    return out;
}

} // namespace

KdeHotKeyBackend::KdeHotKeyBackend(QDBusConnection bus, QString program)
    : m_bus(std::move(bus)), m_program(std::move(program)) {}

KdeHotKeyBackend::~KdeHotKeyBackend() {
    for (const Held& held : std::as_const(m_held))
        remove(held);
}

QString KdeHotKeyBackend::entryFolder() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/kglobalaccel");
}

QStringList KdeHotKeyBackend::actionId(const QString& name, const QString& title) {
    return {componentOf(name), QStringLiteral("_launch"), title, title};
}

bool KdeHotKeyBackend::reachable() {
    return m_bus.isConnected() && m_bus.interface() && m_bus.interface()->isServiceRegistered(kdeService);
}

HotKeyBackend::Status KdeHotKeyBackend::available(const KeyCombo& combo) {
    const int key = DesktopHotKeys::qtKey(combo);
    if (!key) return keyNotOnKeyboard;
    for (const Held& held : std::as_const(m_held))
        if (held.combo == combo) return heldHere;
    if (!reachable()) return noService;
    const QDBusMessage reply =
        m_bus.call(kdeCall(QStringLiteral("getGlobalShortcutsByKey"), {key}), QDBus::Block, kdeCallMs);
    if (reply.type() != QDBusMessage::ReplyMessage) return noService;
    for (const QStringList& names : shortcutNames(reply)) {
        // The application's own entry from a run that ended without its steps is taken over.
        bool own = false;
        for (const QString& name : names)
            if (name.startsWith(DesktopHotKeys::namePrefix) && name.endsWith(QLatin1String(".desktop"))) own = true;
        if (!own) return heldByDesktop;
    }
    return accepted;
}

HotKeyBackend::Registration KdeHotKeyBackend::registerHotKey(const KeyCombo& combo, HotKeyID, const Launch& launch) {
    if (!m_swept && reachable()) {
        // Entries of the application's own that a run which ended without its steps left behind.
        m_swept = true;
        const QStringList left = QDir(entryFolder()).entryList(
            {DesktopHotKeys::namePrefix + QStringLiteral("*.desktop")}, QDir::Files);
        for (const QString& file : left)
            remove(Held{file.mid(DesktopHotKeys::namePrefix.size()).chopped(int(qstrlen(".desktop"))), {}, {}});
    }
    const Status status = available(combo);
    if (status != accepted) return {status, std::nullopt};
    const std::optional<QString> command = DesktopHotKeys::commandLine(programPath(m_program), launch.switches);
    if (launch.name.isEmpty() || !command) return {noService, std::nullopt};
    for (const Held& held : std::as_const(m_held))
        if (held.name == launch.name) return {heldHere, std::nullopt};
    const QString title = launch.title.isEmpty() ? launch.name : launch.title;
    const Held held{launch.name, title, combo};

    // The entry first: the service reads it when the component is registered.
    if (!QDir().mkpath(entryFolder())) return {noService, std::nullopt};
    const QByteArray entry = "[Desktop Entry]\nType=Application\nName=" +
                             (QCoreApplication::applicationName().isEmpty()
                                  ? QByteArray("Vantrel")
                                  : QCoreApplication::applicationName().toUtf8()) +
                             ": " + title.toUtf8() + "\nExec=" + command->toUtf8() +
                             "\nNoDisplay=true\nStartupNotify=false\n";
    if (!PosixFile::replacePrivately(entryFolder() + QLatin1Char('/') + componentOf(launch.name), entry))
        return {noService, std::nullopt};

    const QStringList id = actionId(launch.name, title);
    const QDBusMessage registered = m_bus.call(kdeCall(QStringLiteral("doRegister"), {id}), QDBus::Block, kdeCallMs);
    const int key = DesktopHotKeys::qtKey(combo);
    const QDBusMessage set = m_bus.call(
        kdeCall(QStringLiteral("setShortcut"),
                {id, QVariant::fromValue(QList<int>{key}), uint(kdeSetPresent | kdeNoAutoloading)}),
        QDBus::Block, kdeCallMs);
    const QList<int> given = set.type() == QDBusMessage::ReplyMessage && !set.arguments().isEmpty()
                                 ? qdbus_cast<QList<int>>(set.arguments().constFirst())
                                 : QList<int>();
    if (registered.type() == QDBusMessage::ErrorMessage || !given.contains(key)) {
        remove(held);
        return {set.type() == QDBusMessage::ReplyMessage ? heldByDesktop : noService, std::nullopt};
    }
    const Ref ref = m_nextRef++;
    m_held.insert(ref, held);
    return {accepted, ref};
}

void KdeHotKeyBackend::remove(const Held& held) {
    const QStringList id = actionId(held.name, held.title);
    if (reachable()) {
        m_bus.call(kdeCall(QStringLiteral("setShortcut"),
                           {id, QVariant::fromValue(QList<int>{}), uint(kdeNoAutoloading)}),
                   QDBus::Block, kdeCallMs);
        m_bus.call(kdeCall(QStringLiteral("unRegister"), {id}), QDBus::Block, kdeCallMs);
    }
    QFile::remove(entryFolder() + QLatin1Char('/') + componentOf(held.name));
}

void KdeHotKeyBackend::unregisterHotKey(Ref ref) {
    const auto it = m_held.constFind(ref);
    if (it == m_held.constEnd()) return;
    const Held held = *it;
    m_held.erase(it);
    remove(held);
}
