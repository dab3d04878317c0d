// Every answer Vantrel reads from a service on the session and system buses, given by a stand-in
// that plays all those services on a private bus and answers each call (or sends each signal) with
// values of other types than the real service's: each answer is refused with its reason, nothing
// ends the process, and nothing is taken for an answer the service did not give.
#include "EventWait.h"
#include "RecordingSystemLog.h"
#include "TestEnv.h"

#include "deck/ColorScheme.h"
#include "deck/FileReveal.h"
#include "menu/NotifierItem.h"
#include "platform/NetworkState.h"
#include "platform/PortalFolderChooser.h"
#include "platform/PortalRequest.h"
#include "platform/ScreenshotPortal.h"
#include "platform/SessionEvents.h"
#include "platform/Workspace.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QThread>

#include <gtest/gtest.h>

#include <functional>
#include <mutex>

namespace {

// GetSessionByPID is answered with this path and the session's signals are sent from it, so the
// two must stay the same for a signal to come from the session the component was told is its own.
const QString loginSessionPath = QStringLiteral("/org/freedesktop/login1/session/c7");

// One answer of other types than a service gives.
struct WrongAnswer {
    // Given to SCOPED_TRACE, so that a failed check inside a loop tells which answer caused it.
    const char* name;
    // The whole argument list of a reply or signal. An empty list is a message without arguments.
    // Only an entry with exactly one value can also be placed inside a result map or a variant,
    // which is why several tests check for size() == 1.
    QVariantList values;
};

QList<WrongAnswer> wrongAnswers() {
    // Qt D-Bus cannot marshal this map type until it is registered, and a reply holding it could
    // then not be sent.
    qDBusRegisterMetaType<QMap<QString, QString>>();
    // A structure written by hand, so no C++ type has to be registered for it. It goes out with
    // the signature (is), holding 7 and "seven".
    QDBusArgument pair;
    pair.beginStructure();
    pair << 7 << QStringLiteral("seven");
    pair.endStructure();
    const QVariant numbers = QVariant::fromValue(QList<int>{1, 2});
    // By signature these are: no arguments, s, u, ai, a{ss}, (is), v holding s, v holding ai, and
    // s followed by u. Some of them are the right type in one place or another, such as u for a
    // colour scheme, and the tests leave those out or expect another reason there.
    return {
        {"nothing", {}},
        {"a string", {QStringLiteral("1")}},
        {"a number", {uint(1)}},
        {"an array of numbers", {numbers}},
        {"a dictionary of strings", {QVariant::fromValue(QMap<QString, QString>{{QString(), "no"}})}},
        {"a structure", {QVariant::fromValue(pair)}},
        {"a variant of a string", {QVariant::fromValue(QDBusVariant(QStringLiteral("1")))}},
        {"a variant of an array", {QVariant::fromValue(QDBusVariant(numbers))}},
        {"two values", {QStringLiteral("1"), uint(1)}},
    };
}

// The names of every service whose answers Vantrel reads (the system bus's too, which the test's
// components are given the session bus for), on a connection and a thread of their own, so that a
// call that blocks is answered too. `play` answers each call as the test says.
class StandIn : public QDBusVirtualObject {
public:
    using Play = std::function<void(const QDBusMessage& call, QDBusConnection& bus)>;

