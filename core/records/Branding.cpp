/*
 * Composes web addresses from the header's constants and reads version facts out of a JSON
 * dictionary. info() finds that dictionary once per process, and the readers below take it as
 * their default argument, so they work equally on a dictionary passed in. A value of the wrong
 * type is treated like a missing key.
 */
#include "records/Branding.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>

namespace Branding {

QString publicSiteURL() {
    return "https://" + siteHost;
}

// Version "1.2/3" ends in "-1.2%2F3.html", so it cannot add a path level.
QString releaseNotesURL(const QString& version) {
    // The version is one path component: "/", "?", "#" and the like in it are escaped.
    return publicSiteURL() + "/release-notes/Vantrel-" +
           QString::fromLatin1(QUrl::toPercentEncoding(version)) + ".html";
}

QUrl reportEndpoint() {
    return QUrl(QStringLiteral("https://") + reportHost + QStringLiteral("/report"));
}

QUrl reportPage() {
    return QUrl(studioURL + QStringLiteral("/report"));
}

QJsonObject infoFrom(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    // Text that does not parse, or a top level that is an array, also ends as an empty object.
    return QJsonDocument::fromJson(file.readAll()).object();
}

QJsonObject info() {
    // A release bundle carries its dictionary beside the programs; it wins over the embedded one.
    static const QJsonObject dictionary = [] {
        // The link names the running executable, so the lookup does not depend on the working
        // directory.
        const QString program = QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
        const QJsonObject bundled =
            program.isEmpty() ? QJsonObject()
                              : infoFrom(QFileInfo(program).absolutePath() + QStringLiteral("/Info.json"));
        // Emptiness is the only test: a bundled file that is missing, damaged or just "{}" gives
        // way to the embedded one.
        return bundled.isEmpty() ? infoFrom(QStringLiteral(":/Info.json")) : bundled;
    }();
    return dictionary;
}

QString version(const QJsonObject& info) {
    const QJsonValue v = info.value(QStringLiteral("CFBundleShortVersionString"));
    return v.isString() ? v.toString() : QStringLiteral("0.0.0");
}

QString build(const QJsonObject& info) {
    const QJsonValue v = info.value(QStringLiteral("CFBundleVersion"));
    return v.isString() ? v.toString() : QStringLiteral("0");
}

std::optional<QString> feedURL(const QJsonObject& info) {
    const QJsonValue v = info.value(QStringLiteral("VantrelUpdateFeedURL"));
    if (!v.isString()) return std::nullopt;
    return v.toString();
}

QString updatePublicKey(const QJsonObject& info) {
    return info.value(QStringLiteral("VantrelUpdatePublicKey")).toString();
}

QString urlScheme(const QJsonObject& info) {
    const QString fallback = QStringLiteral("vantrel");
    const QJsonValue types = info.value(QStringLiteral("CFBundleURLTypes"));
    // Only the first entry counts, here and for the schemes below: a scheme in a second entry is
    // not found.
    if (!types.isArray() || types.toArray().isEmpty() || !types.toArray().first().isObject()) return fallback;
    const QJsonValue schemes = types.toArray().first().toObject().value(QStringLiteral("CFBundleURLSchemes"));
    if (!schemes.isArray() || schemes.toArray().isEmpty() || !schemes.toArray().first().isString())
        return fallback;
    return schemes.toArray().first().toString();
}

} // namespace Branding
