#include "platform/SessionEvents.h"

#include <QDBusConnection>

SessionEvents::SessionEvents(const QDBusConnection& connection) {
    QDBusConnection bus = connection;
    if (!bus.isConnected()) return;
    m_listening =
        bus.connect(QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
                    QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForSleep"), this,
                    SLOT(prepareForSleep(bool)));
}

void SessionEvents::prepareForSleep(bool sleeping) {
    if (!sleeping) Q_EMIT woke();
}

SessionEvents& SessionEvents::shared() {
    static SessionEvents* events =
        new SessionEvents(QDBusConnection::systemBus()); // lives as long as the process
    return *events;
}