    // A named connection of its own, apart from the shared sessionBus() the components use, so
    // calls and answers really cross the bus between two peers.
    StandIn() : m_bus(QDBusConnection::connectToBus(QDBusConnection::SessionBus, "stand-in")) {}
    // The names and the object are given up before the thread is stopped, so new calls stop coming
    // first. The wait is needed because destroying a QThread that still runs ends the process. If
    // start() failed before the thread ran, quit and wait return at once.
    ~StandIn() override {
        for (const QString& name : names())
            m_bus.unregisterService(name);
        m_bus.unregisterObject(QStringLiteral("/"));
        QDBusConnection::disconnectFromBus("stand-in");
        m_thread.quit();
        m_thread.wait();
    }
    bool start() {
        // SubPath at the root brings calls for any object path to handleMessage. The object is
        // registered before the names are claimed, so a caller that finds a name also finds an
        // object behind it.
        if (!m_bus.registerVirtualObject(QStringLiteral("/"), this, QDBusConnection::SubPath)) return false;
        // Claiming fails if another process already owns one of the names, as on a desktop's real
        // session bus. SetUp then fails instead of letting a test talk to the real service.
        for (const QString& name : names())
            if (!m_bus.registerService(name)) return false;
        m_thread.start();
        // Qt D-Bus delivers calls on the thread the object lives in. After this move they are
        // handled there even while the test's thread is blocked waiting for the answer. The move
        // has to be made from the thread that owns the object, which is the one calling start().
        moveToThread(&m_thread);
        return true;
    }
    void setPlay(Play play) {
        const std::lock_guard hold(m_lock);
        m_play = std::move(play);
    }
    // Every call so far answered with `values`.
    void answerWith(const QVariantList& values) {
        // The values are captured by copy because the play outlives this call and runs on the
        // other thread. It stays in force until the next setPlay.
        setPlay([values](const QDBusMessage& call, QDBusConnection& bus) { bus.send(call.createReply(values)); });
    }
    // Sends a signal of `interface` from `path`, as the services' owner.
    void sendSignal(const QString& path, const QString& interface, const QString& name, const QVariantList& values) {
        QDBusMessage signal = QDBusMessage::createSignal(path, interface, name);
        signal.setArguments(values);
        // A failed send means the values could not be put into a message. The assertion only
        // leaves this helper: the test is marked as failed but goes on.
        ASSERT_TRUE(m_bus.send(signal));
    }
    // Calls `member` of the tray item's interface on `service`, without waiting for its answer.
    QDBusPendingCall callItem(const QString& service, const QString& member, const QVariantList& values) {
        QDBusMessage call =
            QDBusMessage::createMethodCall(service, "/StatusNotifierItem", "org.kde.StatusNotifierItem", member);
        call.setArguments(values);
        // Waiting here would deadlock: the tray item lives on the test's thread and can only
        // answer while that thread processes its events. Callers therefore process events until
        // the call is finished.
        return m_bus.asyncCall(call);
    }
    // The members called so far.
    QStringList calls() {
        const std::lock_guard hold(m_lock);
        return m_calls;
    }

    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection&) override {
        Play play;
        {
            const std::lock_guard hold(m_lock);
            m_calls << message.member();
            play = m_play;
        }
        if (play) play(message, m_bus);
        // True tells Qt that the call was handled, so Qt sends no error reply of its own. Without
        // a play the caller gets no answer at all and waits for its timeout.
        return true;
    }

private:
    // start() and the destructor both walk this list, so what is claimed is also released. The
    // settings portal has no name of its own here, as it is an interface of the desktop portal.
    static QStringList names() {
        return {QStringLiteral("org.freedesktop.portal.Desktop"),
                QStringLiteral("org.freedesktop.impl.portal.PermissionStore"),
                QStringLiteral("org.freedesktop.login1"),
                QStringLiteral("org.freedesktop.NetworkManager"),
                QStringLiteral("org.freedesktop.FileManager1"),
                QStringLiteral("org.kde.StatusNotifierWatcher")};
    }

    QThread m_thread;
    QDBusConnection m_bus;
    // Guards m_play and m_calls, which both threads use.
    std::mutex m_lock;
    Play m_play;
    QStringList m_calls;
};

// The request object a portal makes for a call (whose options are its last argument).
QString requestOf(const QDBusMessage& call) {
    // The options arrive as a{sv} still in marshalled form, hence qdbus_cast. The call must have
    // at least one argument. If the last one is no map, the result is an empty map and the token
    // an empty string.
    const QVariantMap options = qdbus_cast<QVariantMap>(call.arguments().constLast());
    return PortalRequest::handle(QDBusConnection::sessionBus(), options.value("handle_token").toString());
}

// The portal's way with a call: its request object at once, then `response` as that object's Response.
StandIn::Play portalAnswering(const QVariantList& response) {
    // The reply goes out before the signal, and the bus keeps the order of messages from one
    // connection, so the caller knows its request object before the Response arrives.
    return [response](const QDBusMessage& call, QDBusConnection& bus) {
        const QString request = requestOf(call);
        bus.send(call.createReply(QVariant::fromValue(QDBusObjectPath(request))));
        QDBusMessage signal = QDBusMessage::createSignal(request, PortalRequest::interface, "Response");
        signal.setArguments(response);
        bus.send(signal);
    };
}

