// logind's signals and a screensaver's, played on a private D-Bus session by tests that own
// logind's name (the session bus stands in for the system bus).
#include "EventWait.h"
#include "TestEnv.h"

#include "platform/SessionEvents.h"
#include "platform/Sounds.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDeadlineTimer>

namespace {

// Runs the main thread's event loop in passes of up to 50 ms until the condition holds or 20
// seconds have gone by. Signals from the bus reach their handlers only while this loop runs.
bool until(const std::function<bool()>& done) {
    QDeadlineTimer deadline(20000);
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    // Asked once more after the loop, so a condition met in the last pass counts even if the
    // deadline has passed by then.
    return done();
}

// One connection both sends logind's signal and listens for it, so the test needs no second
// connection and no session object.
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
        // logind sends PrepareForSleep with true before the computer sleeps and with false after
        // it has woken, so only the false one may count as a wake.
        QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/login1"),
                                                         QStringLiteral("org.freedesktop.login1.Manager"),
                                                         QStringLiteral("PrepareForSleep"));
        signal << sleeping;
        ASSERT_TRUE(bus.send(signal));
    };
    emitSleep(true);
    emitSleep(false);
    // At least one, not exactly one: two wakes handled in the same pass would step over 1, and the
    // test would wait out the deadline instead of failing at the count below.
    ASSERT_TRUE(until([&] { return woke >= 1; }));
    // A later, unrelated signal flushes the queue: nothing more arrives for the one wake.
    emitSleep(true);
    QCoreApplication::processEvents(QEventLoop::AllEvents, 200);
    EXPECT_EQ(woke, 1);
    // The session bus connection is shared by the whole process. While it held the name, the
    // fixture below could not register it for its own connection.
    bus.unregisterService(QStringLiteral("org.freedesktop.login1"));
}

TEST(SessionEventsTest, NoBusMeansNoListening) {
    // No connection was ever opened under this name, so Qt hands back one that is not connected.
    SessionEvents events(QDBusConnection(QStringLiteral("nowhere")),
                         QDBusConnection(QStringLiteral("nowhere")));
    EXPECT_FALSE(events.listening());
    EXPECT_FALSE(events.listeningToSession());
    EXPECT_FALSE(events.listeningToScreenSaver());
}

// logind's manager on a connection of its own: it knows one session, found by this process's id
// or, when `byProcess` is off, only by its session id.
class FakeLogind : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")
public:
    // Turned off, GetSessionByPID answers with an error, which leaves GetSession as the only way
    // to the session.
    bool byProcess = true;
    // The one id GetSession accepts; the test of that path puts the same "c7" into XDG_SESSION_ID.
    QString sessionId = QStringLiteral("c7");
    // Answered by both lookups, and also the path where playLogind registers the session object,
    // so a found session can be asked for its properties.
    QDBusObjectPath path{QStringLiteral("/org/freedesktop/login1/session/c7")};

public Q_SLOTS:
    QDBusObjectPath GetSessionByPID(uint pid) {
        if (!byProcess || pid != uint(QCoreApplication::applicationPid())) {
            sendErrorReply(QStringLiteral("org.freedesktop.login1.NoSessionForPID"),
                           QStringLiteral("not in a session"));
            // The error has already been sent as the reply, so this empty path never goes over the
            // bus.
            return {};
        }
        return path;
    }
    QDBusObjectPath GetSession(const QString& id) {
        if (id != sessionId) {
            sendErrorReply(QStringLiteral("org.freedesktop.login1.NoSuchSession"),
                           QStringLiteral("no such session"));
            return {};
        }
        return path;
    }
};

// The session object: its Active property, read when a change announces it without its value.
class FakeLoginSession : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Session")
    Q_PROPERTY(bool Active READ active)
public:
    // Read over the bus through the Active property. A test changes it before it sends the signal
    // that makes the listener ask.
    bool isActive = true;
    bool active() const { return isActive; }
};

