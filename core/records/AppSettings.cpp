/*
 * Turns the settings into JSON and back, and compares and combines versions of them. Reading
 * starts from a default AppSettings and lets well-formed stored values replace its fields, so one
 * bad entry does not spoil the rest. droppedKeys() sends stored JSON through both directions to
 * find what does not come back, and merged() works field by field through eachField(). A new
 * setting therefore has to be added to fromJson(), toJson() and eachField() alike.
 */
#include "records/AppSettings.h"

#include "records/IsoDate.h"
#include "records/JsonFields.h"
#include "records/Paths.h"

#include <QJsonObject>

#include <limits>

namespace {

// Each reader assigns the field only when the stored value is good.
void readBool(const QJsonObject& o, const char* key, bool& field) {
    if (const auto v = JsonFields::boolean(o.value(QLatin1StringView(key)))) field = *v;
}

// An integer within [low, high]; any other value leaves the field at its default.
void readInteger(const QJsonObject& o, const char* key, qint64& field,
                 qint64 low = std::numeric_limits<qint64>::min(), qint64 high = std::numeric_limits<qint64>::max()) {
    // Both ends count as inside: with low 1, a stored 1 is taken and a 0 leaves the default.
    // Fields read without bounds take any integer.
    if (const auto v = JsonFields::integer(o.value(QLatin1StringView(key))); v && *v >= low && *v <= high)
        field = *v;
}

template <class E> void readEnum(const QJsonObject& o, const char* key, E& field) {
    if (const auto v = enumFromJson<E>(o.value(QLatin1StringView(key)))) field = *v;
}

std::optional<QDateTime> readDate(const QJsonObject& o, const char* key) {
    const auto text = JsonFields::string(o.value(QLatin1StringView(key)));
    return text ? IsoDate::parse(*text) : std::nullopt;
}

// The stored entries over the defaults; the defaults alone when the value is not an object or any
// entry is not an object. Entries whose key is no kind's raw value are dropped.
QMap<DestinationKind, DestinationSettings> readDestinations(const QJsonValue& value) {
    QMap<DestinationKind, DestinationSettings> result = AppSettings::defaultDestinations();
    if (!value.isObject()) return result;
    const QJsonObject object = value.toObject();
    // Gathered apart from the result, so that a bad entry found late can still return the
    // untouched defaults. The entry is tested before its key, so a malformed one rejects the whole
    // map even under an unknown key.
    QMap<DestinationKind, DestinationSettings> stored;
    for (auto it = object.begin(); it != object.end(); ++it) {
        const std::optional<DestinationSettings> entry = DestinationSettings::fromJson(it.value());
        if (!entry) return result;
        if (const std::optional<DestinationKind> kind = fromRaw<DestinationKind>(it.key()))
            stored.insert(*kind, *entry);
    }
    // Kinds that were not stored keep their default: with just the folder entry in the file, the
    // folder's settings are replaced and the other five stay.
    for (auto it = stored.begin(); it != stored.end(); ++it)
        result.insert(it.key(), it.value());
    return result;
}

void insertIfPresent(QJsonObject& o, const char* key, const std::optional<QJsonValue>& value) {
    if (value) o.insert(QLatin1StringView(key), *value);
}

} // namespace

const QMap<DestinationKind, DestinationSettings>& AppSettings::defaultDestinations() {
    static const QMap<DestinationKind, DestinationSettings> defaults{
        {DestinationKind::clipboard, DestinationSettings(true, std::nullopt, QString())},
        {DestinationKind::photos, DestinationSettings(true, std::nullopt, QStringLiteral("Screenshots"))},
        {DestinationKind::folder, DestinationSettings(false, std::nullopt, QString())},
        {DestinationKind::dropbox, DestinationSettings(false, std::nullopt, QString())},
        {DestinationKind::icloud, DestinationSettings(false, std::nullopt, QString())},
        {DestinationKind::link, DestinationSettings(false, std::nullopt, QString())},
    };
    return defaults;
}

KeyCombo AppSettings::defaultPasteOtherKeys() {
    // Key code 9 is V on the US layout, so the default is Control-Option-Command-V.
    return KeyCombo(9, KeyCombo::control | KeyCombo::option | KeyCombo::command);
}

JSONStore<AppSettings>& AppSettings::store() {
    static JSONStore<AppSettings> store(Paths::settings(), [] { return AppSettings(); });
    return store;
}