// A successful Response whose result `name` is `value`.
QVariantList doneWith(const QString& name, const QVariant& value) {
    // Code 0 is the portal's success and gives the signature ua{sv}. For example, doneWith("uri",
    // "1") is well formed as a Response, so only the value inside it is left to be refused.
    return {uint(0), QVariantMap{{name, value}}};
}

class WrongAnswers : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(QDBusConnection::sessionBus().isConnected()) << "run under dbus-run-session";
        ASSERT_TRUE(standIn.start());
    }
    // From here on, only later lines of the system log count.
    void mark() { m_from = log.lines().size(); }
    // Whether a line of the system log since the mark says that `what` was not read.
    bool noted(const QString& what) {
        // Only the start of the line is compared, so the reason that follows in the log is not
        // checked here. If three lines stood in the log at the mark, the search begins at index 3.
        const auto lines = log.lines();
        for (qsizetype i = m_from; i < lines.size(); ++i)
            if (lines[i].second.startsWith("Vantrel did not read " + what)) return true;
        return false;
    }
    bool waitNoted(const QString& what) {
        // For lines written when an answer or signal is handled later. Where the call has already
        // returned or its callback has run, the tests use noted() directly, which also checks that
        // the line was there by then.
        return processUntil([&] { return noted(what); }, 10000);
    }

    RecordingSystemLog log;
    StandIn standIn;

private:
    qsizetype m_from = 0;
};

