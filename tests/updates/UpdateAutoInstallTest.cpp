// Installing while the person is idle: the rule as a table, and the waiting installation's tries
// (at once, a second after a window closes, every 300 seconds) on virtual time.
#include "updates/UpdateAutoInstall.h"

#include "TestEnv.h"
#include "UpdateTestSupport.h"
#include "VirtualTime.h"

#include "deck/Deck.h"
#include "reports/ReportModel.h"
#include "reports/ReportWindow.h"

#include <QCoreApplication>
#include <QWidget>
#include <QWindow>

namespace {

using Usage = UpdateAutoInstall::Usage;

// One row of the table: a state of the application and whether it counts as in use. The underscore
// is there because `using` is a keyword.
struct Rule {
    const char* name;
    Usage usage;
    bool using_;
};

class IdleRule : public ::testing::TestWithParam<Rule> {};

TEST_P(IdleRule, Decides) {
    EXPECT_EQ(UpdateAutoInstall::personIsUsing(GetParam().usage), GetParam().using_) << GetParam().name;
}

// An open menu or unsent input is enough alone. Otherwise the application must be active and have
// a usable window. Idle time doesn't change the answer: unknown, 10 seconds, two minutes and five
// hours (18,000,000 ms) all count as in use.
INSTANTIATE_TEST_SUITE_P(
    Rules, IdleRule,
    ::testing::Values(
        Rule{"menu open", {true, true, false, std::nullopt}, true},
        Rule{"menu open while another application is in front", {true, false, true, 500'000}, true},
        Rule{"another application in front, windows open", {false, false, true, std::nullopt}, false},
        Rule{"active without a usable window", {false, true, false, 0}, false},
        Rule{"active with a window, idle time unknown", {false, true, true, std::nullopt}, true},
        Rule{"active with a window, input a moment ago", {false, true, true, 10'000}, true},
        Rule{"active with a window, away two minutes", {false, true, true, 120'000}, true},
        Rule{"active with a window, away for hours", {false, true, true, 5 * 3600'000}, true},
        Rule{"a report being written while another application is in front",
             {false, false, true, 5 * 3600'000, true},
             true},
        Rule{"a report being written, nothing else open", {false, false, false, std::nullopt, true}, true}),
    rowName<Rule>);

// Drives the one shared installer with a clock, a usage state and a busy flag that the test
// controls, and notes what it records and installs.
class AutoInstall : public TempFolders {
protected:
    UpdateAutoInstall& idle = UpdateAutoInstall::shared();
    VirtualTime time;
    Usage usage{false, true, true, std::nullopt}; // in use until a test says otherwise
    bool busy = false;
    int installs = 0;
    QStringList recorded;

    void SetUp() override {
        TempFolders::SetUp();
        // The shared installer outlives a test, so a wait left from an earlier one is ended before
        // the clock and hooks are replaced.
        idle.finish();
        idle.setScheduler(time);
        idle.usage = [this] { return usage; };
        idle.isBusy = [this] { return busy; };
        idle.record = [this](const QString& event, const FlightRecorder::Fields& fields) {
            // Kept as "event version", for example "update-auto-installing 1.4", so a test can
            // compare the order in one list.
            recorded << event + " " + fields.value("version");
        };
    }
    void TearDown() override {
        // The hooks capture this fixture, which is destroyed after the test while the installer
        // lives on, so it is reset first.
        resetIdleInstaller();
        TempFolders::TearDown();
    }
    // The window stays open but the application is no longer active, which is the table's "another
    // application in front".
    void away() { usage = Usage{false, false, true, std::nullopt}; }
    std::function<void()> install() {
        return [this] { ++installs; };
    }
};

TEST_F(AutoInstall, RunsAtOnceWhenNobodyUsesTheApplication) {
    away();
    idle.installWhenIdle("1.4", install());
    EXPECT_EQ(installs, 1);
    // The waiting event is recorded even when the installation starts at once.
    EXPECT_EQ(recorded, (QStringList{"update-auto-install-waiting 1.4", "update-auto-installing 1.4"}));
    EXPECT_FALSE(idle.pending());
    EXPECT_FALSE(idle.watching());
    // No timer may stay behind, or a later tick would try again.
    EXPECT_EQ(time.pending(), 0u);
}

TEST_F(AutoInstall, WaitsWhileInUseAndTriesEveryFiveMinutes) {
    idle.installWhenIdle("1.4", install());
    EXPECT_EQ(installs, 0);
    EXPECT_TRUE(idle.watching());
    time.advance(UpdateAutoInstall::retryMs);
    EXPECT_EQ(installs, 0);
    // Going away starts nothing by itself; the next try is still due at the second full interval,
    // so one millisecond earlier nothing has run.
    away();
    time.advance(UpdateAutoInstall::retryMs - 1);
    EXPECT_EQ(installs, 0);
    time.advance(1);
    EXPECT_EQ(installs, 1);
    EXPECT_FALSE(idle.watching());
    // Ten more intervals add nothing, as the installation runs once and is then forgotten.
    time.advance(10 * UpdateAutoInstall::retryMs);
    EXPECT_EQ(installs, 1);
}

// A report half written in an open window, the person gone for lunch: the window is theirs, so the
// installation (and its relaunch) waits until they close it or switch to another application.
TEST_F(AutoInstall, NeverInstallsOverAnOpenWindowOfTheActiveApplication) {
    // Idle for an hour, but active with a usable window, so it is in use. The twelve intervals
    // below are another hour of tries.
    usage = Usage{false, true, true, 3600'000};
    idle.installWhenIdle("1.4", install());
    time.advance(12 * UpdateAutoInstall::retryMs);
    EXPECT_EQ(installs, 0);
    // The application stays active; losing the usable window is enough to let the next try
    // through.
    usage.usableWindow = false; // the window closed
    time.advance(UpdateAutoInstall::retryMs);
    EXPECT_EQ(installs, 1);
}

TEST_F(AutoInstall, WaitsWhileAShotIsBusyWhateverTheWindows) {
    away();
    // The busy flag is asked apart from the usage, so it holds the installation back although
    // nobody is using the application.
    busy = true;
    idle.installWhenIdle("1.4", install());
    time.advance(3 * UpdateAutoInstall::retryMs);
    EXPECT_EQ(installs, 0);
    busy = false;
    time.advance(UpdateAutoInstall::retryMs);
    EXPECT_EQ(installs, 1);
}

TEST_F(AutoInstall, AClosedWindowLeadsToOneTryASecondLater) {
    QWindow window;
    window.show();
    idle.installWhenIdle("1.4", install());
    // Set before the window closes, so the try that follows finds nobody using the application.
    away();
    window.close();
    window.close(); // a second notice within the second shares the try
    time.advance(UpdateAutoInstall::settleMs - 1);
    EXPECT_EQ(installs, 0);
    // The installation comes after settleMs, well before the first regular retry, so the closed
    // window must have caused it.
    time.advance(1);
    EXPECT_EQ(installs, 1);
}

TEST_F(AutoInstall, ASecondInstallationReplacesTheFirst) {
    int first = 0;
    // This callback must be dropped when 1.5 arrives: its counter stays 0 and no installing event
    // for 1.4 is recorded.
    idle.installWhenIdle("1.4", [&] { ++first; });
    idle.installWhenIdle("1.5", install());
    EXPECT_EQ(idle.version(), "1.5");
    away();
    time.advance(UpdateAutoInstall::retryMs);
    EXPECT_EQ(first, 0);
    EXPECT_EQ(installs, 1);
    EXPECT_EQ(recorded, (QStringList{"update-auto-install-waiting 1.4", "update-auto-install-waiting 1.5",
                                     "update-auto-installing 1.5"}));
}

TEST_F(AutoInstall, AfterFinishNothingTriesAgain) {
    idle.installWhenIdle("1.4", install());
    idle.finish();
    // The version can still be read after finish(); what ends is the waiting.
    EXPECT_EQ(idle.version(), "1.4");
    EXPECT_EQ(time.pending(), 0u);
    away();
    QWindow window;
    window.show();
    // Checks the other way to a try: a closing window must not start one after finish() either.
    window.close();
    time.advance(10 * UpdateAutoInstall::retryMs);
    EXPECT_EQ(installs, 0);
}

// Reads the real windows through currentUsage(), so it needs neither the replaced hooks nor a
// scratch folder.
class WindowUsage : public ::testing::Test {};

// The report window with a report written and not sent holds the application in use, also behind
// another application, until the text is sent or gone: an installation waiting for an idle moment
// never relaunches the application from under it.
TEST_F(AutoInstall, NeverInstallsOverAReportBeingWritten) {
    // Takes the real usage but reports the application as inactive. A usable window then no longer
    // counts, which leaves the unsent report as the reason to wait.
    idle.usage = [this] {
        Usage now = UpdateAutoInstall::currentUsage();
        now.active = false; // another program is in front
        now.usableWindow = usage.usableWindow;
        return now;
    };
    ReportProblem::Config config;
    config.appName = "Vantrel";
    const auto model = ReportProblem::Model::create(config, QString());
    ReportWindow window(model, config);
    window.bringForward();
    // Input counts for windows on screen, so the window must be visible before the text is
    // checked.
    ASSERT_TRUE(until([&] { return window.isVisible(); }));
    model->setText("The card stays on screen after");
    EXPECT_TRUE(UpdateAutoInstall::currentUsage().unsentInput);

    idle.installWhenIdle("1.1", [this] { ++installs; });
    time.advance(3 * UpdateAutoInstall::retryMs);
    EXPECT_EQ(installs, 0) << "installed over an unsent report";

    model->setPhase(ReportProblem::Phase::failed("offline"));
    time.advance(UpdateAutoInstall::retryMs);
    EXPECT_EQ(installs, 0) << "a report that failed to go is still the person's";

    // Sending releases the hold while the window is still open, and the next try installs.
    model->setPhase(ReportProblem::Phase::sent("R-1"));
    EXPECT_FALSE(UpdateAutoInstall::currentUsage().unsentInput);
    time.advance(UpdateAutoInstall::retryMs);
    EXPECT_EQ(installs, 1);
    window.close();
    // The draft is kept outside this window and model, so it is cleared to keep the text out of
    // later tests.
    ReportProblem::draft().clear();
}

TEST_F(WindowUsage, CountsOnlyVisibleWindowsThatTakeTheKeyboard) {
    auto usable = [] { return UpdateAutoInstall::currentUsage().usableWindow; };
    // Starts from no usable window, so a window left open by an earlier test would show here.
    EXPECT_FALSE(usable());
    QWindow window;
    window.show();
    EXPECT_TRUE(usable());
    window.showMinimized();
    EXPECT_FALSE(usable()) << "a minimised window";
    window.hide();
    EXPECT_FALSE(usable()) << "a hidden window";

    // The first window is hidden by now, so the panel alone decides the next answer.
    QWindow panel;
    panel.setFlags(Qt::Tool | Qt::WindowDoesNotAcceptFocus);
    panel.show();
    EXPECT_FALSE(usable()) << "a panel that never takes the keyboard";
    EXPECT_FALSE(UpdateAutoInstall::currentUsage().tracking);

    // A visible popup is what counts as tracking; the panel above did not.
    QWindow menu;
    menu.setFlags(Qt::Popup);
    menu.show();
    EXPECT_TRUE(UpdateAutoInstall::currentUsage().tracking) << "an open menu";
    EXPECT_FALSE(UpdateAutoInstall::currentUsage().idleMs) << "no X display here";
}

TEST_F(WindowUsage, CountsWindowsOnScreenThatHoldUnsentInput) {
    auto unsent = [] { return UpdateAutoInstall::currentUsage().unsentInput; };
    QWidget window;
    window.show();
    EXPECT_FALSE(unsent());
    Deck::holdUnsentInput(&window, true);
    EXPECT_TRUE(unsent());
    // The hold is still set here; being off screen is enough for it not to count.
    window.hide();
    EXPECT_FALSE(unsent()) << "a closed window";
    window.show();
    // Released while the window is visible again, so the answer comes from the hold and not from
    // visibility.
    Deck::holdUnsentInput(&window, false);
    EXPECT_FALSE(unsent());
}

} // namespace
