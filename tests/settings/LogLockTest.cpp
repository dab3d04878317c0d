// The Shot Log gate on virtual time, with an owner check and session events the tests answer.
#include "TestEnv.h"
#include "VirtualTime.h"
#include "WaitingOwnerCheck.h"

#include "platform/SessionEvents.h"
#include "settings/LogLock.h"

#include <QDBusConnection>

#include <functional>

namespace {

using Kind = OwnerCheck::Outcome::Kind;

class LogLockTest : public ::testing::Test {
public:
    LogLockTest()
        : events(QDBusConnection(QStringLiteral("nowhere")), QDBusConnection(QStringLiteral("nowhere"))) {
        makeGate();
    }

    // A new gate over the settings as they are now (asking off from the start, for one).
    void makeGate() {
        LogLock::Services s;
        s.settings = [this] { return settings; };
        s.setAskToUnlock = [this](bool on) {
            settings.askToUnlock = on;
            ++stores;
        };
        s.check = &check;
        s.scheduler = &time;
        s.record = [this](const QString& event, const FlightRecorder::Fields& fields) {
            recorded << qMakePair(event, fields);
        };
        gate = std::make_unique<LogLock>(std::move(s));
        gate->watch(events);
        QObject::connect(gate.get(), &LogLock::changed, [this] { ++changes; });
    }

    void unlockWith(Kind kind, const QString& sentence = {}) {
        gate->unlock();
        check.answer(kind, sentence);
    }
    QStringList recordedEvents() const {
        QStringList names;
        for (const auto& [event, fields] : recorded)
            names << event;
        return names;
    }

