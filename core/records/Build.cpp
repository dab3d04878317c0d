/*
 * Turns the build stamp and the information dictionary into the facts and texts that identify the
 * running build. load() finds a stamp file and decode() checks it; stamp() keeps the result for
 * the life of the process, and the accessors read from that one copy. Name and version come from
 * the dictionary instead, through Branding::info().
 */
#include "records/Build.h"

#include "records/Branding.h"
#include "records/IsoDate.h"
#include "records/LocaleDates.h"

#include <QFile>
#include <QJsonDocument>
#include <QLocale>

namespace Build {

Stamp Stamp::fallback() {
    // The values go by position, in the order Stamp declares its fields.
    return {QStringLiteral("unknown"), QStringLiteral("unknown"), QString(), QStringLiteral("unknown"),
            QString()};
}

std::optional<Stamp> decode(const QByteArray& json) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) return std::nullopt;
    const QJsonObject object = document.object();
    Stamp out;
    // Each key is paired with the field it fills. A failure part way returns nothing, so a
    // half-filled stamp never gets out.
    const std::pair<const char*, QString*> fields[] = {{"sha", &out.sha},
                                                       {"subject", &out.subject},
                                                       {"committed", &out.committed},
                                                       {"branch", &out.branch},
                                                       {"built_at", &out.builtAt}};
    for (const auto& [key, field] : fields) {
        const QJsonValue value = object.value(QLatin1String(key));
        // A missing key yields an undefined value, which is no string either, so one test covers
        // both cases.
        if (!value.isString()) return std::nullopt;
        *field = value.toString();
    }
    return out;
}

Stamp load(const QString& root) {
    // The first file that exists decides: if it cannot be opened or decoded, the result is the
    // fallback and the second path is not tried.
    for (const QString& path : {root + "/Stamp/build-stamp.json", root + "/build-stamp.json"}) {
        QFile file(path);
        if (!file.exists()) continue;
        if (!file.open(QIODevice::ReadOnly)) return Stamp::fallback();
        return decode(file.readAll()).value_or(Stamp::fallback());
    }
    return Stamp::fallback();
}

const Stamp& stamp() {
    // With ":" as root the first path becomes ":/Stamp/build-stamp.json".
    static const Stamp loaded = load(QStringLiteral(":"));
    return loaded;
}

QString sha() {
    return stamp().sha;
}
QString subject() {
    return stamp().subject;
}
QString branch() {
    return stamp().branch;
}
bool dirty() {
    // The mark stays part of sha(), so shortText() shows it too.
    return stamp().sha.endsWith(u'+');
}
std::optional<QDateTime> committed() {
    return IsoDate::parse(stamp().committed);
}
std::optional<QDateTime> builtAt() {
    return IsoDate::parse(stamp().builtAt);
}

// The fallback differs from that of Branding::version(), which gives "0.0.0" for the same key.
QString version(const QJsonObject& info) {
    const QJsonValue v = info.value(QStringLiteral("CFBundleShortVersionString"));
    return v.isString() ? v.toString() : QStringLiteral("0");
}

QString version() {
    return version(Branding::info());
}

QString name(const QJsonObject& info) {
    for (const char* key : {"CFBundleDisplayName", "CFBundleName"}) {
        const QJsonValue v = info.value(QLatin1String(key));
        if (v.isString()) return v.toString();
    }
    return QStringLiteral("This app");
}

QString name() {
    return name(Branding::info());
}

QString shortText() {
    return "v" + version() + QStringLiteral(" \u00B7 ") + sha();
}

QString line() {
    return shortText() + " \u00B7 built " + when(builtAt());
}

QString when(const std::optional<QDateTime>& date, const QLocale& locale, const QTimeZone& zone) {
    if (!date || !date->isValid()) return QStringLiteral("unknown");
    // Converting to the zone comes first because it can change the day: 23:30 UTC on March 1 is
    // 1:30 on March 2 at two hours ahead.
    return LocaleDates::monthDayTime(date->toTimeZone(zone), locale);
}

} // namespace Build
