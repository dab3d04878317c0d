#pragma once

#include <QDBusConnection>
#include <QObject>

// Events of the user's session that the application reacts to. woke() follows the end of a system
// sleep: logind's PrepareForSleep signal with false on the system bus. Where there is no system
// bus or no logind, nothing is ever emitted and nothing else changes.
class SessionEvents : public QObject {
    Q_OBJECT
public:
    // The session of this process, on the system bus, connected on first use; main thread only.
    static SessionEvents& shared();

    // Listens on `bus` (tests use a private bus).
    explicit SessionEvents(const QDBusConnection& bus);

    // Whether the sleep signal is being listened to.
    bool listening() const { return m_listening; }

Q_SIGNALS:
    void woke();

private Q_SLOTS:
    void prepareForSleep(bool sleeping);

private:
    bool m_listening = false;
};
