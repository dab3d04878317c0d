// The keyring's change signals (SecretStore::watchChanges) on a private session bus where the test
// plays the Secret Service: it owns the service's name on a connection of its own and sends the
// signals, and another connection that owns no name sends the same signals.
#include "EventWait.h"
#include "TestEnv.h"

#include "platform/SecretStore.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

const QString secretsName = QStringLiteral("org.freedesktop.secrets");

// A connection of its own to the test's session bus.
QDBusConnection connection(const QString& name) {
    return QDBusConnection::connectToBus(QDBusConnection::SessionBus, name);
}

// Sends `count` CollectionChanged signals of the Secret Service from `bus`, then waits until the bus
// has handled them all (a call of `bus` after them is answered).
void sendChanges(QDBusConnection bus, int count) {
    for (int i = 0; i < count; ++i) {
        QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/secrets"),
                                                         QStringLiteral("org.freedesktop.Secret.Service"),
                                                         QStringLiteral("CollectionChanged"));
        signal << QVariant::fromValue(QDBusObjectPath("/org/freedesktop/secrets/collection/login"));
        ASSERT_TRUE(bus.send(signal));
    }
    ASSERT_TRUE(bus.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.DBus")).isValid());
}

// Runs the main thread until everything this process's own bus connection received before now has
// been handled, then until a wait of SecretStore::quietMs started after that has passed: an
// announcement that any of it started comes before.
void settle() {
    QDBusMessage ask = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
                                                      QStringLiteral("/org/freedesktop/DBus"),
                                                      QStringLiteral("org.freedesktop.DBus"),
                                                      QStringLiteral("GetId"));
    QDBusPendingCallWatcher answer(QDBusConnection::sessionBus().asyncCall(ask));
    bool answered = false;
    QObject::connect(&answer, &QDBusPendingCallWatcher::finished, [&answered] { answered = true; });
    ASSERT_TRUE(processUntil([&] { return answered; }));
    bool quiet = false;
    QTimer::singleShot(SecretStore::quietMs + 1, [&quiet] { quiet = true; });
    ASSERT_TRUE(processUntil([&] { return quiet; }));
}

} // namespace

TEST(SecretServiceChanges, OnlyTheServicesOwnerIsHeardAndABurstIsOneAnnouncement) {
    QObject context;
    int heard = 0;
    SecretStore::watchChanges(&context, [&heard] { ++heard; });
    settle(); // the owner asked of the bus: none yet

    // The service's name taken: its new owner is heard of, once.
    QDBusConnection owner = connection(QStringLiteral("secret-service"));
    ASSERT_TRUE(owner.registerService(secretsName));
    ASSERT_TRUE(processUntil([&] { return heard == 1; }));
    settle();
    EXPECT_EQ(heard, 1);

    // A program that owns no name: however many signals, nothing is heard.
    QDBusConnection stranger = connection(QStringLiteral("stranger"));
    sendChanges(stranger, 2000);
    settle();
    EXPECT_EQ(heard, 1) << "the signals of a program that is not the Secret Service count for nothing";

    // The owner's burst: announced once it is over, not once per signal.
    sendChanges(owner, 2000);
    ASSERT_TRUE(processUntil([&] { return heard >= 2; }));
    settle();
    EXPECT_LE(heard, 1 + 5) << "2000 signals, " << heard - 1 << " announcements";

    // The name handed to another program: the old owner's signals no longer count.
    const int before = heard;
    ASSERT_TRUE(owner.unregisterService(secretsName));
    QDBusConnection next = connection(QStringLiteral("next-secret-service"));
    ASSERT_TRUE(next.registerService(secretsName));
    ASSERT_TRUE(processUntil([&] { return heard > before; }));
    settle();
    const int handedOver = heard;
    sendChanges(owner, 100);
    settle();
    EXPECT_EQ(heard, handedOver);
    sendChanges(next, 1);
    ASSERT_TRUE(processUntil([&] { return heard == handedOver + 1; }));

    ASSERT_TRUE(next.unregisterService(secretsName));
    QDBusConnection::disconnectFromBus(QStringLiteral("secret-service"));
    QDBusConnection::disconnectFromBus(QStringLiteral("stranger"));
    QDBusConnection::disconnectFromBus(QStringLiteral("next-secret-service"));
}