DestinationSettings AppSettings::destination(DestinationKind kind) const {
    // Looks in these settings first, then in the defaults, and ends with a default-constructed
    // DestinationSettings for a kind in neither, so callers get a value for any kind.
    if (const auto it = destinations.constFind(kind); it != destinations.cend()) return it.value();
    const auto& defaults = defaultDestinations();
    if (const auto it = defaults.constFind(kind); it != defaults.cend()) return it.value();
    return DestinationSettings();
}

QSet<DestinationKind> AppSettings::defaultsOn() const {
    QSet<DestinationKind> on;
    // Walks the kinds, not the map, so that one missing from `destinations` still counts with its
    // default.
    for (const DestinationKind kind : allCases<DestinationKind>())
        if (destination(kind).onByDefault) on.insert(kind);
    return on;
}

std::optional<AppSettings> AppSettings::fromJson(const QJsonDocument& document, QString* error) {
    // Failure is kept for a document that is no object at all, an array for example; bad values
    // inside one fall back field by field. `error` may be null.
    if (!document.isObject()) {
        if (error) *error = QStringLiteral("The settings are not a JSON object.");
        return std::nullopt;
    }
    return fromJson(document.object());
}

AppSettings AppSettings::fromJson(const QJsonObject& o) {
    AppSettings s;
    readEnum(o, "appearance", s.appearance);
    readBool(o, "showInDock", s.showInDock);
    readBool(o, "launchAtLogin", s.launchAtLogin);
    readBool(o, "routeMacShortcuts", s.routeMacShortcuts);
    // Optional fields such as this one are assigned outright: a stored value that cannot be read
    // leaves them unset, which is a state of its own.
    s.pausedUntil = readDate(o, "pausedUntil");
    s.previousScreenshotLocation = JsonFields::string(o, QStringLiteral("previousScreenshotLocation"));
    s.previousShowThumbnail = JsonFields::boolean(o, QStringLiteral("previousShowThumbnail"));
    readBool(o, "routeRecordings", s.routeRecordings);
    s.previousRecordingLocation = JsonFields::string(o, QStringLiteral("previousRecordingLocation"));
    readBool(o, "hideMacThumbnail", s.hideMacThumbnail);
    s.captureSelectionKeys = KeyCombo::fromJson(o.value(QStringLiteral("captureSelectionKeys")));
    s.captureWindowKeys = KeyCombo::fromJson(o.value(QStringLiteral("captureWindowKeys")));
    s.captureScreenKeys = KeyCombo::fromJson(o.value(QStringLiteral("captureScreenKeys")));
    readEnum(o, "clipboardForm", s.clipboardForm);
    readBool(o, "pasteOtherEnabled", s.pasteOtherEnabled);
    // Unlike the capture keys above, this field is not optional, so an unreadable combination
    // leaves the default in place.
    if (const auto keys = KeyCombo::fromJson(o.value(QStringLiteral("pasteOtherKeys"))))
        s.pasteOtherKeys = *keys;
    readInteger(o, "cardSeconds", s.cardSeconds, 1, maxCardSeconds);
    readEnum(o, "cardCorner", s.cardCorner);
    readBool(o, "playSound", s.playSound);
    s.destinations = readDestinations(o.value(QStringLiteral("destinations")));
    readEnum(o, "cardDefaults", s.cardDefaults);
    if (const auto link = LinkSettings::fromJson(o.value(QStringLiteral("link")))) s.link = *link;

    // Files from before the keep mode said "never keep" with keepRecentDays 0.
    const std::optional<KeepMode> mode = enumFromJson<KeepMode>(o.value(QStringLiteral("keepMode")));
    const std::optional<qint64> days = JsonFields::integer(o, QStringLiteral("keepRecentDays"));
    if (mode) {
        s.keepMode = *mode;
        // With a mode present, days that are absent or below 1 become 7: a mode of keep beside 0
        // days stays keep, with 7.
        s.keepRecentDays = days && *days >= 1 ? *days : 7;
    } else if (!days) {
        s.keepMode = KeepMode::keep;
        s.keepRecentDays = 7;
    } else if (*days == 0) {
        // The 0 moves into the mode and the days become 7, so the pair is written back with both
        // values different from the file; carried() allows for this.
        s.keepMode = KeepMode::never;
        s.keepRecentDays = 7;
    } else {
        s.keepMode = KeepMode::keep;
        s.keepRecentDays = *days;
    }

    readInteger(o, "keepRecentCount", s.keepRecentCount);
    if (const auto lock = LogLockSettings::fromJson(o.value(QStringLiteral("logLock")))) s.logLock = *lock;
    readInteger(o, "keepLogDays", s.keepLogDays);
    readBool(o, "reportSendingAllowed", s.reportSendingAllowed);
    readBool(o, "downloadUpdatesAutomatically", s.downloadUpdatesAutomatically);
    readBool(o, "installUpdatesAutomatically", s.installUpdatesAutomatically);
    readBool(o, "updateSwitchesMigrated", s.updateSwitchesMigrated);
    readBool(o, "hasSeenWelcome", s.hasSeenWelcome);
    readInteger(o, "welcomeStep", s.welcomeStep);
    return s;
}

