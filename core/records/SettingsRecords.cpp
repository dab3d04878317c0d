/*
 * Maps the settings' enumerations and small records to JSON and to the text shown for them, and
 * reads them back. For each enumeration one constant table holds raw name and label side by side,
 * and the lookups in both directions, the case lists and the labels all read that table. The
 * records pair a static fromJson with a toJson that must agree on key names. Destination and link
 * settings let a bad key fall back to its default, while the log lock settings turn down the whole
 * object.
 */
#include "records/SettingsRecords.h"

#include "platform/PlatformWords.h"
#include "records/JsonFields.h"

#include <QDir>
#include <QFileInfo>

#include <array>
#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace {

// One row per case: the case, its raw value and its label.
template <class E> struct Row {
    E value;
    const char* raw;
    const char* label;
};

// Declared without a definition, so using the lookups with an enumeration that has no table fails
// to compile.
template <class E> struct Table;

// The row order is the order allCases hands out, so it has to follow the enumeration's
// declaration. The array size is written by hand: a surplus row does not compile, but a missing
// one leaves a zeroed row whose raw and label are null.
template <> struct Table<DestinationKind> {
    static constexpr std::array<Row<DestinationKind>, 6> rows{{
        {DestinationKind::clipboard, "clipboard", "Clipboard"},
        {DestinationKind::photos, "photos", "Photos"},
        {DestinationKind::folder, "folder", "Folder"},
        {DestinationKind::dropbox, "dropbox", "Dropbox"},
        {DestinationKind::icloud, "icloud", "iCloud Drive"},
        {DestinationKind::link, "link", "Link"},
    }};
};

template <> struct Table<Appearance> {
    static constexpr std::array<Row<Appearance>, 3> rows{{
        {Appearance::system, "system", "Match System"},
        {Appearance::light, "light", "Light"},
        {Appearance::dark, "dark", "Dark"},
    }};
};

template <> struct Table<HUDCorner> {
    static constexpr std::array<Row<HUDCorner>, 4> rows{{
        {HUDCorner::bottomRight, "bottomRight", "Bottom right"},
        {HUDCorner::bottomLeft, "bottomLeft", "Bottom left"},
        {HUDCorner::topRight, "topRight", "Top right"},
        {HUDCorner::topLeft, "topLeft", "Top left"},
    }};
};

template <> struct Table<ClipboardForm> {
    static constexpr std::array<Row<ClipboardForm>, 2> rows{{
        {ClipboardForm::image, "image", "The picture"},
        {ClipboardForm::path, "path", "The file's path"},
    }};
};

// The older stored names "always" and "whenTicked" have no rows here, so fromRaw rejects them and
// rawValue never writes them; only enumFromJson<KeepMode> understands them.
template <> struct Table<KeepMode> {
    static constexpr std::array<Row<KeepMode>, 4> rows{{
        {KeepMode::keep, "keep", "Keep"},
        {KeepMode::discard, "discard", "Discard"},
        {KeepMode::last, "last", "Whatever I chose last shot"},
        {KeepMode::never, "never", "Never: no checkbox on the card"},
    }};
};

template <> struct Table<CardDefaults> {
    static constexpr std::array<Row<CardDefaults>, 2> rows{{
        {CardDefaults::switches, "switches", "The switches below"},
        {CardDefaults::lastShot, "lastShot", "Where your last shot went"},
    }};
};

// Returns a reference into constant static storage, so the row's text pointers stay valid for the
// whole run.
template <class E> const Row<E>& rowOf(E value) {
    for (const Row<E>& row : Table<E>::rows)
        if (row.value == value) return row;
    return Table<E>::rows.front(); // unreachable for a valid case
}

// Copies the bare cases out of the rows, because a span over E needs them next to each other in
// memory. The length comes from the table at compile time.
template <class E> std::array<E, Table<E>::rows.size()> casesOf() {
    std::array<E, Table<E>::rows.size()> cases{};
    for (size_t i = 0; i < cases.size(); ++i)
        cases[i] = Table<E>::rows[i].value;
    return cases;
}

struct DestinationTexts {
    DestinationKind kind;
    const char* symbol;
    const char* blurb;
};

