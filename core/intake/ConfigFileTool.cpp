/*
 * Points a screenshot program's own settings file at the inbox and later undoes that. route() and
 * restore() follow one path: take the program's lock, load the file, refuse it if a key cannot be
 * changed, compare the keys with what routing writes, edit lines in the loaded copy and save. They
 * share a JSON object in the preference domain, one per program, with a member per kind that maps
 * each key to its earlier raw line or null. Order matters: route() stores that memory before it
 * saves the file, and restore() drops it only after its own save succeeded.
 */
#include "intake/ConfigFileTool.h"

#include "intake/ScreencaptureDefaults.h"
#include "platform/PreferencesDomain.h"
#include "records/Branding.h"

#include <QJsonObject>
#include <QLockFile>
#include <QStandardPaths>
#include <QUrl>

namespace {

using Kind = ScreenshotTool::Kind;
using Key = ConfigFileTool::Key;
using Form = ConfigFileTool::Form;

// These words are the member names inside the stored memory, so a changed spelling would leave
// lines stored earlier unfound.
QString kindName(Kind kind) {
    return kind == Kind::screenshots ? QStringLiteral("screenshots") : QStringLiteral("recordings");
}

// Gives "General/savePath", or "/screenshot_dir" for a key without a group. route() stores under
// this id and restore() looks it up, so both must build it alike: an id not found reads as "the
// key was absent".
QString keyId(const Key& key) {
    return QString::fromUtf8(key.group + '/' + key.key);
}

// ---- the remembered lines, in Vantrel's own preference domain ----

QString memoryKey(const QString& tool) {
    return QStringLiteral("previousSettings.") + tool;
}

// A missing value and one that is not an object both give an empty object, so callers can look up
// or insert without a check.
QJsonObject memoryOf(const QString& tool) {
    const std::optional<QJsonValue> value =
        PreferencesDomain::current().copyValue(memoryKey(tool), Branding::bundleIdentifier);
    return value && value->isObject() ? value->toObject() : QJsonObject();
}

// Nothing means this kind is not routed as far as Vantrel knows. An object, even one whose lines
// are all null, means it was routed and can be restored.
std::optional<QJsonObject> remembered(const QString& tool, Kind kind) {
    const QJsonValue lines = memoryOf(tool).value(kindName(kind));
    if (!lines.isObject()) return std::nullopt;
    return lines.toObject();
}

// Once the last kind is gone, nullopt is passed instead of an empty object.
void storeMemory(const QString& tool, const QJsonObject& memory) {
    PreferencesDomain& domains = PreferencesDomain::current();
    domains.setValue(memoryKey(tool), memory.isEmpty() ? std::nullopt : std::optional<QJsonValue>(memory),
                     Branding::bundleIdentifier);
    domains.synchronize(Branding::bundleIdentifier);
}

// Reads the whole object, replaces one member and writes it back, so the lines of the other kind
// survive.
void remember(const QString& tool, Kind kind, const QJsonObject& lines) {
    QJsonObject memory = memoryOf(tool);
    memory.insert(kindName(kind), lines);
    storeMemory(tool, memory);
}

void forget(const QString& tool, Kind kind) {
    QJsonObject memory = memoryOf(tool);
    if (!memory.contains(kindName(kind))) return;
    memory.remove(kindName(kind));
    storeMemory(tool, memory);
}

// ---- values ----

// The folder a location value names: a path, or the local file of a file URL.
QString folderOf(Form form, const QString& value) {
    if (form == Form::path) return value;
    if (value.startsWith(QLatin1String("file:"), Qt::CaseInsensitive)) return QUrl(value).toLocalFile();
    if (value.startsWith(QLatin1Char('/'))) return value;
    return {};
}

// An absent or empty value is turned down before the comparison. Both sides pass through
// canonical() because the stored spelling can differ from the inbox's, as with the slash
// routedValue() appends for KDE.
bool namesFolder(Form form, const std::optional<QString>& value, const QString& folder) {
    if (!value) return false;
    const QString named = folderOf(form, *value);
    return !named.isEmpty() &&
           ScreencaptureDefaults::canonical(named) == ScreencaptureDefaults::canonical(folder);
}

QString routedValue(Form form, const QString& inbox) {
    switch (form) {
    case Form::path:
        return inbox;
    case Form::kdeUrl:
        return QUrl::fromLocalFile(inbox + QLatin1Char('/')).toString();
    case Form::gioUri:
        return QString::fromUtf8(QUrl::fromLocalFile(inbox).toEncoded());
    case Form::yes:
        return QStringLiteral("true");
    }
    return {};
}

// Whether the key holds what routing writes there.
bool holdsRouted(const ToolConfigFile& file, const Key& key, const QString& inbox) {
    const std::optional<QString> value = file.value(key.group, key.key);
    // "True" or " true " counts as routed and is left as written; another value, "1" included, is
    // replaced by "true".
    if (key.form == Form::yes)
        return value && value->trimmed().compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
    return namesFolder(key.form, value, inbox);
}

// Why the keys of the file cannot be changed, or nothing when they can.
std::optional<QString> refusal(const ToolConfigFile& file, const QList<Key>& keys) {
    // All keys are checked before the first edit, so a file is never routed in part because a
    // later key turns out unchangeable. An absent key has no line and passes the first and last
    // test.
    for (const Key& key : keys) {
        const QString name = QString::fromUtf8(key.key);
        // The memory holds one line per key and could not describe two.
        if (file.count(key.group, key.key) > 1)
            return QStringLiteral("its settings file %1 holds %2 more than once").arg(file.path(), name);
        if (file.locked(key.group, key.key))
            return QStringLiteral("its settings file %1 does not allow changing %2").arg(file.path(), name);
        // A line is there but no value can be read from it.
        if (file.line(key.group, key.key) && !file.value(key.group, key.key))
            return QStringLiteral("%2 in its settings file %1 holds a value of another form")
                .arg(file.path(), name);
    }
    return std::nullopt;
}

} // namespace

