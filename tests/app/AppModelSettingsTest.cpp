/*
 * Checks what the model does when its settings change, whether through its own setters or through
 * an edit of the settings file behind its back, and how it starts, quits and reports storage
 * trouble. The harness supplies services that count or refuse calls, a virtual clock and a scratch
 * folder; a test makes a model over them, changes something, and compares counters, recorded
 * events and the file's content with the live settings. File notices and work off the main thread
 * arrive at no fixed moment, so tests wait for a condition before they check results. The last
 * tests put the Shot Log gate on top of the model and follow an edit through both.
 */
#include "ModelHarness.h"
#include "RecordingSystemLog.h"
#include "WaitingOwnerCheck.h"

#include "deck/ColorScheme.h"
#include "deck/Deck.h"
#include "intake/ScreencaptureDefaults.h"
#include "settings/LogLock.h"
#include "model/UpdateHooks.h"

#include <QFile>

namespace {

// How often each effect ran for one change. Fields left out of an expected value stay 0, so every
// row of the table also says which effects must not run.
struct Effects {
    int saves = 0;
    int routing = 0; // reads of the screenshot location
    // Timers still waiting once the change is over, not timers ever started.
    int pauseTimers = 0;
    int hotKeys = 0;
    int dock = 0;
    int appearance = 0;
    // Questions put to the photo library about its access.
    int photos = 0;
    int sweeps = 0;
    int updates = 0;
    bool operator==(const Effects&) const = default;
};

// GoogleTest finds this overload by the argument's type and prints a failed comparison with the
// counters named.
void PrintTo(const Effects& e, std::ostream* os) {
    *os << "saves " << e.saves << ", routing " << e.routing << ", pauseTimers " << e.pauseTimers
        << ", hotKeys " << e.hotKeys << ", dock " << e.dock << ", appearance " << e.appearance << ", photos "
        << e.photos << ", sweeps " << e.sweeps << ", updates " << e.updates;
}

struct ObserverCase {
    const char* name;
    std::function<void(AppSettings&)> change;
    Effects expected;
    // False runs the case with no update hooks installed; the change must then still be saved.
    bool hooks = true;
};

class SettingsObserver : public ModelHarness {};

TEST_F(SettingsObserver, EachFieldRunsItsOwnEffects) {
    // Rows that expect more than one save are just those that also run routing, because the
    // remembered system values are settings themselves and changing them is saved again.
    const std::vector<ObserverCase> cases = {
        {"equal value", [](AppSettings&) {}, {}},
        {"playSound", [](AppSettings& s) { s.playSound = true; }, {.saves = 1}},
        {"pasteOtherEnabled",
         [](AppSettings& s) { s.pasteOtherEnabled = false; },
         {.saves = 1, .hotKeys = 1}},
        {"captureWindowKeys",
         [](AppSettings& s) {
             s.captureWindowKeys = KeyCombo{21, 0x120000};
         },
         {.saves = 1, .hotKeys = 1}},
        {"pasteOtherKeys",
         [](AppSettings& s) {
             s.pasteOtherKeys = KeyCombo{8, 0x100000};
         },
         {.saves = 1, .hotKeys = 1}},
        {"showInDock", [](AppSettings& s) { s.showInDock = false; }, {.saves = 1, .dock = 1}},
        {"appearance",
         [](AppSettings& s) { s.appearance = Appearance::dark; },
         {.saves = 1, .appearance = 1}},
        {"Photos album",
         [](AppSettings& s) { s.destinations[DestinationKind::photos].album = "Other"; },
         {.saves = 1, .photos = 1}},
        {"Photos on by default",
         [](AppSettings& s) { s.destinations[DestinationKind::photos].onByDefault = false; },
         {.saves = 1, .photos = 1}},
        {"Folder path",
         [](AppSettings& s) { s.destinations[DestinationKind::folder].folderPath = "/tmp/x"; },
         {.saves = 1}},
        {"keepRecentDays", [](AppSettings& s) { s.keepRecentDays = 3; }, {.saves = 1, .sweeps = 1}},
        {"keepRecentCount", [](AppSettings& s) { s.keepRecentCount = 9; }, {.saves = 1, .sweeps = 1}},
        {"downloadUpdatesAutomatically",
         [](AppSettings& s) { s.downloadUpdatesAutomatically = true; },
         {.saves = 1, .updates = 1}},
        {"installUpdatesAutomatically",
         [](AppSettings& s) { s.installUpdatesAutomatically = true; },
         {.saves = 1, .updates = 1}},
        {"downloadUpdatesAutomatically without hooks",
         [](AppSettings& s) { s.downloadUpdatesAutomatically = true; },
         {.saves = 1},
         false},
        // Turning routing off restores the remembered values: their forgetting is saved too.
        {"routeMacShortcuts",
         [](AppSettings& s) { s.routeMacShortcuts = false; },
         {.saves = 4, .routing = 1}},
        {"hideMacThumbnail", [](AppSettings& s) { s.hideMacThumbnail = false; }, {.saves = 2, .routing = 1}},
        {"pausedUntil",
         [](AppSettings& s) { s.pausedUntil = QDateTime(QDate(2026, 3, 1), QTime(10, 0), QTimeZone::utc()); },
         {.saves = 4, .routing = 1, .pauseTimers = 1}},
        {"previousScreenshotLocation",
         [](AppSettings& s) { s.previousScreenshotLocation = "/elsewhere"; },
         {.saves = 1}},
    };
    for (const ObserverCase& c : cases) {
        SCOPED_TRACE(c.name);
        // GoogleTest sets the fixture up once for the whole test, so each case renews it by hand.
        // The first TearDown pairs with the runner's SetUp, and the runner's TearDown closes the
        // last case.
        TearDown();
        SetUp();
        int updates = 0;
        if (c.hooks)
            UpdateHooks::current() = UpdateHooks{{}, {}, [&](const AppSettings&) { ++updates; }, {}, {}};
        else
            UpdateHooks::current().reset();
        int routing = 0;
        AppServices s = services();
        // The harness's reader is kept and called through, so counting the reads does not change
        // what routing is told.
        auto location = s.screenshots.location;
        s.screenshots.location = [&, location] {
            ++routing;
            return location();
        };
        int sweeps = 0;
        s.kept.sweep = [&](qint64, qint64, const QDateTime&, const RecentStore::OnlyCopy&) {
            ++sweeps;
            return QStringList();
        };
        // Built here rather than with make(), since the model must get the services with the
        // counters put in.
        model = std::make_unique<AppModel>(s);
        model->applyRouting(); // routed, with the user's values remembered
        // Making the model and routing it have already run effects; only those of the change below
        // may count.
        saves = routing = sweeps = hotKeyApplications = dockApplications = appearanceApplications = 0;
        {
            // The photo library is asked off the main thread, so the list is touched only under
            // its lock.
            std::lock_guard hold(photosLock);
            photosAsked.clear();
        }

        // The change is made to a copy and handed over whole, so the model has to find out for
        // itself which fields differ. In the "equal value" case nothing does, and not even a save
        // is expected.
        AppSettings next = model->settings();
        c.change(next);
        model->setSettings(next);
        // A sweep and the photo library's check run off the main thread: their counts are taken
        // once they are over.
        ASSERT_TRUE(until([&] {
            // At least, not exactly, the expected number: a surplus question then ends the wait
            // and shows up in the comparison below, instead of running into the time limit.
            return !model->sweeping() && photosAskedNow().size() >= c.expected.photos;
        }));

        const Effects got{saves,
                          routing,
                          int(time.pending()),
                          hotKeyApplications,
                          dockApplications,
                          appearanceApplications,
                          int(photosAskedNow().size()),
                          sweeps,
                          updates};
        EXPECT_EQ(got, c.expected);
        // One field stands for the change having reached the live settings. The whole value could
        // not be compared in every case, as routing alters the remembered values after the change.
        EXPECT_EQ(model->settings().playSound, next.playSound);
    }
    // The installed hook refers to a counter that ended with its pass of the loop, so it must be
    // gone before another test changes settings.
    UpdateHooks::current().reset();
}

TEST_F(SettingsObserver, AnEqualValueWritesNoFile) {
    // The harness begins without a settings file, so its absence shows that setting an equal value
    // stopped before the save. The real change afterwards shows that this model does write.
    AppModel& m = make();
    m.setSettings(m.settings());
    EXPECT_FALSE(QFile::exists(Paths::settings()));
    m.changeSettings([](AppSettings& s) { s.playSound = true; });
    EXPECT_TRUE(store->load().playSound);
}

TEST_F(SettingsObserver, TheAppearanceSettingSwitchesTheKitsLook) {
    AppServices s = services();
    // The harness only counts this call; here the application's own function is put back so that
    // the kit is really switched.
    s.applyAppearance = AppServices::system().applyAppearance;
    model = std::make_unique<AppModel>(s);
    const struct {
        Appearance appearance;
        Deck::Look look;
    } steps[] = {
        {Appearance::dark, Deck::Look::dark},
        {Appearance::light, Deck::Look::light},
        {Appearance::dark, Deck::Look::dark},
        // "system" takes whatever the desktop prefers.
        {Appearance::system, ColorScheme::shared().prefersDark() ? Deck::Look::dark : Deck::Look::light},
    };
    // Each step differs from the one before, as it must: setting an equal value would run no
    // effect and the check would prove nothing.
    for (const auto& step : steps) {
        SCOPED_TRACE(int(step.appearance));
        model->changeSettings([&](AppSettings& settings) { settings.appearance = step.appearance; });
        // The kit keeps the setting as chosen, while the look is what it comes to: "system" stays
        // "system" here but is light or dark on the next line.
        EXPECT_EQ(Deck::appearance(), step.appearance);
        EXPECT_EQ(Deck::applicationLook(), step.look);
    }
}

TEST_F(SettingsObserver, PhotosAlbumChoosesTheAccessLevelAskedAbout) {
    AppModel& m = make();
    m.changeSettings([](AppSettings& s) { s.destinations[DestinationKind::photos].album = "Trips"; });
    // Waiting for the first question before the second change fixes the order of the list, which
    // the last check relies on.
    ASSERT_TRUE(until([&] { return photosAskedNow().size() == 1; })); // read off the main thread
    m.changeSettings([](AppSettings& s) { s.destinations[DestinationKind::photos].album = ""; });
    ASSERT_TRUE(until([&] { return photosAskedNow().size() == 2; }));
    // A named album asks with true, an empty name with false.
    EXPECT_EQ(photosAskedNow(), (QList<bool>{true, false}));
}

TEST_F(SettingsObserver, ARunOfFailedSavesIsRecordedOnce) {
    AppModel& m = make();
    failSaves = true;
    // The seconds go 11, 12, 13: every pass is a real change and tries a save of its own, so three
    // saves fail in one run.
    for (int i = 1; i <= 3; ++i)
        m.changeSettings([i](AppSettings& s) { s.cardSeconds = 10 + i; });
    EXPECT_TRUE(m.settingsSaveFailed());
    EXPECT_EQ(m.settings().cardSeconds, 13); // the value stays live
    // The first failure of the run is recorded; the two after it add nothing.
    ASSERT_EQ(events("settings-save-failed").size(), 1);
    EXPECT_EQ(events("settings-save-failed")[0]["error"].toString(), "The disk is full.");

    // A save that succeeds ends the run and clears the failure shown to the user.
    failSaves = false;
    m.changeSettings([](AppSettings& s) { s.cardSeconds = 20; });
    EXPECT_FALSE(m.settingsSaveFailed());
    EXPECT_EQ(store->load().cardSeconds, 20);

    failSaves = true;
    m.changeSettings([](AppSettings& s) { s.cardSeconds = 21; });
    // After a success in between, a new failure starts a new run and is recorded again, which
    // makes two.
    EXPECT_EQ(events("settings-save-failed").size(), 2);
}

TEST_F(SettingsObserver, AFailedSaveStillRunsTheEffects) {
    AppModel& m = make();
    failSaves = true;
    m.changeSettings([](AppSettings& s) { s.showInDock = false; });
    // The setting is live although it is not on disk, so the Dock has to follow it all the same.
    EXPECT_EQ(dockApplications, 1);
}

TEST_F(SettingsObserver, ChangedIsCoalescedPerEventLoopTurn) {
    AppModel& m = make();
    int changed = 0, busy = 0;
    QObject::connect(&m, &AppModel::changed, [&] { ++changed; });
    QObject::connect(&m, &AppModel::settingsChanged, [&] { ++busy; });
    m.changeSettings([](AppSettings& s) { s.playSound = true; });
    m.changeSettings([](AppSettings& s) { s.cardSeconds = 9; });
    // settingsChanged is sent during each change, so two changes give two signals before the event
    // loop has run.
    EXPECT_EQ(busy, 2);
    EXPECT_EQ(changed, 0);
    pump();
    // Both changes share one changed signal, sent once the event loop gets its turn.
    EXPECT_EQ(changed, 1);
}

// ---- The settings file edited while the model runs

class OutsideEdits : public ModelHarness {
protected:
    // Runs the event loop and virtual time (the read comes a quarter second after the last change)
    // until `done` holds.
    bool settle(const std::function<bool()>& done) {
        // The clock is moved at every try, not once: the notice of a changed file comes through
        // the real event loop, and the quarter second starts only then.
        return until([&] {
            time.advance(250);
            return done();
        });
    }
    QStringList brokenCopies() const {
        // Bare file names in name order; a caller puts support() in front to read one.
        return QDir(support()).entryList({"settings.broken-*"}, QDir::Files, QDir::Name);
    }
    // The Shot Log gate over the model's settings, as the application makes it on first use.
    std::unique_ptr<LogLock> gateOver(AppModel& m, OwnerCheck& check) {
        // The gate reaches the model and the check through references, so both must still exist
        // whenever it is used. It shares the harness's virtual clock.
        LogLock::Services s;
        s.settings = [&m] { return m.settings().logLock; };
        s.askedBefore = [&m] { return m.askedToUnlockSinceLaunch(); };
        s.setAskToUnlock = [&m](bool on) {
            m.changeSettings([on](AppSettings& a) { a.logLock.askToUnlock = on; });
        };
        s.check = &check;
        s.scheduler = &time;
        s.record = [](const QString&, const FlightRecorder::Fields&) {};
        auto gate = std::make_unique<LogLock>(std::move(s));
        // This is how an edit the model has read gets to the gate. The gate is the receiver, so
        // the connection ends with it.
        QObject::connect(&m, &AppModel::settingsChanged, gate.get(), &LogLock::settingsChanged);
        return gate;
    }
    // The file as a text editor leaves it: `change` made to what the file holds now.
    void editOutside(const std::function<void(AppSettings&)>& change) {
        // Goes to the store directly, past the model: the model is not told, and its count of
        // saves does not move. Loading first keeps the fields the edit does not name.
        AppSettings s = store->load();
        change(s);
        store->save(s);
    }
};

TEST_F(OutsideEdits, AnEditWhileRunningIsReadAndApplied) {
    AppModel& m = make();
    m.start();
    m.changeSettings([](AppSettings& s) { s.cardSeconds = 9; });
    // Starting and the change above have already raised both counters, so the edit is measured
    // from here.
    const int savedBefore = saves, hotKeysBefore = hotKeyApplications;

    editOutside([](AppSettings& s) {
        s.playSound = true;
        s.pasteOtherEnabled = false;
    });
    ASSERT_TRUE(settle([&] { return m.settings().playSound; }));
    EXPECT_FALSE(m.settings().pasteOtherEnabled);
    EXPECT_EQ(m.settings().cardSeconds, 9);
    // Two fields were edited, but only pasteOtherEnabled concerns the hot keys, so they are
    // applied once.
    EXPECT_EQ(hotKeyApplications, hotKeysBefore + 1) << "applied like any change";
    EXPECT_EQ(saves, savedBefore) << "the file holds it already";
    EXPECT_EQ(events("settings-changed-outside").size(), 1);

    // Written in place rather than replaced, by hand.
    const QByteArray text =
        TestFiles::read(Paths::settings()).replace("\"cardSeconds\": 9", "\"cardSeconds\": 12");
    // Makes sure the replacement found its text. Otherwise the same bytes would be written and the
    // wait below would fail with no hint of the reason.
    ASSERT_TRUE(text.contains("\"cardSeconds\": 12"));
    ASSERT_TRUE(TestFiles::write(Paths::settings(), text));
    ASSERT_TRUE(settle([&] { return m.settings().cardSeconds == 12; }));
    // The second read must keep what the first edit brought in.
    EXPECT_TRUE(m.settings().playSound);
    m.quitting();
}

TEST_F(OutsideEdits, AChangeMadeBeforeAnEditIsReadKeepsBoth) {
    AppModel& m = make(); // not started: nothing watches, so only the save can notice
    m.changeSettings([](AppSettings& s) { s.playSound = true; });
    editOutside([](AppSettings& s) { s.cardSeconds = 12; });
    // When this is saved the file holds 12 for cardSeconds and the model still its older value.
    // The save has to take the edit in and add welcomeStep, not write the model's settings over
    // it.
    m.changeSettings([](AppSettings& s) { s.welcomeStep = 2; });
    EXPECT_EQ(m.settings().cardSeconds, 12);
    EXPECT_TRUE(m.settings().playSound);
    EXPECT_EQ(m.settings().welcomeStep, 2);
    const AppSettings saved = store->load();
    EXPECT_EQ(saved, m.settings()) << "the edit is never written over";
    EXPECT_FALSE(m.settingsSaveFailed());
}

TEST_F(OutsideEdits, AnEditThatDoesNotDecodeIsSetAsideAndTheLiveSettingsStay) {
    AppModel& m = make();
    m.start();
    m.changeSettings([](AppSettings& s) { s.playSound = true; });
    // JSON cut off in the middle of a value, as from a write that was never finished.
    ASSERT_TRUE(TestFiles::write(Paths::settings(), "{\"playSound\": fal"));
    // Both conditions are needed: the copy alone does not show that the live settings have been
    // written back.
    ASSERT_TRUE(settle([&] { return !brokenCopies().isEmpty() && QFile::exists(Paths::settings()); }));
    EXPECT_EQ(TestFiles::read(support() + "/" + brokenCopies()[0]), "{\"playSound\": fal");
    EXPECT_EQ(events("settings-unreadable").size(), 1);
    EXPECT_TRUE(m.settings().playSound);
    EXPECT_EQ(store->load(), m.settings()) << "the live settings are back in the file";
    m.quitting();
}

TEST_F(OutsideEdits, ASettingsFileThatBecomesADanglingLinkIsRecordedOnce) {
    AppModel& m = make();
    m.start();
    m.changeSettings([](AppSettings& s) { s.playSound = true; });
    ASSERT_TRUE(QFile::remove(Paths::settings()));
    // The link itself is there but its target is not, so this is a file that cannot be opened
    // rather than one that cannot be decoded. The two are recorded under different events.
    ASSERT_TRUE(QFile::link(scratch() + "/gone/settings.json", Paths::settings()));
    ASSERT_TRUE(settle([&] { return !events("settings-read-failed").isEmpty(); }));
    EXPECT_TRUE(m.settings().playSound);
    const auto failed = events("settings-read-failed");
    EXPECT_EQ(failed[0]["file"].toString(), "settings.json");
    EXPECT_EQ(failed[0]["error"].toString(), "No such file or directory");
    QFile(Paths::settings()).setPermissions(QFile::ReadOwner | QFile::WriteOwner); // a change of nothing
    // Four times the quarter second after which a change is read, so a second read would have come
    // due by now.
    time.advance(1000);
    pump();
    // The same failure met again adds no second record.
    EXPECT_EQ(events("settings-read-failed").size(), 1);
    m.quitting();
}

TEST_F(OutsideEdits, ValuesTheSettingsDropAreCopiedAsideBeforeTheFirstRewrite) {
    // cardSeconds is text where a number belongs, so that key alone is dropped and the rest is
    // kept.
    const QByteArray stored = R"({"cardSeconds": "9", "playSound": true, "routeMacShortcuts": true})";
    ASSERT_TRUE(TestFiles::write(Paths::settings(), stored));
    AppModel& m = make();
    EXPECT_TRUE(m.settings().playSound);
    m.start(); // routing remembers the earlier location: the first rewrite
    const QStringList copies = brokenCopies();
    ASSERT_EQ(copies.size(), 1);
    // The copy holds the user's bytes as they were, the dropped value included, so nothing is lost
    // by the rewrite.
    EXPECT_EQ(TestFiles::read(support() + "/" + copies[0]), stored);
    const auto dropped = events("settings-keys-dropped");
    ASSERT_EQ(dropped.size(), 1);
    EXPECT_EQ(dropped[0]["keys"].toString(), "cardSeconds");
    // The event names the copy, so that the dropped value can be found from the log.
    EXPECT_EQ(dropped[0]["copied-to"].toString(), copies[0]);
    m.changeSettings([](AppSettings& s) { s.welcomeStep = 1; });
    // The later save finds nothing more to drop and makes no second copy.
    EXPECT_EQ(brokenCopies().size(), 1);
    m.quitting();
}

class LoginItemModel : public ModelHarness {};

TEST_F(LoginItemModel, StartFollowsTheSystemState) {
    AppSettings stored;
    stored.launchAtLogin = true;
    store->save(stored);
    // The file says on and the system says off. The system wins, and the model corrects both the
    // live setting and the file.
    login.raw = LoginService::RawStatus::NotRegistered;
    AppModel& m = make();
    m.start();
    EXPECT_EQ(m.loginItem(), LoginItem::Status::Disabled);
    EXPECT_FALSE(m.settings().launchAtLogin);
    EXPECT_FALSE(store->load().launchAtLogin);
    m.quitting();
}

TEST_F(LoginItemModel, ASettingShowsWhatTheSystemReports) {
    AppModel& m = make();
    // Registering goes through, but the system holds the item back until the user approves it, so
    // the setting must not claim to be on.
    login.afterRegister = LoginService::RawStatus::RequiresApproval;
    m.setLaunchAtLogin(true);
    EXPECT_EQ(m.loginItem(), LoginItem::Status::BlockedBySystem);
    EXPECT_FALSE(m.settings().launchAtLogin);

    login.afterRegister = LoginService::RawStatus::Enabled;
    // Back to unregistered, so that the next call has to register anew and gets the new answer.
    login.raw = LoginService::RawStatus::NotRegistered;
    m.setLaunchAtLogin(true);
    EXPECT_TRUE(m.settings().launchAtLogin);
    EXPECT_FALSE(m.loginItemError());

    login.refusal = CoreError(QStringLiteral("The autostart folder is read-only."));
    m.setLaunchAtLogin(false);
    EXPECT_EQ(m.loginItemError(),
              QStringLiteral("The system did not change the login item: The autostart folder is read-only."));
    // Switching off was refused, so the item is still registered and the setting goes on saying
    // so.
    EXPECT_TRUE(m.settings().launchAtLogin);
    EXPECT_EQ(events("login-item-failed").size(), 1);
}

class ModelStart : public ModelHarness {};

TEST_F(ModelStart, StartAndQuitLeaveTheSystemAsTheyFoundIt) {
    AppModel& m = make();
    m.start();
    EXPECT_EQ(ScreencaptureDefaults::location(), Paths::inbox());
    EXPECT_TRUE(QFileInfo(Paths::recent()).isDir());
    EXPECT_NE(m.watcher(), nullptr);
    EXPECT_EQ(hotKeyApplications, 1);
    m.quitting();
    // No location was set before the start, so putting it back means no value at all, not an empty
    // path.
    EXPECT_FALSE(ScreencaptureDefaults::location());
    EXPECT_FALSE(ScreencaptureDefaults::showThumbnail());
    // The remembered value is forgotten once it is put back; left behind, it could be taken for
    // the user's own at a later start.
    EXPECT_FALSE(store->load().previousScreenshotLocation);
}

TEST_F(ModelStart, BusyForRelaunchWhileTheCardShowsAShot) {
    AppModel& m = make();
    EXPECT_FALSE(m.isBusyForRelaunch());
    m.shotArrived(picture(), std::nullopt);
    // No work is counted as running: the shot on the card is by itself enough to hold off a
    // relaunch.
    EXPECT_EQ(m.busy(), 0);
    EXPECT_TRUE(m.isBusyForRelaunch());
}

TEST_F(ModelStart, AnEventLogThatCannotBeWrittenIsShownAndSentToTheSystemLog) {
    RecordingSystemLog system;
    AppModel& m = make();
    m.start();
    EXPECT_FALSE(m.storageProblem());
    // A folder in the event log's place: no line can be written, not even by root.
    FlightRecorder::shared().flush();
    // The flush above comes first, so that lines already waiting reach the old file and are not
    // written while the folder is put in its place.
    ASSERT_TRUE(QFile::remove(Paths::diagnostics()));
    ASSERT_TRUE(QDir().mkpath(Paths::diagnostics()));
    m.changeSettings([](AppSettings& s) { s.playSound = true; }); // something to record
    m.pause(Pause::hour);
    const QString expected =
        "Vantrel cannot write its event log " + Paths::diagnostics() + ": Is a directory";
    ASSERT_TRUE(until([&] { return m.storageProblem() == expected; }));
    // Exactly one line went to the system log, the same sentence the model shows.
    EXPECT_EQ(system.errors(), QStringList{expected});

    // With the folder gone the file can be made again, but the problem clears only when a line is
    // really written; resume() gives the recorder one.
    ASSERT_TRUE(QDir(Paths::diagnostics()).removeRecursively());
    m.resume();
    ASSERT_TRUE(until([&] { return !m.storageProblem(); }));
    m.quitting();
}

TEST_F(ModelStart, ASupportFolderThatCannotBeMadeIsShown) {
    RecordingSystemLog system;
    // A plain file where a parent folder is needed: nothing can be created beneath it, whatever
    // the permissions.
    ASSERT_TRUE(TestFiles::write(scratch() + "/blocker", "x"));
    qputenv("VANTREL_SUPPORT_DIR", (scratch() + "/blocker/support").toUtf8());
    AppModel& m = make();
    m.start();
    ASSERT_TRUE(until([&] { return m.storageProblem().has_value(); }));
    EXPECT_TRUE(m.storageProblem()->startsWith("Vantrel cannot create its folder"))
        << m.storageProblem()->toStdString();
    ASSERT_FALSE(system.errors().isEmpty());
    EXPECT_TRUE(system.errors()[0].startsWith("Vantrel cannot create its folder"));
    m.quitting();
    // The model goes before the variable is set back, so it never works with two support folders.
    model.reset();
    // The recorder writes again for the tests after this one.
    qputenv("VANTREL_SUPPORT_DIR", support().toUtf8());
    // The recorder is shared by all tests, and a line that gets written is what clears its
    // problem.
    FlightRecorder::shared().record("written again");
    FlightRecorder::shared().flush();
    EXPECT_FALSE(FlightRecorder::shared().problem());
}

TEST_F(ModelStart, OcrHelperLiesBesideTheExecutable) {
    EXPECT_EQ(AppModel::ocrHelper(), QCoreApplication::applicationDirPath() + "/vantrel-ocr");
}

} // namespace

