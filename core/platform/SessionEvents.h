#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

// Events of the user's session that the application reacts to, each from where the desktop offers
// it and silent where it does not:
// - woke() and sleeping(): the end and the start of a system sleep, logind's PrepareForSleep signal
//   (false, true) on the system bus;
// - sessionLocked(): logind's Lock signal for this login session, or its LockedHint turning true;
// - sessionInactive(): this session's Active property turning false, which is what a switch to
//   another user's session does;
// - screenSaverActive(): a screensaver's ActiveChanged(true) on the session bus (the screens are
//   blanked or locked), from the freedesktop, GNOME, MATE or Cinnamon screensaver.
// This login session is asked of logind by process id (else by XDG_SESSION_ID) without blocking;
// until the answer comes, and where there is none, only the other signals are heard. Without a bus
// nothing is emitted and nothing else changes.
class SessionEvents : public QObject {
    Q_OBJECT
public:
    // The session of this process, on the system and session buses, connected on first use; main
    // thread only.
    static SessionEvents& shared();

    // Listens on `system` for logind and on `session` for screensavers (tests use private buses).
    explicit SessionEvents(const QDBusConnection& system,
                           const QDBusConnection& session = QDBusConnection(QString()));

    // Whether the sleep signal is being listened to.
    bool listening() const { return m_listening; }
    // Whether this login session was found and its lock and activity are being listened to.
    bool listeningToSession() const { return !m_sessionPath.isEmpty(); }
    // Whether screensaver signals are being listened to.
    bool listeningToScreenSaver() const { return m_screenSaver; }
    // The object path of this login session at logind; empty until (or unless) it is found.
    QString sessionPath() const { return m_sessionPath; }

Q_SIGNALS:
    void woke();
    void sleeping();
    void sessionLocked();
    void sessionInactive();
    void screenSaverActive();
    // This login session was found (sessionPath() is set).
    void sessionFound();

private Q_SLOTS:
    // The signals with arguments are taken whatever their types, and read once those are checked.
    void prepareForSleep(const QDBusMessage& signal);
    void lockRequested();
    void propertiesChanged(const QDBusMessage& signal);
    void screenSaverChanged(const QDBusMessage& signal);

private:
    void findSession();
    void askSession(const QString& method, const QVariant& argument, bool lastTry);
    void followSession(const QString& path);
    void readActive();

    QDBusConnection m_system;
    bool m_listening = false;
    bool m_screenSaver = false;
    QString m_sessionPath;
};