ConfigFileTool::Layout ConfigFileTool::flameshot() {
    return {QStringLiteral("flameshot"),
            QStringLiteral("Flameshot"),
            QStringLiteral("flameshot"),
            QStringLiteral("flameshot/flameshot.ini"),
            ToolConfigFile::Dialect::qsettings,
            {{"General", "savePath", Form::path}, {"General", "savePathFixed", Form::yes}},
            {}};
}

ConfigFileTool::Layout ConfigFileTool::spectacle() {
    return {QStringLiteral("spectacle"),
            QStringLiteral("Spectacle"),
            QStringLiteral("spectacle"),
            QStringLiteral("spectaclerc"),
            ToolConfigFile::Dialect::kconfig,
            {{"Save", "defaultSaveLocation", Form::kdeUrl},
             {"ImageSave", "imageSaveLocation", Form::kdeUrl},
             {"General", "autoSaveImage", Form::yes}},
            {{"VideoSave", "videoSaveLocation", Form::kdeUrl}}};
}

// The empty group addresses keys before the first header. With no recording keys, handles() is
// false for recordings.
ConfigFileTool::Layout ConfigFileTool::xfceScreenshooter() {
    return {QStringLiteral("xfce4-screenshooter"),
            QStringLiteral("Xfce Screenshooter"),
            QStringLiteral("xfce4-screenshooter"),
            QStringLiteral("xfce4/xfce4-screenshooter"),
            ToolConfigFile::Dialect::xfceRc,
            {{"", "screenshot_dir", Form::gioUri}},
            {}};
}

ConfigFileTool::ConfigFileTool(Layout layout) : m_layout(std::move(layout)) {}

bool ConfigFileTool::installed() const {
    return !QStandardPaths::findExecutable(m_layout.program).isEmpty();
}

QString ConfigFileTool::configPath() const {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QLatin1Char('/') +
           m_layout.file;
}

const QList<ConfigFileTool::Key>& ConfigFileTool::keys(Kind kind) const {
    return kind == Kind::screenshots ? m_layout.screenshots : m_layout.recordings;
}

ScreenshotTool::Result ConfigFileTool::leftAlone(const QString& why) const {
    return {Result::State::leftAlone, why};
}

ScreenshotTool::Result ConfigFileTool::route(Kind kind, const QString& inbox) {
    const QList<Key>& wanted = keys(kind);
    if (wanted.isEmpty()) return {Result::State::routed, {}};
    const QString path = configPath();
    bool held = false;
    // The lock lives until the method returns, so it spans load, edit and save, and a program
    // honouring it cannot write in between.
    const std::unique_ptr<QLockFile> lock = ToolConfigFile::lock(path, m_layout.dialect, &held);
    if (!held) return leftAlone(QStringLiteral("%1 was writing its settings").arg(m_layout.label));
    ToolConfigFile file = ToolConfigFile::load(path, m_layout.dialect);
    if (file.state() != ToolConfigFile::State::ok) return leftAlone(file.why());
    if (const std::optional<QString> why = refusal(file, wanted)) return leftAlone(*why);

    const Key& location = wanted.first();
    const bool atInbox = holdsRouted(file, location, inbox);
    QString note;
    bool rememberedNow = false;
    // Three cases: a location elsewhere is remembered, replacing an older memory, since that is
    // now the place to go back to. A location at the inbox with a memory keeps it, or the inbox
    // would be recorded as its own earlier location. One without a memory is handled below.
    if (!atInbox || !remembered(m_layout.name, kind)) {
        // The lines about to be replaced; a key that is absent is remembered as null. When the
        // location already names the inbox and nothing is remembered (an earlier memory was lost),
        // the program's own defaults are taken as the earlier values.
        QJsonObject lines;
        for (const Key& key : wanted) {
            const std::optional<QByteArray> line = file.line(key.group, key.key);
            // Judged key by key: if savePath names the inbox but savePathFixed is false, savePath
            // is remembered as null and the savePathFixed line as it stands.
            const bool assumeDefault = atInbox && holdsRouted(file, key, inbox);
            lines.insert(keyId(key),
                         line && !assumeDefault ? QJsonValue(QString::fromUtf8(*line)) : QJsonValue());
        }
        // Stored before the file is touched. If the process ends in between, restore() finds the
        // location elsewhere and merely forgets; the other order could lose the earlier lines.
        remember(m_layout.name, kind, lines);
        rememberedNow = true;
        if (atInbox)
            note = QStringLiteral(
                "it already saved into the inbox; its own default is taken as the earlier location");
    }

    bool changed = false;
    for (const Key& key : wanted) {
        // Skipping keys that are already right means a fully routed file is not written again.
        if (holdsRouted(file, key, inbox)) continue;
        file.setLine(key.group, key.key, file.lineFor(key.key, routedValue(key.form, inbox)));
        changed = true;
    }
    if (changed) {
        if (const std::optional<QString> why = file.save()) {
            // The location still points elsewhere, so the new memory describes a change that did
            // not happen. If it already named the inbox, the memory stays valid.
            if (rememberedNow && !atInbox) forget(m_layout.name, kind);
            return leftAlone(*why);
        }
    }
    return {Result::State::routed, note};
}

