// The keyring's change signals (SecretStore::watchChanges) on a private session bus where the test
// plays the Secret Service: it owns the service's name on a connection of its own and sends the
// signals, and another connection that owns no name sends the same signals.
#include "EventWait.h"
#include "TestEnv.h"

#include "platform/SecretStore.h"

#include <QDBusConnection>
#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMetaType>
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

// The bus is told whose signals are wanted: every rule this process's connection holds for the
// Secret Service's signals names the service as their sender, so the bus never hands this process
// the same signals from another program (the bus's own list of the connections' rules, through its
// statistics interface).
TEST(SecretServiceChanges, TheBusIsAskedOnlyForTheServicesOwnSignals) {
    QObject context;
    SecretStore::watchChanges(&context, [] {});
    settle();

    QDBusMessage ask = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus.Debug.Stats"), QStringLiteral("GetAllMatchRules"));
    const QDBusMessage answer = connection(QStringLiteral("rules")).call(ask, QDBus::Block, 60000);
    ASSERT_EQ(answer.type(), QDBusMessage::ReplyMessage) << answer.errorMessage().toStdString();
    const auto all = qdbus_cast<QMap<QString, QStringList>>(answer.arguments().value(0));
    const QStringList rules = all.value(QDBusConnection::sessionBus().baseService());
    QStringList service;
    for (const QString& rule : rules)
        if (rule.contains(QStringLiteral("interface='org.freedesktop.Secret.Service'"))) service << rule;
    ASSERT_EQ(service.size(), 3) << rules.join(u'\n').toStdString();
    for (const QString& rule : std::as_const(service))
        EXPECT_TRUE(rule.contains(QStringLiteral("sender='org.freedesktop.secrets'"))) << rule.toStdString();
    QDBusConnection::disconnectFromBus(QStringLiteral("rules"));
}
