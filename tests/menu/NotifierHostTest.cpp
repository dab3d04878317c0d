// Where the status item goes is asked of the session bus without waiting for it: on the private
// bus of the test, a StatusNotifierItem watcher played by the test holds its answers, as a panel
// that hangs does.
#include "HeldBusObject.h"

#include "menu/NotifierItem.h"
#include "menu/StatusItem.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QTest>

#include <gtest/gtest.h>

namespace {

const QString watcherName = QStringLiteral("org.kde.StatusNotifierWatcher");

// The watcher, holding every call until the test answers it.
struct HeldWatcher : HeldBusObject {
    HeldWatcher() : HeldBusObject(watcherName, "/StatusNotifierWatcher") {}
    // Answers the held property reads: a host is registered, or not.
    void answerHost(bool registered) {
        answer([registered](const QDBusMessage& m) -> std::optional<QDBusMessage> {
            if (m.member() != "Get") return std::nullopt;
            return m.createReply(QVariant::fromValue(QDBusVariant(registered)));
        });
    }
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

TEST(NotifierHost, AWatcherThatFloodsItsAnnouncementsIsNotAskedOnceForEach) {
    ASSERT_TRUE(noWatcher());
    HeldWatcher watcher;
    ASSERT_TRUE(watcher.start());
    StatusItem item;
    Places places(item);
    ASSERT_TRUE(QTest::qWaitFor([&] { return watcher.holds("Get"); }));
    watcher.answerHost(false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !places.seen.isEmpty(); }));
    ASSERT_EQ(item.kind(), StatusItem::Kind::none);

    // A burst of announcements that a host registered; every question they bring is answered that
    // one did, until the item is placed.
    constexpr int announcements = 2000;
    const qsizetype before = watcher.received("Get");
    for (int i = 0; i < announcements; ++i)
        ASSERT_TRUE(watcher.send(QDBusMessage::createSignal("/StatusNotifierWatcher", watcherName,
                                                            "StatusNotifierHostRegistered")));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            watcher.answerHost(true);
            return item.kind() == StatusItem::Kind::notifier;
        },
        30000));
    EXPECT_LE(watcher.received("Get") - before, 3) << "one question for each announcement";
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
