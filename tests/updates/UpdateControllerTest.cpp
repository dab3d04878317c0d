// The update controller: when the updater runs at all, the status it publishes from the updater's
// callbacks, the automatic switches, and the Install action with held and idle installations.
#include "updates/UpdateController.h"
#include "updates/UpdateAutoInstall.h"

#include "platform/PreferencesDomain.h"
#include "records/IsoDate.h"
#include "model/SettingsUpdateResume.h"
#include "model/AppModel.h"

#include "Loopback.h"
#include "TestEnv.h"
#include "TestKey.h"
#include "UpdateTestSupport.h"
#include "VirtualTime.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QWindow>

namespace {

// Runs an UpdateController against a scratch install folder, simulated time and a feed address
// where nobody listens, then reads back three things: the statuses it published, the events it
// recorded and its own state. Most tests call the updater's callbacks on the controller directly
// instead of carrying out an update. Status changes made by those callbacks arrive through the
// event loop, so a test calls settle() before reading them. The idle installer, the app model and
// the resume folder are shared by the whole process, so whatever a test changes there has to be
// put back.
const QString updaterDomain = QStringLiteral("com.orvane.vantrel.updater");

class ControllerTest : public TempFolders {
protected:
    TestKey key;
    // Serves as both clock and scheduler, so delayed work runs when a test calls advance(), and
    // lastChecked can be compared exactly with time.now().
    VirtualTime time;
    // Whole statuses in the order onChange delivered them, which lets a test see the steps in
    // between and not just the last state.
    QList<UpdateStatus> published;

    // Lies outside the places that switch the updater off: tests that want that reason move
    // installFolder to build/bin or /usr/lib.
    QString bundle() const { return scratch() + "/Applications/Vantrel"; }

    // The base must run first, because bundle() is built on its scratch folder. The build written
    // here, 100, is the same as runningBuild in environment().
    void SetUp() override {
        TempFolders::SetUp();
        ASSERT_TRUE(
            TestFiles::write(bundle() + "/Info.json",
                             R"({"CFBundleIdentifier":"com.orvane.vantrel","CFBundleVersion":"100"})"));
        ASSERT_TRUE(TestFiles::write(bundle() + "/vantrel", "program"));
    }
    // The idle installer outlives the test and may still hold a usage function that refers to the
    // test's finished locals, so it is reset before anything else can call it.
    void TearDown() override {
        resetIdleInstaller();
        TempFolders::TearDown();
    }