// Turns the callback into a return value. An empty result means the callback did not come in time,
// so callers assert on it before reading the outcome.
std::optional<ScreenshotPortal::Outcome> screenshot() {
    std::optional<ScreenshotPortal::Outcome> outcome;
    ScreenshotPortal::take(QDBusConnection::sessionBus(), false, [&](ScreenshotPortal::Outcome o) { outcome = o; },
                           10'000);
    processUntil([&] { return outcome.has_value(); });
    return outcome;
}

std::optional<PortalFolderChooser::Outcome> chosenFolder() {
    std::optional<PortalFolderChooser::Outcome> outcome;
    PortalFolderChooser::choose(QDBusConnection::sessionBus(), {}, [&](PortalFolderChooser::Outcome o) { outcome = o; });
    processUntil([&] { return outcome.has_value(); }, 10000);
    return outcome;
}

TEST_F(WrongAnswers, TheScreenshotPortalsAnswersAreRefusedWithTheirReason) {
    for (const WrongAnswer& wrong : wrongAnswers()) {
        SCOPED_TRACE(wrong.name);
        // The request object.
        standIn.answerWith(wrong.values);
        // Here the direct reply to the call is wrong. The error has to quote "o", the object path
        // that was expected.
        std::optional<ScreenshotPortal::Outcome> outcome = screenshot();
        ASSERT_TRUE(outcome);
        EXPECT_EQ(outcome->kind, ScreenshotPortal::Outcome::Kind::failed);
        EXPECT_TRUE(outcome->error.contains("gave an answer that cannot be read")) << outcome->error.toStdString();
        EXPECT_TRUE(outcome->error.contains("\"o\"")) << outcome->error.toStdString();

        // The Response.
        standIn.setPlay(portalAnswering(wrong.values));
        // Now the request object is right and only its Response is wrong, so the error has to
        // quote the Response's signature instead.
        outcome = screenshot();
        ASSERT_TRUE(outcome);
        EXPECT_EQ(outcome->kind, ScreenshotPortal::Outcome::Kind::failed);
        EXPECT_TRUE(outcome->error.contains("\"ua{sv}\"")) << outcome->error.toStdString();

        // The permission store's entry, looked up after a failure.
        const StandIn::Play failing = portalAnswering({uint(2), QVariantMap()});
        const QVariantList values = wrong.values;
        standIn.setPlay([failing, values](const QDBusMessage& call, QDBusConnection& bus) {
            if (call.member() == "Lookup")
                bus.send(call.createReply(values));
            else
                failing(call, bus);
        });
        // Earlier rounds of the loop leave the same line in the log, and without a new mark one of
        // those would satisfy the check below.
        mark();
        outcome = screenshot();
        ASSERT_TRUE(outcome);
        EXPECT_EQ(outcome->kind, ScreenshotPortal::Outcome::Kind::failed);
        // The unreadable permission entry is only logged: the outcome keeps the portal's own
        // failure.
        EXPECT_TRUE(outcome->error.contains("could not take the screenshot")) << outcome->error.toStdString();
        EXPECT_TRUE(waitNoted("the permission store's screenshot permissions"));

        // The picture's address.
        if (wrong.values.size() == 1) {
            // A map entry holds one value, so the empty and the two-value answers are left out.
            // The plain string "1" does have the type of an address and is refused for its
            // content, as it names no picture file.
            standIn.setPlay(portalAnswering(doneWith("uri", wrong.values.first())));
            outcome = screenshot();
            ASSERT_TRUE(outcome);
            EXPECT_EQ(outcome->kind, ScreenshotPortal::Outcome::Kind::failed);
            EXPECT_TRUE(outcome->error.contains("gave no picture file")) << outcome->error.toStdString();
        }
    }
}

TEST_F(WrongAnswers, TheFolderChoosersAnswersLeaveItToAnotherChooser) {
    for (const WrongAnswer& wrong : wrongAnswers()) {
        SCOPED_TRACE(wrong.name);
        // The second and third uses expect the same log words, so each use sets its own mark. The
        // assertion inside leaves only the lambda, and the remaining steps still run.
        const auto refused = [&](const QString& what) {
            mark();
            const std::optional<PortalFolderChooser::Outcome> outcome = chosenFolder();
            ASSERT_TRUE(outcome) << "no outcome";
            EXPECT_EQ(outcome->kind, PortalFolderChooser::Outcome::Kind::unavailable);
            EXPECT_TRUE(waitNoted(what));
        };
        standIn.answerWith(wrong.values);
        refused("the desktop portal's answer to OpenFile");
        standIn.setPlay(portalAnswering(wrong.values));
        refused("the desktop portal's chosen folder");
        if (wrong.values.size() == 1) {
            standIn.setPlay(portalAnswering(doneWith("uris", wrong.values.first())));
            refused("the desktop portal's chosen folder");
        }
    }
}

TEST_F(WrongAnswers, TheLoginManagersAnswersAreRefusedAndChangeNothing) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    // A session id inherited from the environment could spare the component the question by
    // process id, which is the answer tested first.
    qunsetenv("XDG_SESSION_ID");
    for (const WrongAnswer& wrong : wrongAnswers()) {
        SCOPED_TRACE(wrong.name);
        // This login session, asked by process id.
        {
            mark();
            standIn.answerWith(wrong.values);
            // The same bus stands for both the system and the session bus. The object ends with
            // this block, so it hears nothing of the signals sent later in the round.
            SessionEvents events(bus, bus);
            EXPECT_TRUE(waitNoted("the login manager's answer to GetSessionByPID"));
            EXPECT_FALSE(events.listeningToSession());
        }
        // Its Active property, read when a change names it without its value; a changed property;
        // the sleep and screensaver signals.
        const QVariantList values = wrong.values;
        // The session is answered rightly so that the component starts listening. Other calls,
        // such as reading the Active property, get the wrong values.
        standIn.setPlay([values](const QDBusMessage& call, QDBusConnection& bus) {
            if (call.member() == "GetSessionByPID")
                bus.send(call.createReply(QVariant::fromValue(QDBusObjectPath(loginSessionPath))));
            else
                bus.send(call.createReply(values));
        });
        SessionEvents events(bus, bus);
        int inactive = 0, locked = 0, woke = 0, slept = 0, saver = 0;
        QObject::connect(&events, &SessionEvents::sessionInactive, [&] { ++inactive; });
        QObject::connect(&events, &SessionEvents::sessionLocked, [&] { ++locked; });
        QObject::connect(&events, &SessionEvents::woke, [&] { ++woke; });
        QObject::connect(&events, &SessionEvents::sleeping, [&] { ++slept; });
        QObject::connect(&events, &SessionEvents::screenSaverActive, [&] { ++saver; });
        // A signal sent before the component has subscribed would be lost, so nothing is sent
        // until it listens.
        ASSERT_TRUE(processUntil([&] { return events.listeningToSession(); }, 10000));

        const QString properties = "org.freedesktop.DBus.Properties";
        const QString session = "org.freedesktop.login1.Session";
        mark();
        // The changed map is empty and Active stands in the list of invalidated names, so the
        // component has to ask for the value, and that answer is a wrong one.
        standIn.sendSignal(loginSessionPath, properties, "PropertiesChanged",
                           {session, QVariantMap(), QStringList{"Active"}});
        EXPECT_TRUE(waitNoted("the login session's Active property"));
        // A change whose own arguments are of other types (after the session's interface, which
        // the match asks for) is refused whole.
        mark();
        // The right signature is sa{sv}as. With "two values" this sends ssu, and with "nothing"
        // just s.
        standIn.sendSignal(loginSessionPath, properties, "PropertiesChanged", QVariantList{session} + wrong.values);
        EXPECT_TRUE(waitNoted("the login session's PropertiesChanged"));
        if (wrong.values.size() == 1) {
            mark();
            standIn.sendSignal(loginSessionPath, properties, "PropertiesChanged",
                               {session, QVariantMap{{"Active", wrong.values.first()}}, QStringList()});
            EXPECT_TRUE(waitNoted("the login session's changed property Active"));
        }
        // No log line is awaited for these two signals. The counters at the end of the round show
        // whether either was taken for a real one.
        standIn.sendSignal("/org/freedesktop/login1", "org.freedesktop.login1.Manager", "PrepareForSleep",
                           wrong.values);
        standIn.sendSignal("/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver", "ActiveChanged",
                           wrong.values);
        // Answers of the right types, after the wrong ones, are heard; the wrong ones were not.
        standIn.sendSignal("/org/freedesktop/login1", "org.freedesktop.login1.Manager", "PrepareForSleep",
                           {false});
        standIn.sendSignal("/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver", "ActiveChanged", {true});
        standIn.sendSignal(loginSessionPath, properties, "PropertiesChanged",
                           {session, QVariantMap{{"LockedHint", true}}, QStringList()});
        // Signals from one connection arrive in the order sent, so once these three are heard the
        // wrong ones before them have been dealt with. Checking the counts earlier would prove
        // nothing.
        ASSERT_TRUE(processUntil([&] { return woke && saver && locked; }, 10000));
        EXPECT_EQ(inactive, 0);
        // PrepareForSleep carries true before sleep and false after it. The one well-typed signal
        // carried false, so it counts as waking.
        EXPECT_EQ(slept, 0);
        EXPECT_EQ(woke, 1);
        EXPECT_EQ(saver, 1);
        // Exactly one of each is the well-typed signal alone. A wrong value read as true, such as
        // the number 1, would have raised a count.
        EXPECT_EQ(locked, 1);
    }
}

