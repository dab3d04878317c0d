/*
 * Gathers the facts for a report: program details from an information dictionary, with a fallback
 * for each, and computer details from SystemInfo.
 */
#include "reports/ReportFacts.h"

#include "platform/SystemInfo.h"
#include "records/Branding.h"

namespace ReportProblem {

namespace {

QString textOr(const QJsonObject& info, const QString& key, const QString& fallback) {
    const QJsonValue value = info.value(key);
    // A missing key or a value of another type gives the fallback; an empty text is kept.
    return value.isString() ? value.toString() : fallback;
}

} // namespace

Facts Facts::from(const QJsonObject& info) {
    // Filled by position, so the order must match the fields of Facts.
    return Facts{textOr(info, QStringLiteral("CFBundleIdentifier"), QStringLiteral("unknown")),
                 textOr(info, QStringLiteral("CFBundleShortVersionString"), QStringLiteral("?")),
                 textOr(info, QStringLiteral("CFBundleVersion"), QStringLiteral("?")), SystemInfo::system(),
                 model()};
}

Facts Facts::current() {
    return from(Branding::info());
}

QString Facts::model() {
    return SystemInfo::model();
}

} // namespace ReportProblem
