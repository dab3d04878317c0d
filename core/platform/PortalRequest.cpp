/*
 * Builds the object path a portal request will have, and turns the request's answer into plain
 * values and local paths.
 */
#include "platform/PortalRequest.h"

#include <QDBusArgument>

#include <QUrl>

namespace PortalRequest {

// A bus name of ":1.42" and the token "vantrel_folder_1" give
// "/org/freedesktop/portal/desktop/request/1_42/vantrel_folder_1".
QString handle(const QDBusConnection& bus, const QString& token) {
    QString sender = bus.baseService();
    if (sender.startsWith(QLatin1Char(':'))) sender.remove(0, 1);
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    return path + QStringLiteral("/request/") + sender + QLatin1Char('/') + token;
}

Response response(const QDBusMessage& signal) {
    const QVariantList arguments = signal.arguments();
    // Both arguments are taken unchecked, so the signal's types must have been checked before.
    return Response{arguments.at(0).toUInt(), qdbus_cast<QVariantMap>(arguments.at(1))};
}

std::optional<QString> localPath(const QString& uri) {
    const QUrl address(uri);
    if (!address.isValid() || !address.isLocalFile()) return std::nullopt;
    const QString file = address.toLocalFile();
    if (file.isEmpty()) return std::nullopt;
    return file;
}

} // namespace PortalRequest