// Plays logind and the screensavers from a second connection, so the signals cross the bus as
// another program's would. The fake objects live on the main thread, so their methods answer only
// while a test runs the event loop.
class SessionEventsBusTest : public ::testing::Test {
protected:
    void SetUp() override {
        peer = std::make_unique<QDBusConnection>(
            QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("logind")));
        ASSERT_TRUE(peer->isConnected());
    }
    // Also runs after the test that never called playLogind; there is then nothing registered to
    // remove.
    void TearDown() override {
        peer->unregisterObject(QStringLiteral("/org/freedesktop/login1"));
        peer->unregisterObject(manager.path.path());
        peer->unregisterService(QStringLiteral("org.freedesktop.login1"));
        // The connection closes only when no QDBusConnection refers to it any more, so this
        // reference goes before the disconnect.
        peer.reset();
        QDBusConnection::disconnectFromBus(QStringLiteral("logind"));
        // The environment belongs to the whole process; a value left here would give the next test
        // a session id it did not ask for.
        qunsetenv("XDG_SESSION_ID");
    }
    // The objects are registered before the name, so whoever finds logind's name owned can already
    // call them. Changes to the manager's fields, such as `byProcess`, belong before this call.
    void playLogind() {
        ASSERT_TRUE(peer->registerObject(QStringLiteral("/org/freedesktop/login1"), &manager,
                                         QDBusConnection::ExportAllSlots));
        ASSERT_TRUE(
            peer->registerObject(manager.path.path(), &session, QDBusConnection::ExportAllProperties));
        ASSERT_TRUE(peer->registerService(QStringLiteral("org.freedesktop.login1")));
    }
    void send(const QString& path, const QString& interface, const QString& name,
              const QVariantList& arguments) {
        QDBusMessage signal = QDBusMessage::createSignal(path, interface, name);
        signal.setArguments(arguments);
        ASSERT_TRUE(peer->send(signal));
    }
    void sessionSignal(const QString& path, const QString& name, const QVariantList& arguments = {}) {
        send(path, QStringLiteral("org.freedesktop.login1.Session"), name, arguments);
    }
    // Follows the standard signal's three arguments: the interface, the properties with their new
    // values, and the names of those that changed without a value being given.
    void properties(const QString& path, const QVariantMap& changed, const QStringList& invalidated = {}) {
        send(path, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("PropertiesChanged"),
             {QStringLiteral("org.freedesktop.login1.Session"), changed, invalidated});
    }
    void sleep(bool sleeping) {
        send(QStringLiteral("/org/freedesktop/login1"), QStringLiteral("org.freedesktop.login1.Manager"),
             QStringLiteral("PrepareForSleep"), {sleeping});
    }
    void screenSaver(const QString& path, const QString& interface, bool active) {
        send(path, interface, QStringLiteral("ActiveChanged"), {active});
    }

    // A round trip to the bus on `bus`: the match rules it asked for before (sent without waiting,
    // on the same connection) are in place at the bus once the answer comes, so a signal another
    // connection sends next reaches it.
    static void roundTrip(const QDBusConnection& bus) {
        ASSERT_TRUE(bus.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.DBus")).value());
    }

    // Counts every signal of the events.
    struct Counts {
        // The tests fill this struct by position, so Counts{1, 0, 0, 0, 0} means one wake and
        // nothing else. A reordered field would change what they expect.
        int woke = 0, sleeping = 0, locked = 0, inactive = 0, saver = 0;
        // Comparing the whole struct also catches a signal that should not have come, not just the
        // one waited for.
        bool operator==(const Counts&) const = default;
    };
    void count(SessionEvents& events) {
        QObject::connect(&events, &SessionEvents::woke, [this] { ++counts.woke; });
        QObject::connect(&events, &SessionEvents::sleeping, [this] { ++counts.sleeping; });
        QObject::connect(&events, &SessionEvents::sessionLocked, [this] { ++counts.locked; });
        QObject::connect(&events, &SessionEvents::sessionInactive, [this] { ++counts.inactive; });
        QObject::connect(&events, &SessionEvents::screenSaverActive, [this] { ++counts.saver; });
    }

    std::unique_ptr<QDBusConnection> peer;
    FakeLogind manager;
    FakeLoginSession session;
    Counts counts;
};