// Every destination needs an entry here as well as in its Table; textsOf would give a kind without
// one the clipboard's symbol and blurb.
constexpr std::array<DestinationTexts, 6> destinationTexts{{
    {DestinationKind::clipboard, "doc.on.clipboard",
     "Ready to paste into a message, a chat or a document the moment the shot is taken."},
    {DestinationKind::photos, "photo.on.rectangle.angled",
     "Into your photo library, the Vantrel Photos folder in your Pictures, in an album if you name one."},
    {DestinationKind::folder, "folder", "A copy kept in a folder on this computer."},
    {DestinationKind::dropbox, "shippingbox", "A copy in your Dropbox folder, where Dropbox syncs it."},
    {DestinationKind::icloud, "icloud",
     "A copy in iCloud Drive, where it follows you to your other devices."},
    {DestinationKind::link, "link",
     "Uploaded to your own storage bucket, with the public link copied for pasting."},
}};

const DestinationTexts& textsOf(DestinationKind kind) {
    for (const DestinationTexts& t : destinationTexts)
        if (t.kind == kind) return t;
    return destinationTexts.front();
}

// Spaces and tabs (Unicode space separators included), but not line breaks.
bool isBlank(QChar c) {
    // A tab is a control character in Unicode, not a space separator, so it needs its own test.
    // Line feed and carriage return are control characters too, and U+2028 is a line separator, so
    // all three stay out.
    return c == u'\t' || c.category() == QChar::Separator_Space;
}

// Narrows a half-open range from both ends. For "  eu " begin stops at 2 and end at 4, giving
// "eu". For text that is all blanks begin reaches end, the second loop does not run, and the
// result is empty.
QString trimmedOfBlanks(const QString& text) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isBlank(text.at(begin)))
        ++begin;
    while (end > begin && isBlank(text.at(end - 1)))
        --end;
    return text.mid(begin, end - begin);
}

// The home folder of the named user, or nothing when there is no such user.
std::optional<QString> homeOf(const QString& user) {
    // sysconf gives -1 when the system names no size, hence the fixed fallback.
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? size_t(size) : 16384);
    passwd entry{};
    passwd* result = nullptr;
    // Held in a variable so that the bytes outlive the call that receives the pointer.
    const QByteArray name = user.toLocal8Bit();
    // An unknown user is reported as success with a null result, so both the return code and the
    // pointer are tested. A real failure, such as a buffer that is too small, also ends as
    // nothing.
    if (getpwnam_r(name.constData(), &entry, buffer.data(), buffer.size(), &result) != 0 || !result)
        return std::nullopt;
    // pw_dir points into the local buffer, so the name is decoded into a string of its own before
    // the buffer goes.
    return QFile::decodeName(result->pw_dir);
}

// "~" and "~/x" use the home folder, "~user" and "~user/x" that user's home; an unknown user or
// any other path is left as written.
QString expandTilde(const QString& path) {
    if (!path.startsWith(u'~')) return path;
    const qsizetype slash = path.indexOf(u'/');
    // For "~ann/shots" the slash is at 4, so the user is the 3 characters "ann" and the rest is
    // "/shots". For "~/x" the length is 0 and the user is empty. Without a slash the length -1
    // takes everything after the tilde.
    const QString user = path.mid(1, slash < 0 ? -1 : slash - 1);
    const QString rest = slash < 0 ? QString() : path.mid(slash);
    if (user.isEmpty()) return QDir::homePath() + rest;
    const std::optional<QString> home = homeOf(user);
    return home ? *home + rest : path;
}

} // namespace

// The span only borrows its elements, so they live in a function static, built on the first call
// and kept until the program ends.
template <class E> std::span<const E> allCases() {
    static const auto cases = casesOf<E>();
    return cases;
}

template <class E> std::optional<E> fromRaw(const QString& text) {
    for (const Row<E>& row : Table<E>::rows)
        if (text == QLatin1StringView(row.raw)) return row.value;
    return std::nullopt;
}

// A value that is not a string and a string that is no raw value both give nothing, so a caller
// cannot tell the two apart.
template <class E> std::optional<E> enumFromJson(const QJsonValue& value) {
    const std::optional<QString> text = JsonFields::string(value);
    if (!text) return std::nullopt;
    return fromRaw<E>(*text);
}

// The older names are tested before the table because it has no rows for them. Without these tests
// both would reach the final fallback, which suits "always" but would turn "whenTicked" from
// discard into keep.
template <> std::optional<KeepMode> enumFromJson<KeepMode>(const QJsonValue& value) {
    const std::optional<QString> text = JsonFields::string(value);
    if (!text) return std::nullopt;
    if (*text == u"always") return KeepMode::keep;
    if (*text == u"whenTicked") return KeepMode::discard;
    return fromRaw<KeepMode>(*text).value_or(KeepMode::keep);
}