TEST_F(WrongAnswers, NetworkManagersAnswersLeaveItToTheRoutes) {
    SystemNetworkState state(QDBusConnection::sessionBus());
    for (const WrongAnswer& wrong : wrongAnswers()) {
        SCOPED_TRACE(wrong.name);
        mark();
        standIn.answerWith(wrong.values);
        EXPECT_EQ(state.offlineByNetworkManager(), std::nullopt);
        EXPECT_TRUE(noted("NetworkManager's Connectivity property"));
    }
}

TEST_F(WrongAnswers, TheTrayWatchersAnswerIsNoHost) {
    for (const WrongAnswer& wrong : wrongAnswers()) {
        SCOPED_TRACE(wrong.name);
        mark();
        standIn.answerWith(wrong.values);
        QObject context;
        std::optional<NotifierItem::Hosts> hosts;
        NotifierItem::askHosts(&context, [&](NotifierItem::Hosts h) { hosts = h; });
        ASSERT_TRUE(processUntil([&] { return hosts.has_value(); }));
        // Any reply at all shows that a watcher is there, even when its content cannot be read.
        // Only the host is then taken as absent.
        EXPECT_TRUE(hosts->watcher);
        EXPECT_FALSE(hosts->host);
        EXPECT_TRUE(noted("the tray watcher's IsStatusNotifierHostRegistered"));
    }
}

TEST_F(WrongAnswers, TheTrayHostsClicksOfOtherTypesAreRefused) {
    // The item may call the tray watcher when it is made, and such calls get an empty reply
    // instead of being left to time out.
    standIn.answerWith({});
    NotifierItem item;
    QList<QPoint> clicks;
    QObject::connect(&item, &NotifierItem::activated, [&](const QPoint& at) { clicks << at; });
    for (const WrongAnswer& wrong : wrongAnswers()) {
        SCOPED_TRACE(wrong.name);
        for (const QString member : {"Activate", "SecondaryActivate", "ContextMenu", "Scroll"}) {
            SCOPED_TRACE(member.toStdString());
            QDBusPendingCall call = standIn.callItem(item.serviceName(), member, wrong.values);
            ASSERT_TRUE(processUntil([&] { return call.isFinished(); }));
            // The host must get an error reply, not silence: isFinished with no error would mean
            // the click was accepted.
            EXPECT_TRUE(call.isError());
        }
    }
    QDBusPendingCall call = standIn.callItem(item.serviceName(), "Activate", {3, 4});
    ASSERT_TRUE(processUntil([&] { return call.isFinished(); }));
    EXPECT_FALSE(call.isError());
    // The item still works after the refused calls, and the list holding this one point shows that
    // none of them was passed on as a click.
    EXPECT_EQ(clicks, QList<QPoint>{QPoint(3, 4)});
}