TEST_F(SessionEventsBusTest, EveryLockTriggerOfThisSessionIsHeard) {
    playLogind();
    const QDBusConnection bus = QDBusConnection::sessionBus();
    SessionEvents events(bus, bus);
    count(events);
    EXPECT_TRUE(events.listening());
    EXPECT_TRUE(events.listeningToScreenSaver());
    // The session is looked up by calls whose answers arrive through the event loop, so this needs
    // a wait, unlike the two checks above it.
    ASSERT_TRUE(processUntil([&] { return events.listeningToSession(); }));
    // An ASSERT inside a helper returns only from the helper; this wrapper stops the test as well.
    ASSERT_NO_FATAL_FAILURE(roundTrip(bus));
    EXPECT_EQ(events.sessionPath(), manager.path.path());

    const QString ours = manager.path.path();
    const QString other = QStringLiteral("/org/freedesktop/login1/session/c8");
    // Another session's lock, an activity that stays on, a screensaver stopping: nothing.
    sessionSignal(other, QStringLiteral("Lock"));
    properties(ours, {{QStringLiteral("Active"), true}});
    properties(ours, {{QStringLiteral("LockedHint"), false}});
    screenSaver(QStringLiteral("/org/gnome/ScreenSaver"), QStringLiteral("org.gnome.ScreenSaver"), false);
    // Sent last on the same connection. The bus keeps one sender's order, so once this wake is
    // counted the four signals before it have been dealt with too.
    sleep(false);
    ASSERT_TRUE(processUntil([&] { return counts.woke == 1; }));
    EXPECT_EQ(counts, (Counts{1, 0, 0, 0, 0}));

    sleep(true);
    ASSERT_TRUE(processUntil([&] { return counts.sleeping == 1; }));
    sessionSignal(ours, QStringLiteral("Lock"));
    ASSERT_TRUE(processUntil([&] { return counts.locked == 1; }));
    // The hint counts as a lock of its own, so the lock just counted is followed by a second.
    properties(ours, {{QStringLiteral("LockedHint"), true}});
    ASSERT_TRUE(processUntil([&] { return counts.locked == 2; }));
    properties(ours, {{QStringLiteral("Active"), false}});
    ASSERT_TRUE(processUntil([&] { return counts.inactive == 1; }));
    // Announced without its value: read from the session object.
    session.isActive = false;
    // Nothing is in the changed map; Active is only named as invalidated, so the listener has to
    // ask the session object, which now answers false.
    properties(ours, {}, {QStringLiteral("Active")});
    ASSERT_TRUE(processUntil([&] { return counts.inactive == 2; }));
    for (const auto& [path, interface] :
         {std::pair{"/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver"},
          std::pair{"/ScreenSaver", "org.freedesktop.ScreenSaver"},
          std::pair{"/org/gnome/ScreenSaver", "org.gnome.ScreenSaver"},
          std::pair{"/org/mate/ScreenSaver", "org.mate.ScreenSaver"},
          std::pair{"/org/cinnamon/ScreenSaver", "org.cinnamon.ScreenSaver"}}) {
        // Each pair must add exactly one. The first two share an interface and differ only in
        // their path, so the path matters as well.
        const int before = counts.saver;
        screenSaver(QString::fromLatin1(path), QString::fromLatin1(interface), true);
        ASSERT_TRUE(processUntil([&] { return counts.saver == before + 1; })) << path;
    }
    // One wake and one sleep, two locks (the signal and the hint), two inactive reports (with and
    // without the value) and five screensavers.
    EXPECT_EQ(counts, (Counts{1, 1, 2, 2, 5}));
}

TEST_F(SessionEventsBusTest, TheSessionIsFoundByItsIdWhenTheProcessIsInNone) {
    manager.byProcess = false;
    // Set before SessionEvents is made, so the id is there whenever the lookup by process fails.
    qputenv("XDG_SESSION_ID", "c7");
    playLogind();
    const QDBusConnection bus = QDBusConnection::sessionBus();
    SessionEvents events(bus, bus);
    count(events);
    ASSERT_TRUE(processUntil([&] { return events.listeningToSession(); }));
    ASSERT_NO_FATAL_FAILURE(roundTrip(bus));
    sessionSignal(manager.path.path(), QStringLiteral("Lock"));
    ASSERT_TRUE(processUntil([&] { return counts.locked == 1; }));
}

TEST_F(SessionEventsBusTest, WithoutLogindTheScreenSaverIsStillHeard) {
    // Nobody owns logind's name: the session is never found and nothing breaks.
    const QDBusConnection bus = QDBusConnection::sessionBus();
    SessionEvents events(bus, bus);
    count(events);
    bool found = false;
    QObject::connect(&events, &SessionEvents::sessionFound, [&] { found = true; });
    ASSERT_NO_FATAL_FAILURE(roundTrip(bus));
    screenSaver(QStringLiteral("/org/freedesktop/ScreenSaver"), QStringLiteral("org.freedesktop.ScreenSaver"),
                true);
    ASSERT_TRUE(processUntil([&] { return counts.saver == 1; }));
    // One more pass of the loop, so that a late answer to the session lookup would be handled
    // before `found` is checked.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 200);
    EXPECT_FALSE(found);
    EXPECT_FALSE(events.listeningToSession());
}

// With no sound server the calls only have to return. The names checked after them show that a
// sound without an event of its own, such as "bell", is passed on unchanged.
TEST(SoundsTest, PlayingWithoutASoundServerIsSilent) {
    CanberraSounds sounds;
    sounds.play(QStringLiteral("Pop"));
    sounds.play(QStringLiteral("Basso"));
    EXPECT_EQ(CanberraSounds::eventID("Pop"), "message-new-instant");
    EXPECT_EQ(CanberraSounds::eventID("Basso"), "dialog-error");
    EXPECT_EQ(CanberraSounds::eventID("bell"), "bell");
}

} // namespace

#include "SessionEventsTest.moc"
