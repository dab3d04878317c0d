#include "records/Branding.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

namespace Branding {

QString publicSiteURL() {
    return "https://" + siteHost;
}

QString releaseNotesURL(const QString& version) {
    return publicSiteURL() + "/release-notes/Vantrel-" + version + ".html";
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
    return QJsonDocument::fromJson(file.readAll()).object();
}

QJsonObject info() {
    return infoFrom(QStringLiteral(":/Info.json"));
}

QString version(const QJsonObject& info) {
    const QJsonValue v = info.value(QStringLiteral("CFBundleShortVersionString"));
    return v.isString() ? v.toString() : QStringLiteral("0.0.0");
}

QString build(const QJsonObject& info) {
    const QJsonValue v = info.value(QStringLiteral("CFBundleVersion"));
    return v.isString() ? v.toString() : QStringLiteral("0");
}

QString urlScheme(const QJsonObject& info) {
    const QString fallback = QStringLiteral("vantrel");
    const QJsonValue types = info.value(QStringLiteral("CFBundleURLTypes"));
    if (!types.isArray() || types.toArray().isEmpty() || !types.toArray().first().isObject()) return fallback;
    const QJsonValue schemes = types.toArray().first().toObject().value(QStringLiteral("CFBundleURLSchemes"));
    if (!schemes.isArray() || schemes.toArray().isEmpty() || !schemes.toArray().first().isString()) return fallback;
    return schemes.toArray().first().toString();
}

} // namespace Branding
