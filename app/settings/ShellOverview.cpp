/*
 * Subscribes to property changes of the desktop shell on the session bus and runs the callback for
 * those that report the overview as active. The slot hands each message to a static check that
 * needs no object or bus.
 */
#include "settings/ShellOverview.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusVariant>
#include <QVariantMap>

namespace {

const QString shellService = QStringLiteral("org.gnome.Shell");
const QString shellPath = QStringLiteral("/org/gnome/Shell");

} // namespace

ShellOverview::ShellOverview(std::function<void()> opened, QObject* parent)
    : QObject(parent), m_opened(std::move(opened)) {
    QDBusConnection::sessionBus().connect(shellService, shellPath, QStringLiteral("org.freedesktop.DBus.Properties"),
                                          QStringLiteral("PropertiesChanged"), this,
                                          SLOT(propertiesChanged(QDBusMessage)));
}

bool ShellOverview::saysOpened(const QDBusMessage& signal) {
    if (signal.signature() != QLatin1String("sa{sv}as") || signal.arguments().size() != 3) return false;
    // The first argument names the interface whose properties changed; it has the same text as the
    // service name.
    if (signal.arguments().at(0).toString() != shellService) return false;
    const QVariantMap changed = qdbus_cast<QVariantMap>(signal.arguments().at(1));
    const QVariant active = changed.value(QStringLiteral("OverviewActive"));
    // The type is checked first because toBool() would also accept a string such as "true"; a
    // missing property gives an invalid variant and fails here.
    return active.metaType() == QMetaType::fromType<bool>() && active.toBool();
}

void ShellOverview::propertiesChanged(const QDBusMessage& signal) {
    if (saysOpened(signal) && m_opened) m_opened();
}
