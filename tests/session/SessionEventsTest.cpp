// logind's sleep signal, played on a private D-Bus session by a test that owns logind's name.
#include "TestEnv.h"

#include "platform/SessionEvents.h"
#include "platform/Sounds.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDeadlineTimer>

namespace {

bool until(const std::function<bool()>& done) {
    QDeadlineTimer deadline(20000);
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    return done();
}

TEST(SessionEventsTest, WakingFromSleepIsReportedOnce) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    ASSERT_TRUE(bus.isConnected());
    // The same connection plays logind: it owns the name the signal is matched against.
    ASSERT_TRUE(bus.registerService(QStringLiteral("org.freedesktop.login1")));
    SessionEvents events(bus);
    ASSERT_TRUE(events.listening());
    int woke = 0;
    QObject::connect(&events, &SessionEvents::woke, [&] { ++woke; });

    const auto emitSleep = [&](bool sleeping) {
        QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/login1"),
                                                         QStringLiteral("org.freedesktop.login1.Manager"),
                                                         QStringLiteral("PrepareForSleep"));
        signal << sleeping;
        ASSERT_TRUE(bus.send(signal));
    };
    emitSleep(true);
    emitSleep(false);
    ASSERT_TRUE(until([&] { return woke >= 1; }));
    // A later, unrelated signal flushes the queue: nothing more arrives for the one wake.
    emitSleep(true);
    QCoreApplication::processEvents(QEventLoop::AllEvents, 200);
    EXPECT_EQ(woke, 1);
    bus.unregisterService(QStringLiteral("org.freedesktop.login1"));
}

TEST(SessionEventsTest, NoBusMeansNoListening) {
    SessionEvents events(QDBusConnection(QStringLiteral("nowhere")));
    EXPECT_FALSE(events.listening());
}

TEST(SoundsTest, PlayingWithoutASoundServerIsSilent) {
    CanberraSounds sounds;
    sounds.play(QStringLiteral("Pop"));
    sounds.play(QStringLiteral("Basso"));
    EXPECT_EQ(CanberraSounds::eventID("Pop"), "message-new-instant");
    EXPECT_EQ(CanberraSounds::eventID("Basso"), "dialog-error");
    EXPECT_EQ(CanberraSounds::eventID("bell"), "bell");
}

} // namespace
