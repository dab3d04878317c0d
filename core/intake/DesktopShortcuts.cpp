/*
 * Works out which key combinations the desktop's own screenshot shortcuts use. read() chooses the
 * source: KDE's shortcut file in a KDE session, else GNOME's settings if their schema is
 * installed, else a fixed stock set. Each source turns its shortcuts into KeyCombo values and
 * passes them to take(), which records one combination per capture in the map and the occupied
 * ones in the held list. A shortcut that cannot be expressed as a KeyCombo becomes nullopt and is
 * skipped, so one odd setting does not spoil the rest.
 */
#include "intake/DesktopShortcuts.h"

#include "intake/ToolConfigFile.h"
#include "platform/DesktopTraits.h"
#include "platform/X11Keys.h"
#include "records/OutsideFile.h"

#include <QKeySequence>
#include <QStandardPaths>

#include <gio/gio.h>


namespace DesktopShortcuts {

namespace {

using Capture = MacShortcuts::Capture;

// In the numbering KeyCombo uses, which is what X11Keys::keyCode() returns, not an X11 key symbol.
constexpr quint16 printKey = 105;

// Takes an optional symbol so that a failed name lookup can be passed straight in; a symbol
// without a key code fails the same way.
std::optional<KeyCombo> combo(std::optional<quint32> sym, quint64 modifiers) {
    if (!sym) return std::nullopt;
    const std::optional<quint16> code = X11Keys::keyCode(*sym);
    if (!code) return std::nullopt;
    return KeyCombo(*code, modifiers);
}

// One capture's keys: the first that has a KeyCombo takes the capture; every one is held, unless
// nothing holds them (`held` false).
std::optional<KeyCombo> take(Keys& keys, std::optional<Capture> capture,
                             const QList<std::optional<KeyCombo>>& combos, bool held = true) {
    // For the combinations {none, A, B} the capture gets A, while A and B are both held.
    std::optional<KeyCombo> first;
    for (const std::optional<KeyCombo>& c : combos) {
        if (!c) continue;
        if (!first) first = c;
        if (held && !keys.held.contains(*c)) keys.held << *c;
    }
    // Written even when nothing was found: an entry holding nullopt says that the capture has no
    // usable key. With `held` false the map is filled all the same.
    if (capture) keys.map[*capture] = first;
    return first;
}

// The variable is a colon-separated list, so "X:KDE" matches but a longer word containing KDE does
// not. When unset it gives one empty entry and the answer is false.
bool kdeSession() {
    const QStringList desktops = qEnvironmentVariable("XDG_CURRENT_DESKTOP").split(QLatin1Char(':'));
    for (const QString& desktop : desktops)
        if (desktop.compare(QLatin1String("KDE"), Qt::CaseInsensitive) == 0) return true;
    return false;
}

// The GSettings string lists of one schema, and nothing for a key it lacks or of another type.
class Strings {
public:
    // Takes over the caller's reference to the schema, which the destructor releases. The null
    // path means the schema's own, so it must be a schema with a fixed path.
    explicit Strings(GSettingsSchema* schema)
        : m_schema(schema), m_settings(g_settings_new_full(schema, nullptr, nullptr)) {}
    ~Strings() {
        g_object_unref(m_settings);
        g_settings_schema_unref(m_schema);
    }
    // A copy would release the same two references a second time.
    Strings(const Strings&) = delete;
    Strings& operator=(const Strings&) = delete;