QJsonDocument AppSettings::toJson() const {
    // Maps an optional field to an optional JSON value, for insertIfPresent() to write or skip.
    // The return type is spelled out because the two returns differ in type.
    const auto optional = [](const auto& value, auto convert) -> std::optional<QJsonValue> {
        if (!value) return std::nullopt;
        return convert(*value);
    };
    const auto combo = [](const KeyCombo& k) { return QJsonValue(k.toJson()); };
    const auto text = [](const QString& t) { return QJsonValue(t); };

    QJsonObject dest;
    for (auto it = destinations.cbegin(); it != destinations.cend(); ++it)
        dest.insert(rawValue(it.key()), it.value().toJson());

    QJsonObject o{
        {QStringLiteral("appearance"), enumToJson(appearance)},
        {QStringLiteral("showInDock"), showInDock},
        {QStringLiteral("launchAtLogin"), launchAtLogin},
        {QStringLiteral("routeMacShortcuts"), routeMacShortcuts},
        {QStringLiteral("routeRecordings"), routeRecordings},
        {QStringLiteral("hideMacThumbnail"), hideMacThumbnail},
        {QStringLiteral("clipboardForm"), enumToJson(clipboardForm)},
        {QStringLiteral("pasteOtherEnabled"), pasteOtherEnabled},
        {QStringLiteral("pasteOtherKeys"), pasteOtherKeys.toJson()},
        {QStringLiteral("cardSeconds"), cardSeconds},
        {QStringLiteral("cardCorner"), enumToJson(cardCorner)},
        {QStringLiteral("playSound"), playSound},
        {QStringLiteral("destinations"), dest},
        {QStringLiteral("cardDefaults"), enumToJson(cardDefaults)},
        {QStringLiteral("link"), link.toJson()},
        {QStringLiteral("keepMode"), enumToJson(keepMode)},
        {QStringLiteral("keepRecentDays"), keepRecentDays},
        {QStringLiteral("keepRecentCount"), keepRecentCount},
        {QStringLiteral("logLock"), logLock.toJson()},
        {QStringLiteral("keepLogDays"), keepLogDays},
        {QStringLiteral("reportSendingAllowed"), reportSendingAllowed},
        {QStringLiteral("downloadUpdatesAutomatically"), downloadUpdatesAutomatically},
        {QStringLiteral("installUpdatesAutomatically"), installUpdatesAutomatically},
        {QStringLiteral("updateSwitchesMigrated"), updateSwitchesMigrated},
        {QStringLiteral("hasSeenWelcome"), hasSeenWelcome},
        {QStringLiteral("welcomeStep"), welcomeStep},
    };
    insertIfPresent(o, "pausedUntil",
                    optional(pausedUntil, [](const QDateTime& d) { return QJsonValue(IsoDate::format(d)); }));
    insertIfPresent(o, "previousScreenshotLocation", optional(previousScreenshotLocation, text));
    insertIfPresent(o, "previousShowThumbnail",
                    optional(previousShowThumbnail, [](bool b) { return QJsonValue(b); }));
    insertIfPresent(o, "previousRecordingLocation", optional(previousRecordingLocation, text));
    insertIfPresent(o, "captureSelectionKeys", optional(captureSelectionKeys, combo));
    insertIfPresent(o, "captureWindowKeys", optional(captureWindowKeys, combo));
    insertIfPresent(o, "captureScreenKeys", optional(captureScreenKeys, combo));
    return QJsonDocument(o);
}

