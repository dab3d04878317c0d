/*
 * Checks the order in which AppDelegate runs its launch and quit steps, and then how it connects
 * updates to the shared model. The first fixture replaces the steps with lambdas that append a
 * line to one log, so a test drives the delegate and compares the log with the expected sequence.
 * The second fixture keeps the delegate's own steps and inspects what they leave in AppModel and
 * UpdateHooks, state that outlives a single test and has to be put back.
 */
#include "TestEnv.h"

#include "shell/AppDelegate.h"

#include <csignal>

namespace {

// An application delegate whose launch steps only note that they ran.
class LaunchOrder : public TempFolders {
protected:
    // The lambdas capture the fixture and read its fields when a step runs, so a test may still
    // change settings, legacyKeys or duringLaunch between this call and didFinishLaunching. The
    // program path goes in front because the delegate's argument list starts with it.
    std::unique_ptr<AppDelegate> make(QStringList arguments) {
        arguments.prepend(QStringLiteral("/opt/vantrel/vantrel"));
        auto d = std::make_unique<AppDelegate>(arguments);
        AppDelegate::Steps& s = d->steps();
        s.legacyKeys = [this] { return legacyKeys; };
        s.adoptLegacy = [this](const QStringList& domains) { log << "adopt " + domains.join(","); };
        s.recordLaunch = [this] { log << "launch"; };
        s.startModel = [this] {
            log << "model";
            // Stands in for input arriving in mid-launch: it runs after "model" is logged and
            // before "signals". The check matters because calling an empty std::function throws.
            if (duringLaunch) duringLaunch();
        };
        s.watchSignals = [this] { log << "signals"; };
        s.makeStatusMenu = [this] { log << "menu"; };
        s.applyAppearance = [this] { log << "appearance"; };
        s.openURL = [this](const QUrl& url) { log << "open " + url.toString(); };
        s.startUpdates = [this] { log << "updates"; };
        s.resumeSettings = [this] { log << "resume"; };
        s.runSwitch = [this](const SwitchStep& step) { log << "switch " + QString::number(int(step.kind)); };
        s.settings = [this] { return settings; };
        s.quitPatience = [this] { log << "patience"; };
        s.quitting = [this] { log << "quitting"; };
        s.record = [this](const QString& event, const FlightRecorder::Fields& fields) {
            // An event without fields gives its name alone, as in "record quit"; otherwise the
            // value under "signal" follows, as in "record signal 15".
            log << "record " + event + (fields.isEmpty() ? QString() : " " + fields.value("signal"));
        };
        // Only logged, so the test process lives on and can check what came before the exit.
        s.exit = [this](int status) { log << "exit " + QString::number(status); };
        return d;
    }