namespace {

// "ask to unlock" switched off by an edit of settings.json while the Shot Log is locked: the model
// reads the edit, the gate writes asking back on at once and asks for the owner; only a check that
// passes lets the edit stand.
TEST_F(OutsideEdits, AskingSwitchedOffInTheFileWhileTheLogIsLockedWaitsForTheOwner) {
    AppModel& m = make();
    m.start();
    WaitingOwnerCheck check;
    const std::unique_ptr<LogLock> made = gateOver(m, check);
    LogLock& gate = *made;
    ASSERT_TRUE(m.settings().logLock.askToUnlock);

    // The cancelled check has to come first: it leaves asking on and the gate shut, ready for the
    // same edit again. A check that passes leaves asking off, and there would be nothing left to
    // switch off.
    for (const auto answer : {OwnerCheck::Outcome::Kind::cancelled, OwnerCheck::Outcome::Kind::verified}) {
        editOutside([](AppSettings& a) { a.logLock.askToUnlock = false; });
        ASSERT_TRUE(settle([&] { return !check.pending.isEmpty(); }))
            << "the edit is read and the owner asked";
        EXPECT_EQ(check.reasons.last(), LogLock::offReason);
        // While the owner has not answered, the edit is undone both in the live settings and in
        // the file, so quitting now would not let it through.
        EXPECT_TRUE(m.settings().logLock.askToUnlock);
        EXPECT_TRUE(store->load().logLock.askToUnlock) << "written back";
        EXPECT_FALSE(gate.open());
        check.answer(answer);
        const bool passed = answer == OwnerCheck::Outcome::Kind::verified;
        // Cancelled leaves asking on and the gate shut; verified turns asking off, saves that, and
        // opens the gate.
        EXPECT_EQ(m.settings().logLock.askToUnlock, !passed);
        EXPECT_EQ(store->load().logLock.askToUnlock, !passed);
        EXPECT_EQ(gate.open(), passed);
    }
}

// The gate is made when a window first needs it. "Ask to unlock" switched off in the file while
// Vantrel runs but before any window opened is an edit the owner did not approve: the first look at
// the Shot Log finds it locked, asking written back on, and the owner asked; a launch with asking
// off is taken as it is.
TEST_F(OutsideEdits, AskingSwitchedOffInTheFileBeforeTheGateIsMadeWaitsForTheOwner) {
    AppModel& m = make();
    m.start();
    ASSERT_TRUE(m.settings().logLock.askToUnlock);
    editOutside([](AppSettings& a) { a.logLock.askToUnlock = false; });
    ASSERT_TRUE(settle([&] { return !m.settings().logLock.askToUnlock; })) << "the edit is read";

    WaitingOwnerCheck check;
    // The gate was not there to see the edit. It learns from askedToUnlockSinceLaunch() that
    // asking was on earlier in this run, and so treats the present "off" as unapproved.
    const std::unique_ptr<LogLock> gate = gateOver(m, check); // the Shot Log page opens
    EXPECT_FALSE(gate->open());
    EXPECT_TRUE(m.settings().logLock.askToUnlock);
    EXPECT_TRUE(store->load().logLock.askToUnlock) << "written back";
    // One question only: writing asking back on changes the settings again and must not bring up a
    // second.
    ASSERT_EQ(check.reasons, QStringList{LogLock::offReason});
    check.answer(OwnerCheck::Outcome::Kind::cancelled);
    EXPECT_FALSE(gate->open());
    EXPECT_TRUE(store->load().logLock.askToUnlock);
    m.quitting();
    // The first run has to be over before the next edit, so that the second model reads "off" as
    // its starting value and has never had asking on.
    model.reset();

    // Off at launch: no owner check, the gate open.
    editOutside([](AppSettings& a) { a.logLock.askToUnlock = false; });
    AppModel& off = make();
    off.start();
    WaitingOwnerCheck none;
    const std::unique_ptr<LogLock> offGate = gateOver(off, none);
    EXPECT_TRUE(offGate->open());
    // No question was put to the owner, and the file below keeps "off" as it was.
    EXPECT_TRUE(none.reasons.isEmpty());
    EXPECT_FALSE(store->load().logLock.askToUnlock);
    off.quitting();
}

} // namespace