// The templates are defined in this source file, so other files can link only against the
// instantiations made here. A new enumeration needs its Table, the overloads declared in the
// header, a line in the list below, and an enumFromJson instantiation.
#define VANTREL_SETTINGS_ENUM(E)                                                                             \
    template std::span<const E> allCases<E>();                                                               \
    template std::optional<E> fromRaw<E>(const QString&);                                                    \
    QString rawValue(E value) {                                                                              \
        return QString::fromLatin1(rowOf(value).raw);                                                        \
    }                                                                                                        \
    QString label(E value) {                                                                                 \
        return PlatformWords::say(QString::fromUtf8(rowOf(value).label));                                    \
    }

VANTREL_SETTINGS_ENUM(DestinationKind)
VANTREL_SETTINGS_ENUM(Appearance)
VANTREL_SETTINGS_ENUM(HUDCorner)
VANTREL_SETTINGS_ENUM(ClipboardForm)
VANTREL_SETTINGS_ENUM(KeepMode)
VANTREL_SETTINGS_ENUM(CardDefaults)
#undef VANTREL_SETTINGS_ENUM

template std::optional<DestinationKind> enumFromJson<DestinationKind>(const QJsonValue&);
template std::optional<Appearance> enumFromJson<Appearance>(const QJsonValue&);
template std::optional<HUDCorner> enumFromJson<HUDCorner>(const QJsonValue&);
template std::optional<ClipboardForm> enumFromJson<ClipboardForm>(const QJsonValue&);
// KeepMode is not in this list because its full specialization above is already an ordinary
// function definition.
template std::optional<CardDefaults> enumFromJson<CardDefaults>(const QJsonValue&);

QString symbol(DestinationKind kind) {
    return QString::fromLatin1(textsOf(kind).symbol);
}
QString blurb(DestinationKind kind) {
    return PlatformWords::say(QString::fromUtf8(textsOf(kind).blurb));
}

// DestinationSettings

DestinationSettings::DestinationSettings(bool onByDefault, std::optional<QString> folderPath, QString album)
    : onByDefault(onByDefault), folderPath(std::move(folderPath)), album(std::move(album)) {}

std::optional<QUrl> DestinationSettings::folderURL() const {
    if (!folderPath) return std::nullopt;
    // The tilde is expanded first, since QFileInfo takes "~" as an ordinary character and would
    // treat the path as relative. A path that is still relative afterwards is resolved against the
    // current directory.
    QString path = QFileInfo(expandTilde(*folderPath)).absoluteFilePath();
    // Resolving a name against a URL replaces whatever follows its last slash: "x" against "/a/b"
    // gives "/a/x", against "/a/b/" it gives "/a/b/x".
    if (!path.endsWith(u'/')) path += u'/';
    return QUrl::fromLocalFile(path);
}

std::optional<DestinationSettings> DestinationSettings::fromJson(const QJsonValue& value) {
    if (!value.isObject()) return std::nullopt;
    const QJsonObject object = value.toObject();
    DestinationSettings settings;
    settings.onByDefault = JsonFields::boolean(object, QStringLiteral("onByDefault")).value_or(false);
    // Stays optional, unlike its neighbours, because having no folder chosen is a state of its own
    // that folderURL passes on.
    settings.folderPath = JsonFields::string(object, QStringLiteral("folderPath"));
    settings.album = JsonFields::string(object, QStringLiteral("album")).value_or(QString());
    return settings;
}

QJsonObject DestinationSettings::toJson() const {
    QJsonObject object{{QStringLiteral("onByDefault"), onByDefault}, {QStringLiteral("album"), album}};
    // The key is left out rather than written as null, so an absent folder is absent again when
    // read back.
    if (folderPath) object.insert(QStringLiteral("folderPath"), *folderPath);
    return object;
}

// LinkSettings

bool LinkSettings::isConfigured() const {
    // The list holds pointers to the members, so no strings are copied. Region is not among them
    // because effectiveRegion supplies a value when it is blank.
    for (const QString* field : {&endpoint, &bucket, &accessKeyID, &publicBaseURL})
        if (field->trimmed().isEmpty()) return false;
    return true;
}

