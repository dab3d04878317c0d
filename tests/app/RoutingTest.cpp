/*
 * Exercises how AppModel takes over the com.apple.screencapture keys and gives them back, against
 * the harness's settings store, domain store and virtual clock. Applying the routing first puts
 * the present values in the settings, then points the keys at the inbox; restoring, quitting,
 * pausing or switching an option off reverses that and clears what was remembered. The remembered
 * values live in the saved settings, so a run that ended without restoring can be made good by the
 * next start. The Pausing tests follow the same cycle through timers, sleep and changes of the
 * wall clock.
 */
#include "ModelHarness.h"

#include "intake/ScreencaptureDefaults.h"
#include "records/IsoDate.h"

#include <QJsonObject>

namespace {

const QString domain = QStringLiteral("com.apple.screencapture");

class Routing : public ModelHarness {
protected:
    QJsonObject capture() const { return domains().domain(domain); }
    void setCapture(const QJsonObject& values) { domains().setDomain(domain, values); }
};

TEST_F(Routing, FirstStartPointsBothKeysAtTheInboxAndQuitRemovesThem) {
    AppModel& m = make();
    m.applyRouting();
    // An optional holding an empty string means that the key was absent, so the system default
    // applied. That differs from an empty optional, which means nothing is remembered, and this
    // comparison would fail for one.
    EXPECT_EQ(m.settings().previousScreenshotLocation, QString());
    EXPECT_EQ(store->load().previousScreenshotLocation, QString());
    EXPECT_EQ(capture()["location"].toString(), Paths::inbox());
    EXPECT_EQ(capture()["location-screenshot"].toString(), Paths::inbox());
    EXPECT_EQ(capture()["location-screenrecording"].toString(), Paths::inbox());
    // Compared as a JSON value because toBool() would also give false for a key that is missing.
    EXPECT_EQ(capture()["show-thumbnail"], QJsonValue(false));
    // No key was set, and an absent key counts as a thumbnail that is shown, so true is
    // remembered.
    EXPECT_EQ(m.settings().previousShowThumbnail, true);

    m.restoreMacScreenshotSettings();
    // Comparing the whole domain also catches a leftover location-screenshot, which has no
    // remembered value of its own among those checked here.
    EXPECT_EQ(capture(), QJsonObject());
    EXPECT_FALSE(m.settings().previousScreenshotLocation);
    EXPECT_FALSE(m.settings().previousRecordingLocation);
    EXPECT_FALSE(m.settings().previousShowThumbnail);
}

TEST_F(Routing, AnotherLocationIsRememberedBeforeItIsReplaced) {
    setCapture({{"location", "/home/u/Shots"}, {"location-screenrecording", "/home/u/Movies"}});
    AppModel& m = make();
    m.applyRouting();
    EXPECT_EQ(store->load().previousScreenshotLocation, "/home/u/Shots");
    EXPECT_EQ(store->load().previousRecordingLocation, "/home/u/Movies");
    // Remembered first, then written.
    const QStringList journal = domains().journal();
    EXPECT_EQ(journal.first(), "set com.apple.screencapture location");
    m.restoreMacScreenshotSettings();
    EXPECT_EQ(capture()["location"].toString(), "/home/u/Shots");
    EXPECT_EQ(capture()["location-screenrecording"].toString(), "/home/u/Movies");
}

// With the key already at the inbox and nothing remembered, the real earlier value is unknown. The
// model must not remember the inbox itself, or restoring would lead back there; it stores the
// empty string for the default and records the assumption.
TEST_F(Routing, LocationAlreadyAtTheInboxAssumesTheDesktop) {
    setCapture({{"location", Paths::inbox()}});
    AppModel& m = make();
    m.applyRouting();
    EXPECT_FALSE(domains().journal().contains("set com.apple.screencapture location"));
    EXPECT_EQ(m.settings().previousScreenshotLocation, QString());
    ASSERT_EQ(events("screencapture-previous-assumed").size(), 1);
    EXPECT_EQ(events("screencapture-previous-assumed")[0]["to"].toString(), "Desktop");
}

// Restoring only replaces a location that still points at the inbox. The remembered value is
// dropped even though nothing was put back.
TEST_F(Routing, ALocationTheUserChangedWhileRoutedIsLeftAlone) {
    AppModel& m = make();
    m.applyRouting();
    setCapture({{"location", "/home/u/Elsewhere"}, {"location-screenrecording", Paths::inbox()}});
    m.quitting();
    EXPECT_EQ(capture()["location"].toString(), "/home/u/Elsewhere");
    EXPECT_FALSE(m.settings().previousScreenshotLocation);
}

// A settings change takes effect at once, and just for the key concerned: recordings go back to
// /home/u/Movies while screenshots stay routed.
TEST_F(Routing, RecordingsOffRestoresTheRecordingLocation) {
    setCapture({{"location-screenrecording", "/home/u/Movies"}});
    AppModel& m = make();
    m.applyRouting();
    m.changeSettings([](AppSettings& s) { s.routeRecordings = false; });
    EXPECT_EQ(capture()["location-screenrecording"].toString(), "/home/u/Movies");
    EXPECT_FALSE(m.settings().previousRecordingLocation);
    EXPECT_EQ(capture()["location"].toString(), Paths::inbox());
}

// The recording key at the inbox says nothing about its earlier value, so the screenshot location,
// /home/u/Shots, stands in for it.
TEST_F(Routing, RecordingAlreadyAtTheInboxTakesTheScreenshotLocation) {
    setCapture({{"location", "/home/u/Shots"}, {"location-screenrecording", Paths::inbox()}});
    AppModel& m = make();
    m.applyRouting();
    EXPECT_EQ(m.settings().previousRecordingLocation, "/home/u/Shots");
}

TEST_F(Routing, ThumbnailAlreadyOffIsNeitherRememberedNorWritten) {
    setCapture({{"show-thumbnail", false}});
    AppModel& m = make();
    m.applyRouting();
    EXPECT_FALSE(m.settings().previousShowThumbnail);
    EXPECT_FALSE(domains().journal().contains("set com.apple.screencapture show-thumbnail"));
    // Emptied so that the check below sees just what the settings change does.
    domains().clearJournal();
    m.changeSettings([](AppSettings& s) { s.hideMacThumbnail = false; });
    // Joined into one string because contains() on the list matches whole entries; this way an
    // operation of another kind that names the key is caught too. The user's own false has to
    // survive.
    EXPECT_FALSE(domains().journal().join(";").contains("show-thumbnail"));
}

// A remembered true is given back by removing the key, not by writing true, here through a
// settings change instead of a full restore.
TEST_F(Routing, AnAbsentThumbnailKeyIsRemovedAgain) {
    AppModel& m = make();
    m.applyRouting();
    EXPECT_EQ(m.settings().previousShowThumbnail, true);
    EXPECT_EQ(capture()["show-thumbnail"], QJsonValue(false));
    m.changeSettings([](AppSettings& s) { s.hideMacThumbnail = false; });
    EXPECT_FALSE(capture().contains("show-thumbnail"));
    EXPECT_FALSE(m.settings().previousShowThumbnail);
}

TEST_F(Routing, AfterACrashRememberedValuesGoBackWhenRoutingIsOff) {
    // The last run routed and never restored; routing has been turned off in the file since.
    setCapture({{"location", Paths::inbox()},
                {"location-screenshot", Paths::inbox()},
                {"location-screenrecording", Paths::inbox()},
                {"show-thumbnail", false}});
    AppSettings crashed;
    crashed.routeMacShortcuts = false;
    crashed.previousScreenshotLocation = "/home/u/Shots";
    // Empty but present: the default was in force, which is restored by removing the key.
    crashed.previousRecordingLocation = "";
    crashed.previousShowThumbnail = true;
    store->save(crashed);

    AppModel& m = make();
    m.start();
    EXPECT_EQ(capture()["location"].toString(), "/home/u/Shots");
    // The recording location was remembered as the system's default.
    EXPECT_FALSE(capture().contains("location-screenrecording"));
    EXPECT_FALSE(capture().contains("show-thumbnail"));
    // Read back from the store, since values cleared only in memory would be restored once more at
    // the next start.
    const AppSettings saved = store->load();
    EXPECT_FALSE(saved.previousScreenshotLocation);
    EXPECT_FALSE(saved.previousRecordingLocation);
    EXPECT_FALSE(saved.previousShowThumbnail);
    m.quitting();
}

// The keys hold the inbox from the earlier run, so applying the routing again must keep the
// remembered values: neither overwrite them with the inbox nor assume the Desktop.
TEST_F(Routing, AfterACrashWithRoutingOnTheRememberedValuesStay) {
    setCapture({{"location", Paths::inbox()},
                {"location-screenrecording", Paths::inbox()},
                {"show-thumbnail", false}});
    AppSettings crashed;
    crashed.previousScreenshotLocation = "/home/u/Shots";
    crashed.previousRecordingLocation = "/home/u/Movies";
    crashed.previousShowThumbnail = true;
    store->save(crashed);
    AppModel& m = make();
    m.applyRouting();
    EXPECT_EQ(m.settings().previousScreenshotLocation, "/home/u/Shots");
    EXPECT_EQ(m.settings().previousRecordingLocation, "/home/u/Movies");
    EXPECT_TRUE(events("screencapture-previous-assumed").isEmpty());
    m.restoreMacScreenshotSettings();
    EXPECT_EQ(capture()["location"].toString(), "/home/u/Shots");
}

// The recording label uses the recording key when that points elsewhere and otherwise falls back
// to the screenshot location. The home folder is shortened to a tilde.
TEST_F(Routing, LabelsOfTheEarlierLocations) {
    AppModel& m = make();
    EXPECT_EQ(m.previousLocationLabel(), "Desktop");
    EXPECT_EQ(m.previousRecordingLocationLabel(), "Desktop");
    m.changeSettings(
        [](AppSettings& s) { s.previousScreenshotLocation = QDir::homePath() + "/Pictures/Shots"; });
    EXPECT_EQ(m.previousLocationLabel(), "~/Pictures/Shots");
    EXPECT_EQ(m.previousRecordingLocationLabel(), "~/Pictures/Shots");
    setCapture({{"location-screenrecording", "/srv/movies"}});
    EXPECT_EQ(m.previousRecordingLocationLabel(), "/srv/movies");
}

// ---- Pauses, on virtual time (the clock starts at 2026-03-01 09:15:02 UTC)

class Pausing : public ModelHarness {
protected:
    // Moves the clock from 09:15:02 to 09:00 on the following day, 2026-03-02, which is 85,498
    // seconds on, so each test starts on a round time.
    void SetUp() override {
        ModelHarness::SetUp();
        time.advance(
            time.now().msecsTo(QDateTime(QDate(2026, 3, 1), QTime(9, 0), QTimeZone::utc()).addDays(1)));
    }
};

TEST_F(Pausing, AnHourPauseRestoresAndRoutesAgainOnTime) {
    AppModel& m = make();
    m.start();
    ASSERT_EQ(ScreencaptureDefaults::location(), Paths::inbox());
    const QDateTime start = time.now();

    m.pause(Pause::hour);
    EXPECT_TRUE(m.isPaused());
    EXPECT_FALSE(ScreencaptureDefaults::location());
    ASSERT_EQ(events("pause").size(), 1);
    EXPECT_EQ(events("pause")[0]["span"].toString(), "hour");
    EXPECT_EQ(events("pause")[0]["until"].toString(), IsoDate::format(start.addSecs(3600)));
    EXPECT_EQ(store->load().pausedUntil, start.addSecs(3600));

    // The timer is due half a second after the pause ends, at 3,600,500 ms. This stops one
    // millisecond short of it.
    time.advance(3600 * 1000 + 499);
    // The end itself has passed by now and isPaused() goes by the clock, so it is the stored
    // pausedUntil that shows the pause has not been wound up yet.
    EXPECT_TRUE(m.isPaused() || m.settings().pausedUntil);
    EXPECT_FALSE(ScreencaptureDefaults::location());
    time.advance(1);
    EXPECT_FALSE(m.settings().pausedUntil);
    EXPECT_EQ(ScreencaptureDefaults::location(), Paths::inbox());
    // Two records for one ending: the timer's own, and "found over" because the clock had really
    // passed the end.
    const QList<QJsonObject> ended = events("pause-ended");
    ASSERT_EQ(ended.size(), 2);
    EXPECT_EQ(ended[0]["how"].toString(), "found over");
    EXPECT_EQ(ended[1]["how"].toString(), "timer");
    m.quitting();
}

TEST_F(Pausing, UntilResumedHasNoTimer) {
    AppModel& m = make();
    // Compared with the count before the pause, so the test holds whatever else is pending.
    const std::size_t before = time.pending();
    m.pause(Pause::untilResumed);
    EXPECT_EQ(events("pause")[0]["until"].toString(), "resumed");
    EXPECT_EQ(time.pending(), before);
    EXPECT_TRUE(m.isPaused());
    m.resume();
    EXPECT_FALSE(m.isPaused());
    EXPECT_EQ(events("resume").size(), 1);
}

TEST_F(Pausing, ResumeWhenNotPausedRecordsNothing) {
    AppModel& m = make();
    m.resume();
    EXPECT_TRUE(events("resume").isEmpty());
    // Nothing changed, so the settings are not written either.
    EXPECT_EQ(saves, 0);
}

TEST_F(Pausing, ResumingCancelsTheTimer) {
    AppModel& m = make();
    m.pause(Pause::quarterHour);
    // The model was not started, so the pause's timer is the only one pending.
    EXPECT_EQ(time.pending(), 1u);
    m.resume();
    EXPECT_EQ(time.pending(), 0u);
}

TEST_F(Pausing, APauseThatEndedDuringSleepEndsAtWake) {
    AppModel& m = make();
    m.pause(Pause::quarterHour);
    // The machine sleeps: the wall clock moves on, no timer runs.
    time.jumpWall(3600 * 1000);
    // An hour has gone by on the wall clock against a pause of fifteen minutes, so waking ends it,
    // routes again and cancels the timer that never ran.
    m.woke();
    EXPECT_FALSE(m.settings().pausedUntil);
    ASSERT_EQ(events("pause-ended").size(), 1);
    EXPECT_EQ(events("pause-ended")[0]["how"].toString(), "found over");
    EXPECT_EQ(ScreencaptureDefaults::location(), Paths::inbox());
    EXPECT_EQ(time.pending(), 0u);
}

// The timer fires after 15 minutes and half a second, but with the clock an hour back the end is
// still 59 minutes 59.5 seconds away. The firing is recorded, without a "found over", and the
// pause stays.
TEST_F(Pausing, AClockSetBackLeavesThePauseToTheNextWake) {
    AppModel& m = make();
    m.pause(Pause::quarterHour);
    time.jumpWall(-3600 * 1000);
    time.advance(15 * 60 * 1000 + 500);
    EXPECT_TRUE(m.settings().pausedUntil);
    ASSERT_EQ(events("pause-ended").size(), 1);
    EXPECT_EQ(events("pause-ended")[0]["how"].toString(), "timer");
}

TEST_F(Pausing, AnExpiredPauseIsEndedAtStart) {
    AppSettings stored;
    stored.pausedUntil = time.now().addSecs(-60);
    store->save(stored);
    AppModel& m = make();
    // Already not paused by the clock, although the stored end time is only cleared by start().
    EXPECT_FALSE(m.isPaused());
    m.start();
    EXPECT_FALSE(m.settings().pausedUntil);
    EXPECT_EQ(events("pause-ended")[0]["how"].toString(), "found over");
    EXPECT_EQ(ScreencaptureDefaults::location(), Paths::inbox());
    m.quitting();
}

} // namespace