    QStringList log;
    QStringList legacyKeys;
    AppSettings settings;
    std::function<void()> duringLaunch;
    AppDelegate* delegate = nullptr;
};

TEST_F(LaunchOrder, StepsRunInTheirOrderAndEarlyLinksWaitForTheMenu) {
    settings.hasSeenWelcome = true;
    legacyKeys = {"playSound"};
    auto d = make({"--demo-card"});
    d->handleURL("vantrel://settings/about"); // before the launch
    duringLaunch = [&] { d->handleURL("vantrel://log"); };
    d->didFinishLaunching();
    // Both links appear after "appearance" in order of arrival, although one came before the
    // launch and the other during the model step. The launch's own switch comes last, after
    // "resume".
    EXPECT_EQ(log,
              (QStringList{"adopt com.orvane.larkmoor", "launch", "model", "signals", "menu", "appearance",
                           "open vantrel://settings/about", "open vantrel://log", "updates", "resume",
                           "switch " + QString::number(int(SwitchStep::Kind::demoCard))}));
    log.clear();
    d->handleURL("vantrel://welcome/link"); // after the launch: at once
    EXPECT_EQ(log, QStringList{"open vantrel://welcome/link"});
}

// Switches handed over by later launches run after the launch's own, as a launch of their own that
// never opens the tour unasked and never reads text.
TEST_F(LaunchOrder, HandedSwitchesWaitForTheLaunchAndSkipTheTourAndTheTextReading) {
    settings.hasSeenWelcome = false; // the tour was never closed
    auto d = make({"--demo-card"});
    const auto kind = [](SwitchStep::Kind k) { return "switch " + QString::number(int(k)); };
    d->handleSwitches({"--pane", "log"}); // before the launch
    duringLaunch = [&] { d->handleSwitches({"--read-text", "/tmp/words.png", "--settings"}); };
    d->didFinishLaunching();
    // Compares only what follows "resume". If that line were missing, indexOf would give -1 and
    // the whole log would be compared, which fails the test.
    EXPECT_EQ(log.mid(log.indexOf("resume") + 1),
              (QStringList{kind(SwitchStep::Kind::demoCard), kind(SwitchStep::Kind::pane),
                           kind(SwitchStep::Kind::settings)}));
    log.clear();
    d->handleSwitches({"-x"});
    EXPECT_TRUE(log.isEmpty()); // no tour: nothing asked for
    d->handleSwitches({"--welcome", "3"});
    EXPECT_EQ(log, QStringList{kind(SwitchStep::Kind::welcome)});
}

TEST_F(LaunchOrder, NoEarlierIdentityNoAdoption) {
    settings.hasSeenWelcome = true;
    auto d = make({});
    d->didFinishLaunching();
    // legacyKeys is left empty here, so no "adopt" line comes before "launch".
    EXPECT_EQ(log.first(), "launch");
}

TEST_F(LaunchOrder, FirstLaunchOpensTheTour) {
    settings.hasSeenWelcome = false;
    auto d = make({});
    d->didFinishLaunching();
    EXPECT_EQ(log.last(), "switch " + QString::number(int(SwitchStep::Kind::welcome)));
}

TEST_F(LaunchOrder, TextThatIsNoAddressIsIgnored) {
    settings.hasSeenWelcome = true;
    auto d = make({});
    d->handleURL("");
    d->handleURL("no address at all");
    // The bad texts were handed over before the launch, so one that was wrongly kept would only
    // show up as an "open" line once this has run.
    d->didFinishLaunching();
    for (const QString& line : log)
        EXPECT_FALSE(line.startsWith("open")) << line.toStdString();
}

TEST_F(LaunchOrder, ASignalQuitsWithTheQuitStepsAndStatusZero) {
    settings.hasSeenWelcome = true;
    auto d = make({});
    d->didFinishLaunching();
    log.clear();
    d->signalArrived(SIGTERM);
    // SIGTERM is 15. This path logs no "patience", unlike the normal quit, and ends with an
    // explicit exit.
    EXPECT_EQ(log, (QStringList{"record signal 15", "quitting", "record quit", "exit 0"}));
    // A second signal, or the normal quit after it, does nothing more.
    d->signalArrived(SIGINT);
    d->willTerminate();
    EXPECT_EQ(log.size(), 4);
}

// The normal quit (the menu's) is held to the bound of a signal's before its steps begin.
TEST_F(LaunchOrder, TheNormalQuit) {
    auto d = make({});
    d->willTerminate();
    EXPECT_EQ(log, (QStringList{"patience", "quitting", "record quit"}));
}

} // namespace

#include "model/UpdateHooks.h"
#include "model/AppModel.h"

namespace {

class LaunchUpdates : public TempFolders {
protected:
    // The hooks are static state, and the preview test leaves them installed, so they are cleared
    // here before the next test.
    void TearDown() override {
        UpdateHooks::current().reset();
        TempFolders::TearDown();
    }
};

TEST_F(LaunchUpdates, WithoutAFeedNothingIsInstalled) {
    AppDelegate d({"vantrel"});
    AppModel& model = AppModel::shared();
    d.startUpdates(model);
    EXPECT_FALSE(d.updates().hasUpdater());
    EXPECT_FALSE(UpdateHooks::current().has_value());
    // Nothing is offered or under way; the status only says why this copy does not update itself.
    UpdateStatus idle = model.updateStatus();
    EXPECT_FALSE(idle.whyNot.isEmpty());
    // The reason is the one part expected to differ, so it is emptied before comparing with a
    // default status.
    idle.whyNot.clear();
    EXPECT_EQ(idle, UpdateStatus());
    // The controller's changes reach the model.
    UpdateStatus checking;
    checking.checking = true;
    // An assertion that stops the test, since the next line calls the function.
    ASSERT_TRUE(d.updates().onChange);
    d.updates().onChange(checking);
    EXPECT_TRUE(model.updateStatus().checking);
    model.setUpdateStatus(UpdateStatus());
}

TEST_F(LaunchUpdates, PreviewOfAnAvailableUpdate) {
    AppDelegate d({"vantrel"});
    AppModel& model = AppModel::shared();
    d.startUpdates(model);
    d.previewUpdateAvailable("2.4.1");
    // startUpdates had set this callback; the preview leaves it empty, so the controller can't
    // overwrite the previewed status through it.
    EXPECT_FALSE(d.updates().onChange);
    const UpdateStatus status = model.updateStatus();
    EXPECT_TRUE(status.canUpdate);
    EXPECT_TRUE(status.lastChecked.has_value());
    EXPECT_EQ(status.availability, UpdateAvailability::available("2.4.1"));
    ASSERT_TRUE(UpdateHooks::current().has_value());
    EXPECT_TRUE(UpdateHooks::current()->automaticChecks());
    UpdateHooks::current()->install(); // inert
    model.setUpdateStatus(UpdateStatus());
}

} // namespace