namespace {

// Whether a stored value survives as the value written back for it.
bool carried(const QString& path, const QJsonValue& stored, const QJsonValue& written,
             const QJsonObject& top) {
    // Reached for values that are not objects on both sides. The tests below list the differences
    // that lose no meaning; any other difference counts as dropped.
    if (stored == written) return true;
    if (stored.isNull() && written.isUndefined()) return true; // null and absent both mean absent
    if (path == QLatin1String("keepMode") && stored.isString()) {
        const QString name = stored.toString();
        return (name == QLatin1String("always") && written == QJsonValue(QStringLiteral("keep"))) ||
               (name == QLatin1String("whenTicked") && written == QJsonValue(QStringLiteral("discard")));
    }
    // Needs `top`, as the answer depends on another key: without a keepMode, a stored 0 is written
    // as 7 yet survives as the mode. With a keepMode string beside it, the 0 is lost and counts as
    // dropped.
    if (path == QLatin1String("keepRecentDays") && !top.value(QStringLiteral("keepMode")).isString())
        return JsonFields::integer(stored) == 0; // the older "never keep", carried into keepMode
    if (path == QLatin1String("pausedUntil") && stored.isString() && written.isString()) {
        // Compares moments, not spelling, so the same time written with another offset survives.
        // The test of `a` matters: two unparsable texts would otherwise be equal as two empty
        // results.
        const std::optional<QDateTime> a = IsoDate::parse(stored.toString());
        return a && a == IsoDate::parse(written.toString());
    }
    return false;
}

void collectDropped(const QJsonObject& stored, const QJsonObject& written, const QJsonObject& top,
                    const QString& prefix, QStringList& out) {
    for (auto it = stored.begin(); it != stored.end(); ++it) {
        // A key inside `link` is reported as "link." and its name, which also keeps it apart from
        // the top-level keys that carried() treats specially.
        const QString path = prefix.isEmpty() ? it.key() : prefix + QLatin1Char('.') + it.key();
        const QJsonValue mine = written.value(it.key());
        // Goes inward when both sides hold an object. Where the written side has none, the whole
        // object is reported as one path instead of its single keys.
        if (it.value().isObject() && mine.isObject()) {
            collectDropped(it.value().toObject(), mine.toObject(), top, path, out);
            continue;
        }
        if (!carried(path, it.value(), mine, top)) out << path;
    }
}

// Calls `f` with a pointer to every field of AppSettings; a new field belongs here too.
template <class F> void eachField(F&& f) {
    // The list is kept by hand, and merged() sees nothing beyond it: a change to a field missing
    // here would be lost without an error.
    f(&AppSettings::appearance);
    f(&AppSettings::showInDock);
    f(&AppSettings::launchAtLogin);
    f(&AppSettings::routeMacShortcuts);
    f(&AppSettings::pausedUntil);
    f(&AppSettings::previousScreenshotLocation);
    f(&AppSettings::previousShowThumbnail);
    f(&AppSettings::routeRecordings);
    f(&AppSettings::previousRecordingLocation);
    f(&AppSettings::hideMacThumbnail);
    f(&AppSettings::captureSelectionKeys);
    f(&AppSettings::captureWindowKeys);
    f(&AppSettings::captureScreenKeys);
    f(&AppSettings::clipboardForm);
    f(&AppSettings::pasteOtherEnabled);
    f(&AppSettings::pasteOtherKeys);
    f(&AppSettings::cardSeconds);
    f(&AppSettings::cardCorner);
    f(&AppSettings::playSound);
    f(&AppSettings::destinations);
    f(&AppSettings::cardDefaults);
    f(&AppSettings::link);
    f(&AppSettings::keepMode);
    f(&AppSettings::keepRecentDays);
    f(&AppSettings::keepRecentCount);
    f(&AppSettings::logLock);
    f(&AppSettings::keepLogDays);
    f(&AppSettings::reportSendingAllowed);
    f(&AppSettings::downloadUpdatesAutomatically);
    f(&AppSettings::installUpdatesAutomatically);
    f(&AppSettings::updateSwitchesMigrated);
    f(&AppSettings::hasSeenWelcome);
    f(&AppSettings::welcomeStep);
}

} // namespace

QStringList AppSettings::droppedKeys(const QJsonObject& stored) {
    QStringList out;
    // Walks the stored keys alone, so defaults added by writing are not reported. A text under
    // `showInDock` comes back as a bool and is listed; so is an unknown key, which writing does
    // not produce.
    collectDropped(stored, fromJson(stored).toJson().object(), stored, QString(), out);
    return out;
}

AppSettings AppSettings::merged(const AppSettings& base, const AppSettings& before,
                                const AppSettings& after) {
    // Lays on `base` just what changed from `before` to `after`: with cardSeconds 5 in `base`, 8
    // before and 12 after, the result is 12; with 8 after as well, it stays 5.
    AppSettings out = base;
    eachField([&](auto member) {
        // A field is taken whole. Changing one destination therefore brings the entire map from
        // `after`, including its entries for other kinds.
        if (!(before.*member == after.*member)) out.*member = after.*member;
    });
    return out;
}