    std::optional<QStringList> get(const char* key) const {
        // GSettings ends the process when asked for a key the schema lacks or for a string list
        // from a key of another type, so both are checked first.
        if (!g_settings_schema_has_key(m_schema, key)) return std::nullopt;
        GSettingsSchemaKey* schemaKey = g_settings_schema_get_key(m_schema, key);
        const bool list = g_variant_type_equal(g_settings_schema_key_get_value_type(schemaKey),
                                               G_VARIANT_TYPE_STRING_ARRAY);
        g_settings_schema_key_unref(schemaKey);
        if (!list) return std::nullopt;
        gchar** values = g_settings_get_strv(m_settings, key);
        QStringList out;
        // The array ends with a null pointer. Each string is copied into the list before
        // g_strfreev() frees them all.
        for (gchar** v = values; v && *v; ++v)
            out << QString::fromUtf8(*v);
        g_strfreev(values);
        return out;
    }

private:
    GSettingsSchema* m_schema;
    GSettings* m_settings;
};

} // namespace

// Parses texts such as "<Shift>Print": the closing bracket is at 6, the modifier is the 5
// characters from 1, and "Print" remains as the key name.
std::optional<KeyCombo> fromGtk(const QString& accelerator) {
    // Read once from left to right, without copies: whatever another program wrote into the
    // setting costs no more than its length, and a text longer than any shortcut is none.
    if (accelerator.size() > longestShortcut) return std::nullopt;
    QStringView rest = QStringView(accelerator).trimmed();
    quint64 modifiers = 0;
    while (rest.startsWith(QLatin1Char('<'))) {
        const qsizetype close = rest.indexOf(QLatin1Char('>'));
        // A bracket that is never closed makes the whole text unusable.
        if (close < 0) return std::nullopt;
        const QStringView modifier = rest.sliced(1, close - 1);
        rest = rest.sliced(close + 1);
        const auto is = [&modifier](const char* name) {
            return modifier.compare(QLatin1String(name), Qt::CaseInsensitive) == 0;
        };
        // Several spellings share one modifier, and repeats do no harm as bits are only set. An
        // unknown modifier rejects the accelerator, because dropping it would report a combination
        // the desktop does not use.
        if (is("shift"))
            modifiers |= KeyCombo::shift;
        else if (is("control") || is("ctrl") || is("ctl") || is("primary"))
            modifiers |= KeyCombo::control;
        else if (is("alt") || is("mod1"))
            modifiers |= KeyCombo::option;
        else if (is("super") || is("meta") || is("mod4"))
            modifiers |= KeyCombo::command;
        else
            return std::nullopt;
    }
    // Modifiers alone, or an empty setting, name no key.
    if (rest.isEmpty()) return std::nullopt;
    return combo(X11Keys::symOfName(rest.toString()), modifiers);
}

std::optional<KeyCombo> fromKde(const QString& shortcut) {
    if (shortcut.size() > longestShortcut) return std::nullopt;
    const QString text = shortcut.trimmed();
    // KDE writes "none" for an action without a shortcut.
    if (text.isEmpty() || text.compare(QLatin1String("none"), Qt::CaseInsensitive) == 0) return std::nullopt;
    const QKeySequence sequence = QKeySequence::fromString(text, QKeySequence::PortableText);
    // A sequence of several strokes pressed one after another has no KeyCombo.
    if (sequence.count() != 1) return std::nullopt;
    const QKeyCombination pressed = sequence[0];
    const Qt::KeyboardModifiers mods = pressed.keyboardModifiers();
    // Modifiers beyond these four, such as the keypad's, have no counterpart below; ignoring them
    // would report a different shortcut.
    if (mods & ~(Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))
        return std::nullopt;
    quint64 modifiers = 0;
    if (mods & Qt::ShiftModifier) modifiers |= KeyCombo::shift;
    if (mods & Qt::ControlModifier) modifiers |= KeyCombo::control;
    if (mods & Qt::AltModifier) modifiers |= KeyCombo::option;
    // On Linux, Qt's Meta is the Super key, which fromGtk() maps to command as well.
    // "Meta+Shift+Print" therefore gives command and shift.
    if (mods & Qt::MetaModifier) modifiers |= KeyCombo::command;
    return combo(X11Keys::symOfQtKey(int(pressed.key())), modifiers);
}

// Each of the three captures gets a combination here. gnome() dereferences these entries without a
// check, so none may be dropped or left empty.
Keys stock() {
    Keys keys;
    keys.source = QStringLiteral("stock");
    take(keys, Capture::screen, {KeyCombo(printKey, KeyCombo::shift)});
    take(keys, Capture::selection, {KeyCombo(printKey, 0)});
    take(keys, Capture::toolbar, {KeyCombo(15, KeyCombo::control | KeyCombo::option | KeyCombo::shift)});
    // The window shot has no Capture value, so it goes into its own field and the held list but
    // not into the map.
    keys.window = take(keys, std::nullopt, {KeyCombo(printKey, KeyCombo::option)});
    return keys;
}

std::optional<Keys> gnome() {
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    if (!source) return std::nullopt;
    // TRUE searches the parent sources too. The reference returned is handed to Strings, which
    // releases it.
    GSettingsSchema* schema = g_settings_schema_source_lookup(source, "org.gnome.shell.keybindings", TRUE);
    // Tells only whether the schema is installed, not whether GNOME is running.
    if (!schema) return std::nullopt;
    const Strings strings(schema);
    const Keys fallback = stock();
    Keys keys;
    keys.source = QStringLiteral("gnome");
    // The stock combination serves only a key that cannot be read as a string list.
    const struct {
        const char* key;
        std::optional<Capture> capture;
        std::optional<KeyCombo> stock;
    } rows[] = {
        {"screenshot", Capture::screen, *fallback.map.at(Capture::screen)},
        {"show-screenshot-ui", Capture::selection, *fallback.map.at(Capture::selection)},
        {"show-screen-recording-ui", Capture::toolbar, *fallback.map.at(Capture::toolbar)},
        {"screenshot-window", std::nullopt, KeyCombo(printKey, KeyCombo::option)},
    };
    for (const auto& row : rows) {
        const std::optional<QStringList> values = strings.get(row.key);
        QList<std::optional<KeyCombo>> combos;
        // A missing setting differs from an emptied one: an empty list means the shortcut was
        // switched off, so nothing is added, and take() maps the capture to nullopt and holds
        // nothing.
        if (!values)
            combos << row.stock; // a GNOME Shell without this setting: its stock key
        else
            for (const QString& value : *values)
                combos << fromGtk(value);
        const std::optional<KeyCombo> first = take(keys, row.capture, combos);
        if (qstrcmp(row.key, "screenshot-window") == 0) keys.window = first;
    }
    return keys;
}

namespace {

Keys kdeKeys(const ToolConfigFile& file, bool spectacle) {
    Keys keys;
    keys.source = QStringLiteral("kde");
    // Gives nothing for a file that could not be parsed, so every row falls back to its default.
    // The nested group is asked first and wins if both are present.
    const auto entry = [&](const QByteArray& key) -> std::optional<QString> {
        if (file.state() != ToolConfigFile::State::ok) return std::nullopt;
        // Plasma 6 keeps a service's shortcuts in a nested group, Plasma 5 in a group of its own.
        for (const QByteArray& group :
             {QByteArray("services][org.kde.spectacle.desktop"), QByteArray("org.kde.spectacle.desktop")})
            if (std::optional<QString> value = file.value(group, key)) return value;
        return std::nullopt;
    };
    // An empty default means no key out of the box: splitting it yields no combinations, so such a
    // row counts only when the file names it.
    const struct {
        const char* key;
        std::optional<Capture> capture;
        const char* stock; // Spectacle's own default
    } rows[] = {
        {"FullScreenScreenShot", Capture::screen, "Shift+Print"},
        {"RectangularRegionScreenShot", Capture::selection, "Meta+Shift+Print"},
        {"_launch", Capture::toolbar, "Print"},
        {"ActiveWindowScreenShot", std::nullopt, "Meta+Print"},
        {"WindowUnderCursorScreenShot", std::nullopt, "Meta+Ctrl+Print"},
        {"CurrentMonitorScreenShot", std::nullopt, ""},
        {"OpenWithoutScreenshot", std::nullopt, ""},
        {"RecordRegion", std::nullopt, ""},
        {"RecordScreen", std::nullopt, ""},
        {"RecordWindow", std::nullopt, ""},
    };
    for (const auto& row : rows) {
        // Plasma 5: "current keys,default keys,description"; Plasma 6: the current keys alone.
        // Several keys are separated by tabs.
        const std::optional<QString> named = entry(row.key);
        // The default replaces only an entry that is absent. One that reads "none" stays and
        // yields no combination.
        const QString value = named.value_or(QString::fromLatin1(row.stock));
        const QString current = value.section(QLatin1Char(','), 0, 0);
        QList<std::optional<KeyCombo>> combos;
        // With tabs between keys, "Meta+Print<tab>Print,Meta+Print,Active Window" is cut at the
        // first comma and then gives two shortcuts: Meta+Print becomes the row's key, and both are
        // held.
        for (const QString& shortcut : current.split(QLatin1Char('\t'), Qt::SkipEmptyParts))
            combos << fromKde(shortcut);
        // Spectacle's own default is held only while Spectacle is there to hold it.
        const std::optional<KeyCombo> first = take(keys, row.capture, combos, named || spectacle);
        // Of the two window rows only this one sets the window key; the shortcut for the window
        // under the cursor is just held.
        if (qstrcmp(row.key, "ActiveWindowScreenShot") == 0) keys.window = first;
    }
    return keys;
}

// A file that cannot be read as KDE settings counts as empty: Spectacle's defaults apply.
ToolConfigFile kdeFile(const QByteArray& kglobalshortcutsrc) {
    return ToolConfigFile::fromBytes(kglobalshortcutsrc, ToolConfigFile::Dialect::kconfig);
}

} // namespace

// Parses the given bytes afresh at each call, without the kept copy that read() uses.
Keys kde(const QByteArray& kglobalshortcutsrc, bool spectacle) {
    return kdeKeys(kdeFile(kglobalshortcutsrc), spectacle);
}

Keys read() {
    // Asked before gnome(), because GNOME's schema can be installed on a KDE system too and would
    // otherwise win.
    if (kdeSession()) {
        // Read whenever a window names the keys or a shortcut is judged, on the main thread: the
        // file is read again only when it changed, and kept as read till then.
        static OutsideFile::Kept<ToolConfigFile> file(
            OutsideFile::settingsBound,
            [](const std::optional<QByteArray>& bytes) { return kdeFile(bytes.value_or(QByteArray())); });
        const QString path = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
                             QStringLiteral("/kglobalshortcutsrc");
        // Whether Spectacle is installed matters only for keys the file does not name.
        return kdeKeys(file.value(path), DesktopTraits::spectacleInstalled());
    }
    // Fails only when there is no schema; a GNOME with all its shortcuts switched off still
    // returns its own, empty result.
    if (std::optional<Keys> keys = gnome()) return *keys;
    return stock();
}

} // namespace DesktopShortcuts
