/*
 * Turns D-Bus signals from logind and the screensavers into the plain Qt signals of SessionEvents.
 * The constructor subscribes to the sleep and screensaver signals straight away, while the
 * session's own signals need its object path first: findSession() asks, askSession() handles the
 * answer and may ask a second way, and followSession() subscribes and records the path. From then
 * on propertiesChanged() reads what arrived, and calls readActive() when Active is named without
 * its value. Message contents pass a BusAnswer type check before use, and the questions to logind
 * are asynchronous.
 */
#include "platform/SessionEvents.h"

#include "platform/BusAnswer.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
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
                                       QStringLiteral("PrepareForSleep"), this, SLOT(prepareForSleep(QDBusMessage)));
        findSession();
    }
    QDBusConnection sessionBus = session;
    if (sessionBus.isConnected()) {
        // Any sender: each desktop's screensaver owns its own name, and only one of them runs.
        for (const ScreenSaver& saver : screenSavers)
            m_screenSaver |= sessionBus.connect(
                QString(), QString::fromLatin1(saver.path), QString::fromLatin1(saver.interface),
                QStringLiteral("ActiveChanged"), this, SLOT(screenSaverChanged(QDBusMessage)));
    }
}

SessionEvents& SessionEvents::shared() {
    static SessionEvents* events =
        new SessionEvents(QDBusConnection::systemBus(),
                          QDBusConnection::sessionBus()); // lives as long as the process
    return *events;
}

void SessionEvents::prepareForSleep(const QDBusMessage& signal) {
    if (!BusAnswer::readable(signal, QStringLiteral("b"), QStringLiteral("logind's PrepareForSleep"))) return;
    if (signal.arguments().constFirst().toBool())
        Q_EMIT sleeping();
    else
        Q_EMIT woke();
}

void SessionEvents::lockRequested() {
    Q_EMIT sessionLocked();
}

void SessionEvents::screenSaverChanged(const QDBusMessage& signal) {
    if (!BusAnswer::readable(signal, QStringLiteral("b"), QStringLiteral("the screensaver's ActiveChanged"))) return;
    // Only the turn to active is passed on; a screensaver that ends emits nothing.
    if (signal.arguments().constFirst().toBool()) Q_EMIT screenSaverActive();
}

void SessionEvents::findSession() {
    // The cast fixes the argument's D-Bus type as an unsigned 32-bit integer, which is what
    // GetSessionByPID takes; pid_t is signed and would be sent as another type.
    askSession(QStringLiteral("GetSessionByPID"), QVariant::fromValue(uint(::getpid())), false);
}

// Asks logind for this login session: by process id first (the process may run outside any
// session, for instance when a user service manager started it), then by XDG_SESSION_ID.
void SessionEvents::askSession(const QString& method, const QVariant& argument, bool lastTry) {
    QDBusMessage call = QDBusMessage::createMethodCall(login1, login1Path, managerInterface, method);
    call << argument;
    // The watcher is a child of this object, so a reply that comes after its destruction reaches
    // nobody.
    auto* watcher = new QDBusPendingCallWatcher(m_system.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, method, lastTry](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        // An error is logind's "no such session".
        const QDBusMessage reply = w->reply();
        if (BusAnswer::readable(reply, QStringLiteral("o"), QStringLiteral("the login manager's answer to ") + method)) {
            const QString path = reply.arguments().constFirst().value<QDBusObjectPath>().path();
            // A usable path ends the search here; an error, a wrong type or an empty path falls
            // through to the second question.
            if (!path.isEmpty()) return followSession(path);
        }
        // Set for the GetSession question, so at most two questions go out.
        if (lastTry) return;
        const QString id = qEnvironmentVariable("XDG_SESSION_ID");
        if (!id.isEmpty()) askSession(QStringLiteral("GetSession"), id, true);
    });
}

void SessionEvents::followSession(const QString& path) {
    const bool lock =
        m_system.connect(login1, path, sessionInterface, QStringLiteral("Lock"), this, SLOT(lockRequested()));
    // The extra argument list limits delivery to signals whose first argument is the session
    // interface; changes to other interfaces at the same path do not arrive.
    const bool properties = m_system.connect(
        login1, path, propertiesInterface, QStringLiteral("PropertiesChanged"), {sessionInterface}, QString(),
        this, SLOT(propertiesChanged(QDBusMessage)));
    // Either subscription is enough to count the session as found; with neither, the path stays
    // empty and listeningToSession() stays false.
    if (!lock && !properties) return;
    // Set before the signal goes out, so a receiver of sessionFound() can already read
    // sessionPath(); readActive() addresses its call to it too.
    m_sessionPath = path;
    Q_EMIT sessionFound();
}

void SessionEvents::propertiesChanged(const QDBusMessage& signal) {
    if (!BusAnswer::readable(signal, QStringLiteral("sa{sv}as"),
                             QStringLiteral("the login session's PropertiesChanged")))
        return;
    const QVariantList arguments = signal.arguments();
    if (arguments.at(0).toString() != sessionInterface) return;
    const QVariantMap changed = qdbus_cast<QVariantMap>(arguments.at(1));
    const QStringList invalidated = qdbus_cast<QStringList>(arguments.at(2));
    // Each value read only as the boolean it is; one of another type says nothing.
    const auto flag = [&changed](const QString& name) -> std::optional<bool> {
        const auto value = changed.constFind(name);
        if (value == changed.constEnd()) return std::nullopt;
        const std::optional<QVariant> flag = BusAnswer::inside(*value, QStringLiteral("b"));
        // A value of the wrong type is noted and then counts as not mentioned, so it cannot pass
        // for false and announce an inactive session.
        if (!flag) {
            BusAnswer::note(QStringLiteral("the login session's changed property ") + name,
                            BusAnswer::wrongValue(*value, QStringLiteral("b")));
            return std::nullopt;
        }
        return flag->toBool();
    };
    // An empty optional equals neither false nor true, so a property missing from the signal emits
    // nothing: a change holding just LockedHint = true gives sessionLocked() and no
    // sessionInactive().
    if (flag(QStringLiteral("Active")) == false) Q_EMIT sessionInactive();
    if (flag(QStringLiteral("LockedHint")) == true) Q_EMIT sessionLocked();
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
        const std::optional<QVariant> active = BusAnswer::valueOf(
            w->reply(), QStringLiteral("b"), QStringLiteral("the login session's Active property"));
        // A failed read leaves `active` empty and is not taken for an inactive session.
        if (active && !active->toBool()) Q_EMIT sessionInactive();
    });
}