// Uses trimmedOfBlanks, since QString::trimmed would strip line breaks as well. " eu-west-1 "
// gives "eu-west-1", and two spaces give "auto".
QString LinkSettings::effectiveRegion() const {
    const QString trimmed = trimmedOfBlanks(region);
    return trimmed.isEmpty() ? QStringLiteral("auto") : trimmed;
}

std::optional<QUrl> LinkSettings::webURL(const QString& text) {
    // Strict mode refuses a malformed address instead of repairing it, so surrounding white space
    // has to go first. Text without a scheme, such as "example.com/x", parses as a relative URL
    // and is refused on the next line.
    const QUrl url(text.trimmed(), QUrl::StrictMode);
    if (!url.isValid() || url.isRelative()) return std::nullopt;
    const QString scheme = url.scheme().toLower();
    const QString host = url.host().toLower();
    // An address can have a scheme and still no host, as "mailto:" ones do.
    if (scheme.isEmpty() || host.isEmpty()) return std::nullopt;
    if (scheme == u"https") return url;
    if (scheme == u"http") {
        // The whole host is compared, so "localhost.example.com" does not pass over http. The IPv6
        // loopback is listed with and without brackets, so either spelling of the host matches.
        static const QStringList loopback{QStringLiteral("127.0.0.1"), QStringLiteral("localhost"),
                                          QStringLiteral("::1"), QStringLiteral("[::1]")};
        if (loopback.contains(host)) return url;
    }
    return std::nullopt;
}

std::optional<LinkSettings> LinkSettings::fromJson(const QJsonValue& value) {
    if (!value.isObject()) return std::nullopt;
    const QJsonObject object = value.toObject();
    LinkSettings settings;
    // Assigns only when a string was found, so the member initializers survive; this is what keeps
    // the region at "auto" when its key is missing.
    const auto read = [&object](const QString& key, QString& field) {
        if (const std::optional<QString> text = JsonFields::string(object, key)) field = *text;
    };
    read(QStringLiteral("endpoint"), settings.endpoint);
    read(QStringLiteral("bucket"), settings.bucket);
    read(QStringLiteral("region"), settings.region);
    read(QStringLiteral("accessKeyID"), settings.accessKeyID);
    read(QStringLiteral("publicBaseURL"), settings.publicBaseURL);
    read(QStringLiteral("prefix"), settings.prefix);
    return settings;
}

// These key names are repeated from fromJson. Changing one in a single place would make the saved
// value read as missing, and the default would take its place without any error.
QJsonObject LinkSettings::toJson() const {
    return QJsonObject{
        {QStringLiteral("endpoint"), endpoint},
        {QStringLiteral("bucket"), bucket},
        {QStringLiteral("region"), region},
        {QStringLiteral("accessKeyID"), accessKeyID},
        {QStringLiteral("publicBaseURL"), publicBaseURL},
        {QStringLiteral("prefix"), prefix},
    };
}

// LogLockSettings

std::optional<LogLockSettings> LogLockSettings::fromJson(const QJsonValue& value) {
    if (!value.isObject()) return std::nullopt;
    const QJsonObject object = value.toObject();
    LogLockSettings settings;
    // Missing and wrong are kept apart: a missing or null key leaves the default, but a present
    // key of the wrong type rejects the whole record, askToUnlock and graceSeconds together.
    const QJsonValue ask = object.value(QStringLiteral("askToUnlock"));
    if (!JsonFields::isMissing(ask)) {
        const std::optional<bool> b = JsonFields::boolean(ask);
        if (!b) return std::nullopt;
        settings.askToUnlock = *b;
    }
    const QJsonValue grace = object.value(QStringLiteral("graceSeconds"));
    if (!JsonFields::isMissing(grace)) {
        const std::optional<qint64> n = JsonFields::integer(grace);
        // Both ends are allowed: 0 and 86400 pass, while -1 and 86401 reject the record rather
        // than being clamped. The empty case is tested first because the comparisons read the
        // value.
        if (!n || *n < 0 || *n > maxGraceSeconds) return std::nullopt;
        settings.graceSeconds = *n;
    }
    return settings;
}

QJsonObject LogLockSettings::toJson() const {
    return QJsonObject{{QStringLiteral("askToUnlock"), askToUnlock},
                       {QStringLiteral("graceSeconds"), graceSeconds}};
}