    // A complete setup that is able to update itself. Tests copy it and spoil one field, so a
    // changed result can be traced to that field.
    UpdateController::Environment environment() {
        UpdateController::Environment e;
        // Nobody listens there: a check that reaches the network fails as unreachable.
        e.feedURL = "https://127.0.0.1:" + QString::number(Loopback::closedPort()) + "/feed.xml";
        e.bundleIdentifier = "com.orvane.vantrel";
        e.runningBuild = "100";
        e.runningVersion = "1.0";
        e.publicKey = key.publicKey();
        e.installFolder = bundle();
        e.program = bundle() + "/vantrel";
        e.systemVersion = "12";
        e.clock = &time;
        e.scheduler = &time;
        // Does nothing, so an installation that asks the app to quit cannot end the test process.
        e.quit = [] {};
        return e;
    }
    // The listener is attached after construction, so published holds just what happens from here
    // on. It captures the fixture, which outlives the controllers because they are locals of the
    // test bodies.
    std::unique_ptr<UpdateController> make(UpdateController::Environment e) {
        auto c = std::make_unique<UpdateController>(std::move(e));
        c->onChange = [this](const UpdateStatus& s) { published << s; };
        return c;
    }
    std::unique_ptr<UpdateController> make() { return make(environment()); }
    // Version 101 is one above the running build 100. The display version is the text the tests
    // expect in statuses and events.
    static UpdateItem item(const char* display) {
        UpdateItem i;
        i.version = "101";
        i.displayVersion = display;
        return i;
    }
    // Runs what the callbacks posted to the event loop. Without it the status would still be the
    // one from before the callback.
    void settle() { QCoreApplication::processEvents(); }
};

// A missing feed is quieter than the other reasons for not updating: not even updater-off is
// recorded, and both install() and checkQuietly() must cope with there being no updater.
TEST_F(ControllerTest, WithoutAFeedNothingStartsAndNothingIsSaid) {
    UpdateController::Environment e = environment();
    e.feedURL.reset();
    auto c = make(e);
    c->start();
    EXPECT_FALSE(c->hasUpdater());
    EXPECT_FALSE(c->canUpdate());
    EXPECT_TRUE(events().isEmpty());
    c->install();
    c->checkQuietly();
    EXPECT_TRUE(published.isEmpty());
}

TEST_F(ControllerTest, BuildTreesAndPackagedCopiesNeverUpdateAndSayWhy) {
    UpdateController::Environment e = environment();
    e.installFolder = scratch() + "/build/bin";
    QDir().mkpath(e.installFolder);
    // The controller is a temporary and is gone at the end of the statement, but its event stays
    // in the log, so both reasons can be read together below.
    make(e)->start();
    e.installFolder = "/usr/lib/vantrel";
    make(e)->start();
    const QList<QJsonObject> off = events("updater-off");
    ASSERT_EQ(off.size(), 2);
    EXPECT_EQ(off.at(0).value("reason").toString(), "Debug build");
    EXPECT_EQ(off.at(1).value("reason").toString(), "Installed by the package manager");
    EXPECT_TRUE(events("updater-started").isEmpty());
}

// start() fails once and install() tries to start again, which fails the same way. That gives two
// update-check-failed events with code 4001, while the published status does not change.
TEST_F(ControllerTest, ABuildWithThePlaceholderKeyDoesNotStartAndTriesAgainOnInstall) {
    UpdateController::Environment e = environment();
    e.publicKey = "PLACEHOLDER-set-VANTREL_UPDATE_PUBLIC_KEY";
    auto c = make(e);
    c->start();
    EXPECT_FALSE(c->hasUpdater());
    c->install();
    const QList<QJsonObject> failed = events("update-check-failed");
    ASSERT_EQ(failed.size(), 2);
    EXPECT_EQ(failed.first().value("reason").toString(), "the updater did not start");
    EXPECT_EQ(failed.first().value("errorCode").toString(), "4001");
    EXPECT_TRUE(published.isEmpty()) << "the status is left alone";
}

// Every copy that does not update itself has the reason in its status, for the About page; one that
// does has none.
TEST_F(ControllerTest, ACopyThatDoesNotUpdateItselfSaysWhy) {
    // One row: change spoils a fresh environment, and why is the exact sentence expected in
    // whyNot. An empty why marks the copy that can update.
    struct Case {
        const char* name;
        std::function<void(UpdateController::Environment&)> change;
        QString why;
    };
    const QList<Case> cases{
        {"updates itself", [](UpdateController::Environment&) {}, QString()},
        {"no feed", [](UpdateController::Environment& e) { e.feedURL.reset(); },
         "This copy was built without an update feed, so it does not update itself."},
        {"build folder",
         [this](UpdateController::Environment& e) {
             e.installFolder = scratch() + "/build/bin";
             QDir().mkpath(e.installFolder);
         },
         "This copy runs from a build folder, so it does not update itself."},
        {"package manager", [](UpdateController::Environment& e) { e.installFolder = "/usr/lib/vantrel"; },
         "This copy was installed by the package manager, which updates it."},
        {"no key", [](UpdateController::Environment& e) { e.publicKey = "PLACEHOLDER-set-VANTREL_UPDATE_PUBLIC_KEY"; },
         "This copy has no key to check updates with, so it cannot update itself. Install a new version "
         "the way this one was installed."},
        {"folder it cannot change",
         [this](UpdateController::Environment& e) {
             // The link leads to the ordinary bundle folder, so what makes this row differ from
             // the first is that installFolder is a link.
             QFile::link(bundle(), scratch() + "/linked");
             e.installFolder = scratch() + "/linked";
         },
         "This copy is in a folder it cannot change, so it cannot update itself. Install a new version the "
         "way this one was installed."},
    };
    for (const Case& c : cases) {
        // Built anew for each row, so one row's change does not carry over into the next.
        UpdateController::Environment e = environment();
        c.change(e);
        auto controller = make(e);
        controller->start();
        EXPECT_EQ(controller->status().whyNot, c.why) << c.name;
        // Ties the two fields together: a copy either can update or gives a reason, and not both
        // or neither.
        EXPECT_EQ(controller->status().canUpdate, c.why.isEmpty()) << c.name;
    }
}

TEST_F(ControllerTest, StartsOncePublishesWhatItCanAndRecordsIt) {
    // Stored before start(), because the expected first statuses and the updater-started event are
    // built from these values.
    PreferencesDomain::current().setValue("lastCheck", QJsonValue("2026-02-28T08:00:00Z"), updaterDomain);
    PreferencesDomain::current().setValue("automaticChecks", QJsonValue(true), updaterDomain);
    auto c = make();
    c->start();
    // The second call must add nothing: one updater-started event and two published statuses
    // remain in total.
    c->start();
    ASSERT_TRUE(c->hasUpdater());
    EXPECT_TRUE(c->canUpdate());
    EXPECT_TRUE(c->status().canUpdate);
    EXPECT_EQ(c->status().lastChecked, IsoDate::parse("2026-02-28T08:00:00Z"));
    // The two fields are published one after the other, so a listener briefly sees canUpdate set
    // without the last check date.
    EXPECT_EQ(published.size(), 2) << "canUpdate, then lastChecked";
    const QList<QJsonObject> started = events("updater-started");
    ASSERT_EQ(started.size(), 1);
    EXPECT_TRUE(started.first().value("feed").toString().startsWith("https://127.0.0.1:"));
    EXPECT_EQ(started.first().value("automaticChecks").toString(), "true");
}

// Having an updater and being able to update are separate answers: here hasUpdater() is true and
// canUpdate() is false. Code that checks the first alone would start checks this copy cannot use.
TEST_F(ControllerTest, ACopyInAFolderItCannotChangeRunsTheUpdaterButCannotUpdate) {
    UpdateController::Environment e = environment();
    ASSERT_TRUE(QFile::link(bundle(), scratch() + "/linked"));
    e.installFolder = scratch() + "/linked";
    auto c = make(e);
    c->start();
    EXPECT_TRUE(c->hasUpdater());
    EXPECT_FALSE(c->canUpdate());
    EXPECT_FALSE(c->status().canUpdate);
    c->checkQuietly();
    c->readFeedQuietlyAfterLaunch();
    // Passes the whole launch delay, so a check that was merely put off would show up here too.
    time.advance(UpdateController::launchCheckDelayMs);
    EXPECT_FALSE(c->status().checking);
    EXPECT_TRUE(events("update-check-started").isEmpty());
}

TEST_F(ControllerTest, EqualStatusesAreNotPublishedAgain) {
    auto c = make();
    // A default status equals the one the controller begins with, so setting it publishes nothing.
    // The checking status is then set twice and published once.
    c->setStatus(UpdateStatus());
    EXPECT_TRUE(published.isEmpty());
    UpdateStatus s;
    s.checking = true;
    c->setStatus(s);
    c->setStatus(s);
    EXPECT_EQ(published.size(), 1);
}

// Each changed field is published as a status of its own, in a fixed order: checking, failed,
// lastChecked, availability.
TEST_F(ControllerTest, FoundAndNotFoundPublishFieldByFieldAfterTheCallback) {
    auto c = make();
    UpdateStatus s;
    // Both flags are set beforehand so that clearing them is a real change. Equal statuses are not
    // published, so without this fewer than four would arrive.
    s.checking = true;
    s.failed = true;
    c->setStatus(s);
    // Drops the status published by setStatus() above, so that the counts below start at zero.
    published.clear();
    c->didFindValidUpdate(item("1.4"));
    EXPECT_TRUE(published.isEmpty()) << "nothing before the callback returned";
    settle();
    ASSERT_EQ(published.size(), 4);
    EXPECT_FALSE(published.at(0).checking);
    EXPECT_FALSE(published.at(1).failed);
    EXPECT_EQ(published.at(2).lastChecked, time.now());
    EXPECT_EQ(published.at(3).availability, UpdateAvailability::available("1.4"));
    ASSERT_EQ(events("update-available").size(), 1);
    EXPECT_EQ(events("update-available").first().value("offeredVersion").toString(), "1.4");

    // Moves the clock on by one minute, so lastChecked equals time.now() again only if the second
    // callback refreshes it as well.
    time.advance(60'000);
    c->didNotFindUpdate();
    settle();
    EXPECT_EQ(c->status().availability, UpdateAvailability::upToDate());
    EXPECT_EQ(c->status().lastChecked, time.now());
    ASSERT_EQ(events("update-none").size(), 1);
    EXPECT_EQ(events("update-none").first().value("currentVersion").toString(), "1.0");
}

// One way a cycle can end. No code means it ended without an error, and event holds the expected
// event name and error code joined by a space.
struct CycleEnd {
    std::optional<long> code;
    bool failed;
    UpdateAvailability availability;
    const char* event; // nullptr: none
};

class ControllerCycleEnd : public ControllerTest, public ::testing::WithParamInterface<CycleEnd> {};

TEST_P(ControllerCycleEnd, SetsTheStatusByCode) {
    auto c = make();
    UpdateStatus s;
    s.checking = true;
    // An offer is already known, which shows whether the code keeps it or throws it away.
    s.availability = UpdateAvailability::available("1.4");
    c->setStatus(s);
    const CycleEnd& e = GetParam();
    c->didFinishUpdateCycle(e.code ? std::optional<UpdateError>(UpdateError(*e.code, "x")) : std::nullopt);
    settle();
    EXPECT_FALSE(c->status().checking);
    EXPECT_EQ(c->status().failed, e.failed);
    EXPECT_EQ(c->status().availability, e.availability);
    QStringList names;
    // Collects the whole log and not just the expected name, so an additional event fails the test
    // too.
    for (const QJsonObject& o : events())
        names << o.value("event").toString() + " " + o.value("errorCode").toString();
    EXPECT_EQ(names, e.event ? QStringList{e.event} : QStringList());
}

// Codes 1000 and 1002 mark the check as failed and reset availability to unknown. The others keep
// the known offer: 1002 gives failed, unknown and "update-check-failed 1002", while 4007 leaves
// 1.4 on offer and records "update-cycle-ended 4007". Code 1001 and an end without an error record
// nothing.
INSTANTIATE_TEST_SUITE_P(
    Codes, ControllerCycleEnd,
    ::testing::Values(CycleEnd{std::nullopt, false, UpdateAvailability::available("1.4"), nullptr},
                      CycleEnd{1000, true, UpdateAvailability::unknown(), "update-check-failed 1000"},
                      CycleEnd{1002, true, UpdateAvailability::unknown(), "update-check-failed 1002"},
                      CycleEnd{1001, false, UpdateAvailability::available("1.4"), nullptr},
                      CycleEnd{3001, false, UpdateAvailability::available("1.4"), "update-cycle-ended 3001"},
                      CycleEnd{4007, false, UpdateAvailability::available("1.4"),
                               "update-cycle-ended 4007"}));

TEST_F(ControllerTest, AutomationFollowsTheSettings) {
    auto c = make();
    c->start();
    Updater& u = *c->updater();
    AppSettings settings;
    settings.downloadUpdatesAutomatically = true;
    settings.installUpdatesAutomatically = true;
    u.setAutomaticallyChecksForUpdates(false);
    // Switched on first, so the expectation below holds only if applyAutomation() actively turns
    // it off.
    u.setAutomaticallyDownloadsUpdates(true);
    c->applyAutomation(settings);
    EXPECT_FALSE(u.automaticallyDownloadsUpdates()) << "no automatic download without automatic checks";
    // automation() still reports both settings as chosen, although the missing automatic checks
    // keep them from taking effect.
    EXPECT_EQ(c->automation(), (UpdateAutomation{false, true, true}));

    u.setAutomaticallyChecksForUpdates(true);
    c->applyAutomation(settings);
    EXPECT_TRUE(u.automaticallyDownloadsUpdates());
    EXPECT_TRUE(c->automation().installEffective());
    EXPECT_TRUE(c->driver().installsAutomatically());
    // The install setting stays on, yet the driver stops installing automatically: installation
    // depends on downloads, as downloads depend on checks.
    settings.downloadUpdatesAutomatically = false;
    c->applyAutomation(settings);
    EXPECT_FALSE(u.automaticallyDownloadsUpdates());
    EXPECT_FALSE(c->driver().installsAutomatically());
}

// The return value tells the updater whether the controller took over the installation. With
// checks off it answers false, and neither keeps the handler nor records anything, even though the
// download setting is on.
TEST_F(ControllerTest, TheInstallationAtQuitIsTakenOnlyWithDownloadsOn) {
    auto c = make();
    c->start();
    int installs = 0;
    AppSettings settings;
    c->updater()->setAutomaticallyChecksForUpdates(false);
    settings.downloadUpdatesAutomatically = true;
    c->applyAutomation(settings);
    EXPECT_FALSE(c->willInstallUpdateOnQuit(item("1.4"), [&] { ++installs; }));
    EXPECT_FALSE(c->holdsInstall());
    EXPECT_TRUE(events("update-held").isEmpty());

    c->updater()->setAutomaticallyChecksForUpdates(true);
    c->applyAutomation(settings);
    EXPECT_TRUE(c->willInstallUpdateOnQuit(item("1.4"), [&] { ++installs; }));
    EXPECT_TRUE(c->holdsInstall());
    ASSERT_EQ(events("update-held").size(), 1);
    EXPECT_EQ(events("update-held").first().value("version").toString(), "1.4");

    // Runs the held handler once and lets go of it. The log shows the press first and then the
    // held installation.
    c->install();
    EXPECT_EQ(installs, 1);
    EXPECT_FALSE(c->holdsInstall());
    QStringList names;
    // The prefix leaves out update-held and other events, so that the order of just the install
    // events is compared.
    for (const QJsonObject& o : events())
        if (o.value("event").toString().startsWith("update-install")) names << o.value("event").toString();
    EXPECT_EQ(names, (QStringList{"update-install-opened", "update-install-held"}));
}

TEST_F(ControllerTest, WithAutomaticInstallationTheHeldUpdateWaitsForTheIdleInstaller) {
    UpdateAutoInstall& idle = UpdateAutoInstall::shared();
    idle.setScheduler(time);
    UpdateAutoInstall::Usage usage{false, true, true, std::nullopt};
    // Reads the local by reference at each call, so the later change to usage.active is seen at
    // the next try without setting the function again.
    idle.usage = [&] { return usage; };
    auto c = make();
    c->start();
    c->updater()->setAutomaticallyChecksForUpdates(true);
    AppSettings settings;
    settings.downloadUpdatesAutomatically = true;
    settings.installUpdatesAutomatically = true;
    c->applyAutomation(settings);
    int installs = 0;
    // The update is taken as before, but it is also handed to the idle installer, which waits
    // instead of running it.
    EXPECT_TRUE(c->willInstallUpdateOnQuit(item("1.4"), [&] { ++installs; }));
    EXPECT_TRUE(idle.pending());
    EXPECT_EQ(installs, 0);
    // Install pressed meanwhile: at once, whatever the person does.
    c->install();
    EXPECT_EQ(installs, 1);
    EXPECT_FALSE(idle.pending());
    // A press during the wait has an event of its own in place of update-install-opened, and it
    // ends the wait so that the idle installer does not install a second time.
    ASSERT_EQ(events("update-auto-install-pressed").size(), 1);
    EXPECT_EQ(events("update-auto-install-pressed").first().value("version").toString(), "1.4");
    EXPECT_TRUE(events("update-install-opened").isEmpty());

    // Or the idle installer runs it, emptying the held box.
    EXPECT_TRUE(c->willInstallUpdateOnQuit(item("1.5"), [&] { ++installs; }));
    usage.active = false;
    // The idle installer looks again after retryMs, now finds no activity and runs the 1.5
    // handler. The count goes from 1 to 2, so neither handler ran twice.
    time.advance(UpdateAutoInstall::retryMs);
    EXPECT_EQ(installs, 2);
    EXPECT_FALSE(c->holdsInstall());
}

// The automatic check setting decides whether the check after launch runs at all, and
// checkQuietly() does nothing while another check is going on.
TEST_F(ControllerTest, QuietChecksRunOnceAtATimeAndAfterLaunchOnlyWithAutomaticChecks) {
    auto c = make();
    c->start();
    c->updater()->setAutomaticallyChecksForUpdates(false);
    c->readFeedQuietlyAfterLaunch();
    time.advance(UpdateController::launchCheckDelayMs);
    EXPECT_TRUE(events("update-check-started").isEmpty());

    c->updater()->setAutomaticallyChecksForUpdates(true);
    c->readFeedQuietlyAfterLaunch();
    // Stops one millisecond short of the delay. Together with the next advance this pins the start
    // to exactly launchCheckDelayMs.
    time.advance(UpdateController::launchCheckDelayMs - 1);
    EXPECT_TRUE(events("update-check-started").isEmpty());
    time.advance(1);
    EXPECT_TRUE(c->status().checking);
    c->checkQuietly(); // while checking: nothing
    ASSERT_EQ(events("update-check-started").size(), 1);
    EXPECT_EQ(events("update-check-started").first().value("quiet").toString(), "true");
    EXPECT_EQ(events("update-check-started").first().value("currentVersion").toString(), "1.0");

    // Nobody answers at the feed's address: the cycle ends with the feed unreachable.
    ASSERT_TRUE(until([&] { return !c->status().checking; }));
    EXPECT_TRUE(c->status().failed);
    ASSERT_EQ(events("update-check-failed").size(), 1);
    EXPECT_EQ(events("update-check-failed").first().value("errorCode").toString(), "1002");
}

TEST_F(ControllerTest, TheCombinedSwitchMovesOnce) {
    AppModel& model = AppModel::shared();
    model.changeSettings([](AppSettings& s) {
        s.updateSwitchesMigrated = false;
        s.downloadUpdatesAutomatically = false;
        s.installUpdatesAutomatically = false;
    });
    auto c = make();
    c->start();
    // The old single switch lives in the updater. With it on, the migration turns on both new
    // settings and marks itself as done.
    c->updater()->setAutomaticallyDownloadsUpdates(true);
    c->migrateCombinedSwitch(model);
    EXPECT_TRUE(model.settings().downloadUpdatesAutomatically);
    EXPECT_TRUE(model.settings().installUpdatesAutomatically);
    EXPECT_TRUE(model.settings().updateSwitchesMigrated);
    // Stands for a choice made after the migration. The old switch is still on, so without the
    // updateSwitchesMigrated mark the next call would turn this setting on again.
    model.changeSettings([](AppSettings& s) { s.installUpdatesAutomatically = false; });
    c->migrateCombinedSwitch(model);
    EXPECT_FALSE(model.settings().installUpdatesAutomatically) << "a second launch changes nothing";
    ASSERT_EQ(events("update-switches-migrated").size(), 1);
    EXPECT_EQ(events("update-switches-migrated").first().value("from").toString(), "download and install on");
    // The model is shared by the whole process, so the defaults are put back for the tests that
    // follow.
    model.changeSettings([](AppSettings& s) { s = AppSettings(); });
}

// The settings page noted for the relaunch is dropped when the new copy did not start, so a later
// launch of this copy does not reopen the window unasked.
TEST_F(ControllerTest, ARelaunchThatDidNotHappenLeavesNothingToReopen) {
    // folder() gives access to one shared value. It is pointed at the test's own folder and
    // restored on the last line.
    const QString before = SettingsUpdateResume::folder();
    SettingsUpdateResume::folder() = support();
    QWindow settings;
    settings.setTitle("Vantrel Settings");
    settings.show();
    auto c = make();
    c->willRelaunchApplication();
    const QString receipt = support() + "/" + SettingsUpdateResume::fileName;
    // Proves the receipt was written. Otherwise the check after didNotRelaunchApplication() would
    // pass even if there had never been a file.
    EXPECT_TRUE(QFileInfo::exists(receipt));
    c->didNotRelaunchApplication();
    EXPECT_FALSE(QFileInfo::exists(receipt));
    SettingsUpdateResume::folder() = before;
}

} // namespace
