#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QString>
#include <QVariantMap>

#include <optional>

// What every call to an XDG desktop portal that answers through a request object shares: the
// name of the request object the portal makes for a handle token, its answer read once its types
// are checked, and the local path in a file address of that answer.
namespace PortalRequest {

inline const QString service = QStringLiteral("org.freedesktop.portal.Desktop");
inline const QString path = QStringLiteral("/org/freedesktop/portal/desktop");
inline const QString interface = QStringLiteral("org.freedesktop.portal.Request");

// The request object the portal makes for a call on `bus` with `token` (the caller's unique name
// without the colon, dots as underscores), so that its Response is listened to before the call
// goes out.
QString handle(const QDBusConnection& bus, const QString& token);

// A request object's Response: 0 done, 1 cancelled by the person, 2 ended some other way; and the
// results, by name.
struct Response {
    uint code = 2;
    QVariantMap results;
};
// The D-Bus types of a Response's arguments.
inline const QString responseTypes = QStringLiteral("ua{sv}");
// The Response in `signal`, once BusAnswer has found it of responseTypes.
Response response(const QDBusMessage& signal);

// The path of a local file address; nothing for any other address.
std::optional<QString> localPath(const QString& uri);

} // namespace PortalRequest
