#pragma once

#include <QDBusConnection>
#include <QString>

#include <optional>

// What every call to an XDG desktop portal that answers through a request object shares: the
// name of the request object the portal makes for a handle token, and the local path in a file
// address of its answer.
namespace PortalRequest {

inline const QString service = QStringLiteral("org.freedesktop.portal.Desktop");
inline const QString path = QStringLiteral("/org/freedesktop/portal/desktop");
inline const QString interface = QStringLiteral("org.freedesktop.portal.Request");

// The request object the portal makes for a call on `bus` with `token` (the caller's unique name
// without the colon, dots as underscores), so that its Response is listened to before the call
// goes out.
QString handle(const QDBusConnection& bus, const QString& token);

// The path of a local file address; nothing for any other address.
std::optional<QString> localPath(const QString& uri);

} // namespace PortalRequest
