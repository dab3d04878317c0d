#include "platform/SessionEvents.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>

#include <unistd.h>

namespace {

const QString login1 = QStringLiteral("org.freedesktop.login1");
const QString login1Path = QStringLiteral("/org/freedesktop/login1");
const QString managerInterface = QStringLiteral("org.freedesktop.login1.Manager");
const QString sessionInterface = QStringLiteral("org.freedesktop.login1.Session");
const QString propertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");

// The screensavers' paths and interfaces that announce ActiveChanged(bool).
struct ScreenSaver {
    const char* path;
    const char* interface;
};
constexpr ScreenSaver screenSavers[] = {
    {"/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver"},
    {"/ScreenSaver", "org.freedesktop.ScreenSaver"},
    {"/org/gnome/ScreenSaver", "org.gnome.ScreenSaver"},
    {"/org/mate/ScreenSaver", "org.mate.ScreenSaver"},
    {"/org/cinnamon/ScreenSaver", "org.cinnamon.ScreenSaver"},
};

} // namespace

SessionEvents::SessionEvents(const QDBusConnection& system, const QDBusConnection& session)
    : m_system(system) {
    if (m_system.isConnected()) {
        m_listening = m_system.connect(login1, login1Path, managerInterface,
                                       QStringLiteral("PrepareForSleep"), this, SLOT(prepareForSleep(bool)));
        findSession();
    }
    QDBusConnection sessionBus = session;
    if (sessionBus.isConnected()) {
        // Any sender: each desktop's screensaver owns its own name, and only one of them runs.
        for (const ScreenSaver& saver : screenSavers)
            m_screenSaver |= sessionBus.connect(
                QString(), QString::fromLatin1(saver.path), QString::fromLatin1(saver.interface),
                QStringLiteral("ActiveChanged"), this, SLOT(screenSaverChanged(bool)));
    }
}

SessionEvents& SessionEvents::shared() {
    static SessionEvents* events =
        new SessionEvents(QDBusConnection::systemBus(),
                          QDBusConnection::sessionBus()); // lives as long as the process
    return *events;
}

void SessionEvents::prepareForSleep(bool sleeping) {
    if (sleeping)
        Q_EMIT this->sleeping();
    else
        Q_EMIT woke();
}

void SessionEvents::lockRequested() {
    Q_EMIT sessionLocked();
}

void SessionEvents::screenSaverChanged(bool active) {
    if (active) Q_EMIT screenSaverActive();
}

void SessionEvents::findSession() {
    askSession(QStringLiteral("GetSessionByPID"), QVariant::fromValue(uint(::getpid())), false);
}

// Asks logind for this login session: by process id first (the process may run outside any
// session, for instance when a user service manager started it), then by XDG_SESSION_ID.
void SessionEvents::askSession(const QString& method, const QVariant& argument, bool lastTry) {
    QDBusMessage call = QDBusMessage::createMethodCall(login1, login1Path, managerInterface, method);
    call << argument;
    auto* watcher = new QDBusPendingCallWatcher(m_system.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, lastTry](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        const QDBusPendingReply<QDBusObjectPath> reply = *w;
        if (!reply.isError() && !reply.value().path().isEmpty()) return followSession(reply.value().path());
        if (lastTry) return;
        const QString id = qEnvironmentVariable("XDG_SESSION_ID");
        if (!id.isEmpty()) askSession(QStringLiteral("GetSession"), id, true);
    });
}

void SessionEvents::followSession(const QString& path) {
    const bool lock =
        m_system.connect(login1, path, sessionInterface, QStringLiteral("Lock"), this, SLOT(lockRequested()));
    const bool properties = m_system.connect(
        login1, path, propertiesInterface, QStringLiteral("PropertiesChanged"), {sessionInterface}, QString(),
        this, SLOT(propertiesChanged(QString, QVariantMap, QStringList)));
    if (!lock && !properties) return;
    m_sessionPath = path;
    Q_EMIT sessionFound();
}

void SessionEvents::propertiesChanged(const QString& interface, const QVariantMap& changed,
                                      const QStringList& invalidated) {
    if (interface != sessionInterface) return;
    const auto active = changed.constFind(QStringLiteral("Active"));
    if (active != changed.constEnd() && !active->toBool()) Q_EMIT sessionInactive();
    const auto locked = changed.constFind(QStringLiteral("LockedHint"));
    if (locked != changed.constEnd() && locked->toBool()) Q_EMIT sessionLocked();
    if (invalidated.contains(QStringLiteral("Active"))) readActive();
}

// The Active property announced without its value: read it.
void SessionEvents::readActive() {
    QDBusMessage call =
        QDBusMessage::createMethodCall(login1, m_sessionPath, propertiesInterface, QStringLiteral("Get"));
    call << sessionInterface << QStringLiteral("Active");
    auto* watcher = new QDBusPendingCallWatcher(m_system.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        const QDBusPendingReply<QDBusVariant> reply = *w;
        if (!reply.isError() && !reply.value().variant().toBool()) Q_EMIT sessionInactive();
    });
}