    VirtualTime time;
    LogLockSettings settings{true, 300};
    int stores = 0;
    WaitingOwnerCheck check;
    SessionEvents events;
    QList<QPair<QString, FlightRecorder::Fields>> recorded;
    std::unique_ptr<LogLock> gate;
    int changes = 0;
};

TEST_F(LogLockTest, AVerifiedOwnerOpensTheGateAndIsRecorded) {
    EXPECT_FALSE(gate->open());
    EXPECT_FALSE(gate->unlocked());
    gate->unlock();
    EXPECT_TRUE(gate->checking());
    EXPECT_EQ(check.reasons, QStringList{QStringLiteral("open the Shot Log")});
    EXPECT_FALSE(gate->open());
    check.answer(Kind::verified);
    EXPECT_FALSE(gate->checking());
    EXPECT_TRUE(gate->unlocked());
    EXPECT_TRUE(gate->open());
    EXPECT_FALSE(gate->failure());
    EXPECT_FALSE(gate->cannotAsk());
    ASSERT_EQ(recorded.size(), 1);
    EXPECT_EQ(recorded.first().first, QStringLiteral("log-unlock"));
    EXPECT_EQ(recorded.first().second,
              (FlightRecorder::Fields{{QStringLiteral("ok"), QStringLiteral("true")}}));
    EXPECT_GE(changes, 1);
}

// Every way the gate locks, while the prompt is up: the later success opens nothing and is not
// recorded.
TEST_F(LogLockTest, ALockDuringThePromptDropsTheLaterSuccess) {
    const QList<QPair<const char*, std::function<void(LogLockTest&)>>> triggers = {
        {"sleep", [](LogLockTest& t) { Q_EMIT t.events.sleeping(); }},
        {"session lock", [](LogLockTest& t) { Q_EMIT t.events.sessionLocked(); }},
        {"user switch", [](LogLockTest& t) { Q_EMIT t.events.sessionInactive(); }},
        {"screensaver", [](LogLockTest& t) { Q_EMIT t.events.screenSaverActive(); }},
        {"lock step", [](LogLockTest& t) { t.gate->lock(); }},
        {"asking switched on", [](LogLockTest& t) { t.gate->turnAskingOn(); }},
        {"closed with no grace",
         [](LogLockTest& t) {
             t.settings.graceSeconds = 0;
             t.gate->closed();
         }},
        {"grace ran out",
         [](LogLockTest& t) {
             t.settings.graceSeconds = 60;
             t.gate->closed();
             t.time.advance(60'000);
         }},
    };
    for (const auto& [name, trigger] : triggers) {
        SCOPED_TRACE(name);
        recorded.clear();
        settings = LogLockSettings{true, 300};
        gate->lock();
        const quint64 before = gate->generation();
        gate->unlock();
        trigger(*this);
        EXPECT_GT(gate->generation(), before);
        check.answer(Kind::verified);
        EXPECT_FALSE(gate->unlocked());
        EXPECT_FALSE(gate->open());
        EXPECT_FALSE(gate->failure());
        EXPECT_TRUE(recorded.isEmpty());
        // Once open, the same trigger locks it again.
        unlockWith(Kind::verified);
        ASSERT_TRUE(gate->open());
        trigger(*this);
        EXPECT_FALSE(gate->open());
    }
}

TEST_F(LogLockTest, CancelLeavesTheGateLockedWithoutFailureOrEvent) {
    unlockWith(Kind::failed, QStringLiteral("Authentication failure."));
    ASSERT_EQ(gate->failure(), QStringLiteral("Authentication failure."));
    gate->unlock();
    EXPECT_FALSE(gate->failure()) << "the next check clears the last failure before asking";
    check.answer(Kind::cancelled);
    EXPECT_FALSE(gate->open());
    EXPECT_FALSE(gate->failure());
    EXPECT_TRUE(recorded.isEmpty());
}

TEST_F(LogLockTest, AFailedCheckKeepsTheGateLockedWithItsSentence) {
    struct Case {
        QString sentence;
        QString shown;
    };
    for (const Case& c :
         {Case{QStringLiteral("This computer cannot ask right now (Critical error - immediate abort)."),
               QStringLiteral("This computer cannot ask right now (Critical error - immediate abort).")},
          Case{QString(), QStringLiteral("This computer cannot ask right now.")}}) {
        unlockWith(Kind::failed, c.sentence);
        EXPECT_FALSE(gate->open());
        EXPECT_EQ(gate->failure(), c.shown);
    }
    // A failure that arrives after a lock is still shown: it says why nothing opened.
    gate->unlock();
    gate->lock();
    check.answer(Kind::failed, QStringLiteral("Authentication failure."));
    EXPECT_EQ(gate->failure(), QStringLiteral("Authentication failure."));
    EXPECT_TRUE(recorded.isEmpty());
}

TEST_F(LogLockTest, AnAccountWithoutPasswordOpensWithoutAskingAndSaysSo) {
    unlockWith(Kind::noPassword);
    EXPECT_TRUE(gate->open());
    EXPECT_TRUE(gate->cannotAsk());
    EXPECT_FALSE(gate->failure());
    EXPECT_TRUE(recorded.isEmpty());
    // It stays known for the rest of the run; a lock still locks.
    Q_EMIT events.sleeping();
    EXPECT_FALSE(gate->open());
    EXPECT_TRUE(gate->cannotAsk());
}

TEST_F(LogLockTest, NoPasswordArrivingAfterALockOpensNothing) {
    gate->unlock();
    Q_EMIT events.screenSaverActive();
    check.answer(Kind::noPassword);
    EXPECT_FALSE(gate->open());
    EXPECT_FALSE(gate->cannotAsk());
}

TEST_F(LogLockTest, NoGraceLocksAtOnceOnClosing) {
    settings.graceSeconds = 0;
    unlockWith(Kind::verified);
    gate->closed();
    EXPECT_FALSE(gate->open());
    EXPECT_FALSE(gate->relockPending());
    EXPECT_EQ(time.pending(), 0u);
}

TEST_F(LogLockTest, AMinuteOfGraceKeepsTheLogOpenForAReturnWithinIt) {
    settings.graceSeconds = 60;
    unlockWith(Kind::verified);
    gate->closed();
    EXPECT_TRUE(gate->relockPending());
    time.advance(59'000);
    EXPECT_TRUE(gate->open());
    // The page is shown again within the minute: no relock at all.
    gate->cancelRelock();
    time.advance(10 * 60'000);
    EXPECT_TRUE(gate->open());
    // Closed again: the minute counts from this closing.
    time.advance(5'000);
    gate->closed();
    time.advance(30'000);
    gate->closed(); // the settings window closing too: the minute starts again
    time.advance(59'999);
    EXPECT_TRUE(gate->open());
    time.advance(1);
    EXPECT_FALSE(gate->open());
    EXPECT_FALSE(gate->relockPending());
    EXPECT_EQ(time.pending(), 0u);
}

TEST_F(LogLockTest, ALockDropsThePendingRelock) {
    settings.graceSeconds = 60;
    unlockWith(Kind::verified);
    gate->closed();
    Q_EMIT events.sessionInactive();
    EXPECT_FALSE(gate->relockPending());
    EXPECT_EQ(time.pending(), 0u);
    // Unlocked again, the old relock does not come back.
    unlockWith(Kind::verified);
    time.advance(120'000);
    EXPECT_TRUE(gate->open());
}

TEST_F(LogLockTest, WithAskingOffTheGateIsOpenWhileLocked) {
    settings.askToUnlock = false;
    makeGate();
    EXPECT_TRUE(gate->open());
    EXPECT_FALSE(gate->unlocked());
    settings.graceSeconds = 0;
    gate->closed();
    EXPECT_TRUE(gate->open());
    Q_EMIT events.sleeping();
    EXPECT_TRUE(gate->open());
    // Switching asking back on through the settings closes the gate and says so.
    const int before = changes;
    settings.askToUnlock = true;
    gate->settingsChanged();
    EXPECT_FALSE(gate->open());
    EXPECT_GT(changes, before);
}

TEST_F(LogLockTest, AskingCannotBeSwitchedOffWhileLockedWithoutTheOwner) {
    // Locked: the switch refuses outright, and the request asks for the owner first.
    EXPECT_FALSE(gate->turnAskingOff());
    EXPECT_TRUE(settings.askToUnlock);
    int confirmed = 0;
    gate->requestTurningAskingOff([&] { ++confirmed; });
    ASSERT_EQ(check.pending.size(), 1);
    check.answer(Kind::cancelled);
    EXPECT_EQ(confirmed, 0);
    gate->requestTurningAskingOff([&] { ++confirmed; });
    check.answer(Kind::failed, QStringLiteral("Authentication failure."));
    EXPECT_EQ(confirmed, 0);
    // A lock while that check runs wins: no confirmation.
    gate->requestTurningAskingOff([&] { ++confirmed; });
    Q_EMIT events.sessionLocked();
    check.answer(Kind::verified);
    EXPECT_EQ(confirmed, 0);
    EXPECT_TRUE(settings.askToUnlock);

    gate->requestTurningAskingOff([&] { ++confirmed; });
    check.answer(Kind::verified);
    EXPECT_EQ(confirmed, 1);
    // The screen locks while the confirmation is up: "Stop Asking" is refused.
    Q_EMIT events.screenSaverActive();
    EXPECT_FALSE(gate->turnAskingOff());
    EXPECT_TRUE(settings.askToUnlock);
    EXPECT_EQ(stores, 0);

    // Unlocked: the confirmation comes at once, and stopping works.
    unlockWith(Kind::verified);
    const int checks = int(check.reasons.size());
    gate->requestTurningAskingOff([&] { ++confirmed; });
    EXPECT_EQ(confirmed, 2);
    EXPECT_EQ(int(check.reasons.size()), checks);
    EXPECT_TRUE(gate->turnAskingOff());
    EXPECT_FALSE(settings.askToUnlock);
    EXPECT_TRUE(gate->open());
}

// The settings file edited outside the window to stop asking, while the gate is locked: asking is
// written back at once and goes off only after a check that passes.
TEST_F(LogLockTest, AskingSwitchedOffOutsideWaitsForTheOwnerLikeTheSwitch) {
    struct Case {
        Kind answer;
        bool off;
    };
    for (const Case& c : {Case{Kind::cancelled, false}, Case{Kind::failed, false}, Case{Kind::verified, true},
                          Case{Kind::noPassword, true}}) {
        settings = LogLockSettings{true, 300};
        makeGate();
        stores = 0;
        check.reasons.clear();
        settings.askToUnlock = false; // the file as read back by the model
        gate->settingsChanged();
        EXPECT_TRUE(settings.askToUnlock) << "written back at once";
        EXPECT_EQ(stores, 1);
        EXPECT_FALSE(gate->open()) << "the edit opens nothing by itself";
        ASSERT_EQ(check.pending.size(), 1);
        EXPECT_EQ(check.reasons, QStringList{LogLock::offReason});
        check.answer(c.answer);
        EXPECT_EQ(settings.askToUnlock, !c.off) << int(c.answer);
        EXPECT_EQ(gate->open(), c.off);
    }
    // A lock while that check runs wins: asking stays on.
    settings = LogLockSettings{true, 300};
    makeGate();
    settings.askToUnlock = false;
    gate->settingsChanged();
    Q_EMIT events.sessionLocked();
    check.answer(Kind::verified);
    EXPECT_TRUE(settings.askToUnlock);
    EXPECT_FALSE(gate->open());
    // While unlocked the edit stands, as the window's switch would go at once.
    unlockWith(Kind::verified);
    stores = 0;
    settings.askToUnlock = false;
    gate->settingsChanged();
    EXPECT_FALSE(settings.askToUnlock);
    EXPECT_EQ(stores, 0);
    EXPECT_TRUE(check.pending.isEmpty());
    EXPECT_TRUE(gate->open());
}

TEST_F(LogLockTest, SwitchingAskingOnStoresItAndLocksAtOnce) {
    settings.askToUnlock = false;
    unlockWith(Kind::verified);
    settings.graceSeconds = 60;
    gate->closed();
    const quint64 before = gate->generation();
    gate->turnAskingOn();
    EXPECT_TRUE(settings.askToUnlock);
    EXPECT_EQ(stores, 1);
    EXPECT_EQ(gate->generation(), before + 1);
    EXPECT_FALSE(gate->open());
    EXPECT_FALSE(gate->relockPending());
}

TEST_F(LogLockTest, OverlappingChecksEachApplyTheirOwnResult) {
    gate->unlock();
    gate->unlock();
    ASSERT_EQ(check.pending.size(), 2);
    check.answer(Kind::verified);
    EXPECT_TRUE(gate->open());
    EXPECT_EQ(recordedEvents(), (QStringList{QStringLiteral("log-unlock"), QStringLiteral("log-unlock")}));
}

} // namespace
