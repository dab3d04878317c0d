/*
 * Reads and writes the save locations and the thumbnail switch in one preferences domain, and
 * compares folder paths as normalised text. Each read asks PreferencesDomain::current() again, so
 * no copy here can go stale. A write sets its keys, synchronises, and then leaves an event in the
 * flight recorder. Throughout, a missing optional means "no value" and is kept apart from the
 * empty text.
 */
#include "intake/ScreencaptureDefaults.h"

#include "platform/PreferencesDomain.h"
#include "records/FlightRecorder.h"

#include <QDir>
#include <QJsonValue>
#include <QStandardPaths>
#include <QVariant>

namespace ScreencaptureDefaults {

namespace {

// A missing value and one of another type give the same answer, while a stored empty text comes
// back as text.
std::optional<QString> text(const QString& key) {
    const std::optional<QJsonValue> value = PreferencesDomain::current().copyValue(key, domainName);
    if (!value || !value->isString()) return std::nullopt;
    return value->toString();
}

// Keeps the two cases apart for setValue(): nothing stays nothing, and the empty text becomes a
// real string value.
std::optional<QJsonValue> asValue(const std::optional<QString>& path) {
    if (!path) return std::nullopt;
    return QJsonValue(*path);
}

QString written(const std::optional<QString>& path) {
    return path ? *path : QStringLiteral("(cleared)");
}

// Records no event itself, since its two callers log different fields: releaseRecordingLocation()
// adds a "why".
void writeRecordingLocation(const std::optional<QString>& path) {
    PreferencesDomain& domains = PreferencesDomain::current();
    domains.setValue(recordingLocationKey, asValue(path), domainName);
    domains.synchronize(domainName);
}

} // namespace

std::optional<QString> location() {
    return text(locationKey);
}

void setLocation(const std::optional<QString>& path) {
    PreferencesDomain& domains = PreferencesDomain::current();
    domains.setValue(locationKey, asValue(path), domainName);
    domains.setValue(screenshotLocationKey, asValue(path), domainName);
    domains.synchronize(domainName);
    FlightRecorder::shared().record(QStringLiteral("screencapture-location"),
                                    {{QStringLiteral("to"), written(path)}});
}

std::optional<QString> recordingLocation() {
    return text(recordingLocationKey);
}

void setRecordingLocation(const std::optional<QString>& path) {
    writeRecordingLocation(path);
    FlightRecorder::shared().record(QStringLiteral("screencapture-recording-location"),
                                    {{QStringLiteral("to"), written(path)}});
}

bool floatsThumbnail() {
    return false;
}

std::optional<bool> showThumbnail() {
    const std::optional<QJsonValue> value =
        PreferencesDomain::current().copyValue(showThumbnailKey, domainName);
    if (!value) return std::nullopt;
    if (value->isBool()) return value->toBool();
    if (value->isDouble()) {
        // Integers are compared as integers, so that a large stored integer never rounds to 0.
        const QVariant number = value->toVariant();
        if (number.typeId() == QMetaType::LongLong) return number.toLongLong() != 0;
        // Reached for numbers not held as integers: 0.5 is not zero and so counts as true.
        return value->toDouble() != 0.0;
    }
    return std::nullopt;
}

void setShowThumbnail(std::optional<bool> show) {
    PreferencesDomain& domains = PreferencesDomain::current();
    domains.setValue(showThumbnailKey, show ? std::optional<QJsonValue>(QJsonValue(*show)) : std::nullopt,
                     domainName);
    domains.synchronize(domainName);
    FlightRecorder::shared().record(
        QStringLiteral("screencapture-thumbnail"),
        {{QStringLiteral("to"),
          show ? (*show ? QStringLiteral("true") : QStringLiteral("false")) : QStringLiteral("(cleared)")}});
}

void releaseRecordingLocation(const QString& path, const std::optional<QString>& to) {
    // The texts are compared as stored, without canonical(): "/a/b/" does not match "/a/b". A
    // missing location differs from every path, so nothing is written then either.
    if (recordingLocation() != path) return;
    writeRecordingLocation(to);
    FlightRecorder::shared().record(
        QStringLiteral("screencapture-recording-location"),
        {{QStringLiteral("to"), written(to)},
         {QStringLiteral("why"), QStringLiteral("an earlier build pointed recordings at the inbox")}});
}

QString systemDefaultLocation() {
    const QStringList desktops = QStandardPaths::standardLocations(QStandardPaths::DesktopLocation);
    if (!desktops.isEmpty() && !desktops.first().isEmpty()) return desktops.first();
    return QDir::homePath() + QStringLiteral("/Desktop");
}

// Works on the text without resolving links, so the folder need not exist. "~/Shots/../Pics/"
// becomes the home folder plus "/Pics"; "~name" is not expanded and counts as a relative path.
QString canonical(const QString& path) {
    if (path.isEmpty()) return {};
    QString p = path;
    if (p == QLatin1String("~"))
        p = QDir::homePath();
    else if (p.startsWith(QLatin1String("~/")))
        p = QDir::homePath() + p.mid(1);
    p = QDir::cleanPath(QDir::current().absoluteFilePath(p));
    // The length check keeps the root "/" from being cut to nothing.
    while (p.size() > 1 && p.endsWith(QLatin1Char('/')))
        p.chop(1);
    return p;
}

bool locationIs(const QString& folder) {
    const std::optional<QString> current = location();
    // Two empty texts would compare equal after canonical(), so an empty one on either side is
    // ruled out first.
    return current && !current->isEmpty() && !folder.isEmpty() && canonical(*current) == canonical(folder);
}

} // namespace ScreencaptureDefaults