TEST_F(WrongAnswers, TheSettingsPortalsSchemeIsNotFollowed) {
    for (const WrongAnswer& wrong : wrongAnswers()) {
        SCOPED_TRACE(wrong.name);
        // The mark has to come before the ColorScheme is made, since making it is what starts the
        // question to the portal.
        mark();
        standIn.answerWith(wrong.values);
        ColorScheme scheme;
        ASSERT_TRUE(processUntil([&] { return noted("the settings portal's colour scheme"); }));
        EXPECT_NE(scheme.source(), ColorScheme::Source::portal);
    }
    // A portal that answers a number, and then announces a change of another type.
    standIn.answerWith({QVariant::fromValue(QDBusVariant(QVariant::fromValue(QDBusVariant(uint(1)))))});
    ColorScheme scheme;
    ASSERT_TRUE(processUntil([&] { return scheme.source() == ColorScheme::Source::portal; }));
    ASSERT_TRUE(scheme.prefersDark());
    QList<ColorScheme::Preference> seen;
    // Connected only after the dark scheme is in place, so the list holds later changes alone.
    QObject::connect(&scheme, &ColorScheme::changed, [&] { seen << scheme.preference(); });
    const QString settings = "org.freedesktop.portal.Settings";
    for (const WrongAnswer& wrong : wrongAnswers())
        if (wrong.values.size() == 1 && wrong.values.first().metaType() != QMetaType::fromType<uint>())
            standIn.sendSignal("/org/freedesktop/portal/desktop", settings, "SettingChanged",
                               {"org.freedesktop.appearance", "color-scheme",
                                QVariant::fromValue(QDBusVariant(wrong.values.first()))});
    // The value 2 stands for light. Sent last, it arrives after the wrong ones, so a list with
    // light as its only entry shows that none of them was followed.
    standIn.sendSignal("/org/freedesktop/portal/desktop", settings, "SettingChanged",
                       {"org.freedesktop.appearance", "color-scheme", QVariant::fromValue(QDBusVariant(uint(2)))});
    ASSERT_TRUE(processUntil([&] { return !seen.isEmpty(); }));
    EXPECT_EQ(seen, QList<ColorScheme::Preference>{ColorScheme::Preference::light});
}

// A workspace that only notes what it was asked to open.
class NotingWorkspace : public Workspace {
public:
    QList<QUrl> opened;
    // Reporting success lets the reveal end with the folder opened instead of with a failure.
    bool open(const QUrl& url) override {
        opened << url;
        return true;
    }
};

TEST_F(WrongAnswers, AFileManagerThatAnswersValuesIsNotTakenAtItsWord) {
    QTemporaryDir dir;
    const QString file = dir.filePath("shot.png");
    ASSERT_TRUE(TestFiles::write(file, {}));
    for (const WrongAnswer& wrong : wrongAnswers()) {
        if (wrong.values.isEmpty()) continue; // ShowItems answers nothing
        SCOPED_TRACE(wrong.name);
        mark();
        standIn.answerWith(wrong.values);
        // A new workspace in each round, so the list compared below holds the address from this
        // round only.
        NotingWorkspace workspace;
        std::optional<FileReveal::Shown> shown;
        FileReveal::show(
            file, nullptr, [&](FileReveal::Shown via) { shown = via; }, &workspace);
        ASSERT_TRUE(processUntil([&] { return shown.has_value(); }));
        // An answer with values is treated as if the file manager had not shown the file, and the
        // folder that holds it is opened instead, once.
        EXPECT_EQ(*shown, FileReveal::Shown::folderOpened);
        EXPECT_EQ(workspace.opened, QList<QUrl>{QUrl::fromLocalFile(dir.path())});
        EXPECT_TRUE(noted("the file manager's answer to ShowItems"));
    }
}

} // namespace