ScreenshotTool::Result ConfigFileTool::restore(Kind kind, const QString& inbox) {
    const std::optional<QJsonObject> lines = remembered(m_layout.name, kind);
    // Nothing remembered counts as restored, so a second call does no harm.
    if (!lines) return {Result::State::restored, {}};
    const QList<Key>& wanted = keys(kind);
    const QString path = configPath();
    bool held = false;
    const std::unique_ptr<QLockFile> lock = ToolConfigFile::lock(path, m_layout.dialect, &held);
    if (!held) return leftAlone(QStringLiteral("%1 was writing its settings").arg(m_layout.label));
    ToolConfigFile file = ToolConfigFile::load(path, m_layout.dialect);
    switch (file.state()) {
    case ToolConfigFile::State::ok:
        break;
    case ToolConfigFile::State::missing:
        // The user removed the file: there is nothing left to put back.
        forget(m_layout.name, kind);
        return {Result::State::restored, {}};
    case ToolConfigFile::State::unreadable:
        // Kept in memory for a later try.
        return leftAlone(file.why());
    // Unlike an unreadable file, a damaged one is not tried again: with the memory gone, the next
    // call reports restored at once.
    case ToolConfigFile::State::damaged:
        forget(m_layout.name, kind);
        return leftAlone(file.why());
    }
    if (const std::optional<QString> why = refusal(file, wanted)) {
        forget(m_layout.name, kind);
        return leftAlone(*why);
    }
    // If the location names another folder by now, no key is written, the saving switch included,
    // and only the memory is dropped.
    if (!wanted.isEmpty() && holdsRouted(file, wanted.first(), inbox)) {
        bool changed = false;
        for (const Key& key : wanted) {
            // A key the user changed meanwhile keeps the user's value.
            if (!holdsRouted(file, key, inbox)) continue;
            const QJsonValue earlier = lines->value(keyId(key));
            // A remembered null means the key was absent, so nullopt is passed in place of a line.
            file.setLine(key.group, key.key,
                         earlier.isString() ? std::optional<QByteArray>(earlier.toString().toUtf8())
                                            : std::nullopt);
            changed = true;
        }
        if (changed) {
            // Returns before forget(), so the earlier lines stay available for another try.
            if (const std::optional<QString> why = file.save()) return leftAlone(*why);
        }
    }
    forget(m_layout.name, kind);
    return {Result::State::restored, {}};
}

// Only reads, so it takes no lock. While a memory exists it wins over the file, which may name the
// inbox; a location remembered as null leaves the value empty.
QString ConfigFileTool::previousLocation(Kind kind) const {
    const QList<Key>& wanted = keys(kind);
    if (wanted.isEmpty()) return {};
    const Key& location = wanted.first();
    const ToolConfigFile file = ToolConfigFile::load(configPath(), m_layout.dialect);
    std::optional<QString> value;
    if (const std::optional<QJsonObject> lines = remembered(m_layout.name, kind)) {
        const QJsonValue line = lines->value(keyId(location));
        // The memory holds raw lines, so the value must be extracted by the rules of the file's
        // dialect.
        if (line.isString()) value = file.valueOf(line.toString().toUtf8());
    } else if (file.state() == ToolConfigFile::State::ok) {
        value = file.value(location.group, location.key);
    }
    return ScreencaptureDefaults::canonical(folderOf(location.form, value.value_or(QString())));
}
