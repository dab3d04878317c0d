// Where the status item goes is asked of the session bus without waiting for it: on the private
// bus of the test, a StatusNotifierItem watcher played by the test holds its answers, as a panel
// that hangs does.
#include "menu/NotifierItem.h"
#include "menu/StatusItem.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QTest>

#include <gtest/gtest.h>

namespace {

const QString watcherName = QStringLiteral("org.kde.StatusNotifierWatcher");

// The watcher on a connection of its own: every call is held until the test answers it.
class HeldWatcher : public QDBusVirtualObject {
public:
    HeldWatcher() : m_bus(QDBusConnection::connectToBus(QDBusConnection::SessionBus, "held watcher")) {}
    ~HeldWatcher() override {
        m_bus.unregisterObject("/StatusNotifierWatcher");
        m_bus.unregisterService(watcherName);
        QDBusConnection::disconnectFromBus("held watcher");
    }
    bool start() {
        return m_bus.registerVirtualObject("/StatusNotifierWatcher", this) && m_bus.registerService(watcherName);
    }
    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection&) override {
        m_held << message;
        return true;
    }
    bool holds(const QString& member) const {
        for (const QDBusMessage& m : m_held)
            if (m.member() == member) return true;
        return false;
    }
    // Answers the held property reads: a host is registered, or not.
    void answerHost(bool registered) {
        for (const QDBusMessage& m : std::as_const(m_held))
            if (m.member() == "Get") m_bus.send(m.createReply(QVariant::fromValue(QDBusVariant(registered))));
        m_held.removeIf([](const QDBusMessage& m) { return m.member() == "Get"; });
    }

private:
    QDBusConnection m_bus;
    QList<QDBusMessage> m_held;
};

bool noWatcher() {
    return QTest::qWaitFor([] {
        return !QDBusConnection::sessionBus().interface()->isServiceRegistered(watcherName).value();
    });
}

// The places the item took, in order.
struct Places {
    explicit Places(StatusItem& item) {
        QObject::connect(&item, &StatusItem::kindChanged, &item, [this](StatusItem::Kind kind) { seen << kind; });
    }
    QList<StatusItem::Kind> seen;
};

TEST(NotifierHost, TheItemIsPlacedOnceTheWatcherAnswersAndTheLoopRunsMeanwhile) {
    ASSERT_TRUE(QDBusConnection::sessionBus().isConnected()) << "the test runs on a private session bus";
    ASSERT_TRUE(noWatcher());
    HeldWatcher watcher;
    ASSERT_TRUE(watcher.start());

    for (const bool registered : {true, false}) {
        SCOPED_TRACE(registered ? "a host" : "no host");
        StatusItem item;
        Places places(item);
        // The question reaches the watcher while the event loop runs: nothing waited for it.
        ASSERT_TRUE(QTest::qWaitFor([&] { return watcher.holds("Get"); }));
        EXPECT_TRUE(places.seen.isEmpty()) << "placed before the watcher answered";
        watcher.answerHost(registered);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !places.seen.isEmpty(); }));
        EXPECT_EQ(places.seen, QList<StatusItem::Kind>{registered ? StatusItem::Kind::notifier
                                                                  : StatusItem::Kind::none});
        EXPECT_EQ(item.kind(), places.seen.last());
    }
}

TEST(NotifierHost, AWatcherThatNeverAnswersLeavesNoItemOnceItsTimeRunsOut) {
    ASSERT_TRUE(noWatcher());
    HeldWatcher watcher;
    ASSERT_TRUE(watcher.start());
    StatusItem item;
    Places places(item);
    ASSERT_TRUE(QTest::qWaitFor([&] { return watcher.holds("Get"); }));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !places.seen.isEmpty(); }, NotifierItem::askTimeoutMs * 3));
    EXPECT_EQ(places.seen, QList<StatusItem::Kind>{StatusItem::Kind::none});
}

TEST(NotifierHost, WithoutAWatcherTheItemSaysItIsNowhere) {
    ASSERT_TRUE(noWatcher());
    StatusItem item;
    Places places(item);
    EXPECT_TRUE(places.seen.isEmpty()) << "the bus is asked, not waited for";
    ASSERT_TRUE(QTest::qWaitFor([&] { return !places.seen.isEmpty(); }));
    EXPECT_EQ(places.seen, QList<StatusItem::Kind>{StatusItem::Kind::none});
}

} // namespace
