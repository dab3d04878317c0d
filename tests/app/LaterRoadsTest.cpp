/*
 * Drives an AppModel over doubles through its later features: shots that vanish into Dropbox, the
 * backlog, captures, resends and retries, Copy Text, deleting kept copies, and the demo card. The
 * doubles note each request and mostly keep its completion, so a test decides when a delivery, a
 * text reading or a capture ends. Timed work runs when the test advances the model's clock, while
 * edits of the Shot Log come back from another thread and have to be waited for. Results are then
 * read from the log, the recorded events and the fixture's lists. One test runs the real capture
 * program, and another leaves through a child process to check the exit.
 */
#include "ModelHarness.h"

#include "model/WindowRequests.h"
#include "platform/ScreenshotPortal.h"
#include "platform/ThreadsAtExit.h"
#include "settings/SettingsWindow.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

#include <thread>

namespace {

// The model over doubles, with the later roads' services in the test's hands.
class LaterRoads : public ModelHarness {
protected:
    // Builds the model but does not call its own start(), so no sweep or inbox scan runs unless a
    // test asks for it. The doubles read the fixture's fields when they are called, so a test can
    // change an answer after this returns; only `adjust` has to be set before.
    AppModel& start() {
        AppServices s = services();
        s.later.dropbox = [this] { return dropbox; };
        s.later.isDropboxRunning = [this] { return dropboxRuns; };
        // Counts the look but asks the real file system, so a test makes a shot turn up by writing
        // its file.
        s.later.exists = [this](const QString& path) {
            ++looks;
            return QFileInfo::exists(path);
        };
        // Notes the request at once and answers only through deliverNext(). The answer is looked
        // up on release, not on sending, so a test may still set `answers` while a delivery is
        // held.
        s.later.deliverOne = [this](const Shot& shot, DestinationKind kind, const AppSettings& settings,
                                    std::function<void(Delivery)> done) {
            sent << qMakePair(shot, kind);
            sentWithPlaySound << settings.playSound;
            held.push_back([done, kind, this] { done(answers.value(kind, Delivery(kind, true))); });
        };
        // Keeps only the latest reading's completion: a second copyText() replaces the first
        // one's, so finish one reading before starting the next.
        s.later.readText = [this](const QString& file,
                                  std::function<void(std::optional<QString>, QString)> done) {
            readFiles << file;
            fastDone = std::move(done);
        };
        s.later.readCarefully = [this](const QString&, const QString& helper, double patience,
                                       std::function<void(std::optional<QString>)> done) {
            carefulHelper = helper;
            carefulPatience = patience;
            carefulDone = std::move(done);
        };
        // Raises the fake clipboard's count with each copy, as a real copy would, so a later copy
        // by another program can be told from the model's own.
        s.later.copyText = [this](const QString& text) {
            ++clip.count;
            copiedTexts << text;
        };
        // Only notes the name and leaves the file on disk, so tests of a single deletion check
        // `removed`. Deleting all, on the next line, really empties the folder, and tests of it
        // can look at the files.
        s.later.removeKept = [this](const QString& name) { removed << name; };
        s.later.deleteAllKept = [] { return RecentStore::deleteAll(); };
        // Runs after the later services are filled in, so it can replace them, but before
        // `s.capture` is set, so a capture double put in here would be overwritten.
        if (adjust) adjust(s);
        // The capture stays under way until the test calls `captureDone` with an outcome.
        s.capture = [this](Capture::Mode mode, int screens,
                           std::function<void(const Capture::Outcome&)> done) {
            captures << qMakePair(mode.rawValue(), screens);
            captureDone = std::move(done);
        };
        model = std::make_unique<AppModel>(s);
        return *model;
    }

    // Waits until the model's edits of the Shot Log are back and its look for the kept copies too.
    static bool settled(AppModel& m) {
        return until([&] { return m.busy() == 0 && !m.lookingForKept(); });
    }
    // The kept copies as the model finds them when it looks again.
    static QStringList keptIDs(AppModel& m, int limit) {
        // logged() writes to the log behind the model's back, so the model has to look again
        // before its list can be trusted to match.
        m.refreshKept();
        EXPECT_TRUE(settled(m));
        QStringList ids;
        for (const ShotEntry& e : m.keptEntries(limit))
            ids << e.id;
        return ids;
    }

    // Releases the oldest held delivery.
    void deliverNext() {
        // Taken off the queue before it runs, because the completion may send the next kind at
        // once and push it onto the same queue. At least one delivery must be held: front() of an
        // empty deque is undefined.
        auto work = held.front();
        held.pop_front();
        work();
    }

    // A logged shot with a kept copy in "Recent" (or none when `kept` is false).
    ShotEntry logged(const QString& id, QList<Delivery> deliveries = {}, bool kept = true,
                     bool isPrivate = false) {
        // Writes straight to the log, not through the model. The size of 1234 bytes is not the
        // picture's real size, so a test can tell that a resent shot's size came from the entry.
        // With `kept` false the entry still names a copy, but no file is there.
        ShotEntry e;
        e.id = id;
        e.capturedAt = time.now().addSecs(-60);
        e.routedAt = time.now().addSecs(-50);
        e.pixelWidth = 40;
        e.pixelHeight = 30;
        e.bytes = 1234;
        e.recentName = id + ".png";
        e.deliveries = std::move(deliveries);
        if (isPrivate) e.isPrivate = true;
        if (kept) picture(id + ".png", Paths::recent());
        log->append(e);
        return e;
    }
    // Gives a copy of the entry as it is now; it does not follow later edits, so ask again after
    // each one. Tests that dereference the result directly rely on the entry being there.
    std::optional<ShotEntry> inLog(const QString& id) {
        for (const ShotEntry& e : log->entries(30, time.now()))
            if (e.id == id) return e;
        return std::nullopt;
    }

    std::function<void(AppServices&)> adjust; // changes start()'s services
    // No value stands for a machine without a Dropbox folder.
    std::optional<QString> dropbox;
    bool dropboxRuns = false;
    int looks = 0;
    QList<QPair<Shot, DestinationKind>> sent;
    QList<bool> sentWithPlaySound;
    QMap<DestinationKind, Delivery> answers;
    // Deliveries sent but not yet answered, oldest first.
    std::deque<std::function<void()>> held;
    QStringList readFiles;
    // Empty until a text reading is asked for; calling an empty std::function throws.
    std::function<void(std::optional<QString>, QString)> fastDone;
    std::function<void(std::optional<QString>)> carefulDone;
    QString carefulHelper;
    double carefulPatience = 0;
    QStringList copiedTexts;
    QStringList removed;
    QList<QPair<QString, int>> captures;
    std::function<void(const Capture::Outcome&)> captureDone;
};

// ---- Vanished shots

TEST_F(LaterRoads, WithoutDropboxAVanishedShotIsForgotten) {
    // `dropbox` has no value here, so there is nowhere to look, and even five seconds later no
    // look was made.
    AppModel& m = start();
    m.shotVanished("Screenshot 1.png");
    time.advance(5000);
    EXPECT_EQ(looks, 0);
    EXPECT_FALSE(m.dropboxTakingShots());
    EXPECT_TRUE(events().isEmpty());
}

// The looks come at 0, 250 and 500 ms. The file appears between the second and the third, in a
// folder inside Dropbox, so the third finds it, routes it from its new place and ends the search.
TEST_F(LaterRoads, AShotThatTurnsUpInDropboxIsRoutedFromThere) {
    // The test's own home folder: the arrival's Dropbox test finds this folder too.
    dropbox = QDir::homePath() + "/Dropbox";
    QDir().mkpath(*dropbox);
    // A guard rather than a last line, because a failed ASSERT returns early and would leave the
    // folder in the home folder, where later tests would find it.
    struct Cleanup {
        QString folder;
        ~Cleanup() { QDir(folder).removeRecursively(); }
    } cleanup{*dropbox};
    AppModel& m = start();
    m.shotVanished("Screenshot 1.png");
    // Advancing by nothing runs the work that is due at once, which is the first look.
    time.advance(0);
    EXPECT_EQ(looks, 1);
    time.advance(250);
    EXPECT_EQ(looks, 2);
    const QString moved = picture("Screenshot 1.png", *dropbox + "/Screenshots");
    time.advance(250);
    EXPECT_EQ(looks, 3);
    EXPECT_TRUE(m.dropboxTakingShots());
    ASSERT_EQ(events("dropbox-took-shot").size(), 1);
    EXPECT_EQ(events("dropbox-took-shot")[0]["name"].toString(), "Screenshot 1.png");
    ASSERT_EQ(events("shot").size(), 1);
    EXPECT_EQ(card->currentShot()->url, moved);
    time.advance(5000);
    EXPECT_EQ(looks, 3);
}

// One look every 250 ms from 0 to 2750 ms makes 12. The verdict falls at 3000 ms without a
// thirteenth look, so 2999 ms still shows no flag and one more millisecond sets it.
TEST_F(LaterRoads, AShotNeverFoundWhileDropboxRunsSetsTheFlagAfterThreeSeconds) {
    dropbox = scratch() + "/Dropbox";
    dropboxRuns = true;
    AppModel& m = start();
    m.shotVanished("Screenshot 2.png");
    time.advance(2999);
    EXPECT_EQ(looks, 12);
    EXPECT_FALSE(m.dropboxTakingShots());
    time.advance(1);
    EXPECT_TRUE(m.dropboxTakingShots());
    ASSERT_EQ(events("shot-vanished").size(), 1);
    EXPECT_EQ(events("shot-vanished")[0]["name"].toString(), "Screenshot 2.png");
    time.advance(5000);
    EXPECT_EQ(looks, 12);
}

// The search is the same 12 looks, but a missing shot is blamed on Dropbox only while Dropbox
// runs. Otherwise it may simply have been deleted, and nothing is flagged or recorded.
TEST_F(LaterRoads, AShotNeverFoundWithoutDropboxRunningLeavesNoTrace) {
    dropbox = scratch() + "/Dropbox";
    AppModel& m = start();
    m.shotVanished("Screenshot 3.png");
    time.advance(3000);
    EXPECT_EQ(looks, 12);
    EXPECT_FALSE(m.dropboxTakingShots());
    EXPECT_TRUE(events("shot-vanished").isEmpty());
}

// Joined to the Dropbox folder, such a name would lead out of it, so it is turned down before the
// first look.
TEST_F(LaterRoads, ANameThatIsNoPlainFileNameIsNotLookedFor) {
    dropbox = scratch() + "/Dropbox";
    AppModel& m = start();
    m.shotVanished("../../etc/passwd");
    time.advance(5000);
    EXPECT_EQ(looks, 0);
}

// ---- Backlog

TEST_F(LaterRoads, TheBacklogIsKeptAndLoggedEvenWhenNothingIsKept) {
    // With keeping switched off and zero days set, the two readable files are still kept, each for
    // 1 day, since they were sent nowhere and the copy is all there is. The missing file between
    // them is passed over without an entry and does not stop the one after it.
    AppModel& m = start();
    m.changeSettings([](AppSettings& s) {
        s.keepMode = KeepMode::never;
        s.keepRecentDays = 0;
    });
    const QString a = picture("a.png"), b = picture("b.png");
    m.backlogArrived({a, inbox() + "/missing.png", b});
    const QList<ShotEntry> entries = log->entries(30, time.now());
    ASSERT_EQ(entries.size(), 2);
    for (const ShotEntry& e : entries) {
        EXPECT_EQ(e.caughtWhileOff, true);
        EXPECT_TRUE(e.deliveries.isEmpty());
        EXPECT_TRUE(e.recentName.has_value());
    }
    EXPECT_EQ(keptDays, (QList<qint64>{1, 1}));
    EXPECT_EQ(m.backlogShots(), 2);
    EXPECT_EQ(m.lastEntry()->recentName, QStringLiteral("b.png")); // the last one logged
    ASSERT_EQ(events("backlog-kept").size(), 1);
    EXPECT_EQ(events("backlog-kept")[0]["count"].toString(), "2");
    EXPECT_FALSE(QFile::exists(a));
    EXPECT_EQ(recentFiles().size(), 2);
}

// A backlog that yields no shot leaves no event, rather than one with a count of 0.
TEST_F(LaterRoads, ABacklogWithNothingReadableRecordsNothing) {
    AppModel& m = start();
    m.backlogArrived({inbox() + "/missing.png"});
    EXPECT_EQ(m.backlogShots(), 0);
    EXPECT_TRUE(events("backlog-kept").isEmpty());
}

// ---- Captures

TEST(CaptureFailure, Wording) {
    using Mode = Capture::Mode;
    struct Case {
        Mode mode;
        int status;
        QString stderr;
        std::optional<QString> expected;
    };
    // The reason is the first line that is not empty, with its spaces left as they are; CR, LF,
    // U+0085, U+2028 and U+2029 all end a line. "\n\r\n\r" holds only empty lines, so the general
    // sentence stands in. No output at all means a cancel and gives no failure, and neither does
    // status 0, whatever was printed.
    const QList<Case> cases = {
        {Mode::window, 1, "\nscrot: cannot grab the window\nmore\n",
         "Capture Window: scrot: cannot grab the window"},
        {Mode::screen, 2, "\n\r\n\r", "Capture Screen: the screenshot tool did not finish"},
        {Mode::selection, 1, QString(), std::nullopt},
        {Mode::selection, 0, "noise", std::nullopt},
        {Mode::selection, 1, "  leading blank kept  \r\nnext", "Capture Selection:   leading blank kept  "},
        {Mode::screen, 1, QString::fromUtf8("first\u2028second"), "Capture Screen: first"},
        {Mode::screen, 1, QString::fromUtf8("\u0085\u2029only"), "Capture Screen: only"},
        {Mode::window, -1, "the capture tool could not be started",
         "Capture Window: the capture tool could not be started"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(AppModel::captureFailure(c.mode, Capture::Outcome{c.status, c.stderr}), c.expected)
            << c.stderr.toStdString();
}

// The real capture program's failure reads as the capture's name and the reason alone.
TEST_F(LaterRoads, TheCaptureToolsFailureNamesTheReasonAlone) {
    // Puts a plain file where the inbox folder belongs, so the real program has a failure to
    // report that does not depend on the screen.
    QDir().mkpath(QFileInfo(inbox()).path());
    QDir(inbox()).removeRecursively();
    ASSERT_TRUE(TestFiles::write(inbox(), "a file where the inbox should be"));
    std::optional<Capture::Outcome> outcome;
    Capture::run(Capture::Mode::screen, 1, [&outcome](const Capture::Outcome& o) { outcome = o; });
    // A real process reports back here, so this waits in real time with the event loop running;
    // the model's clock plays no part.
    ASSERT_TRUE(QTest::qWaitFor([&] { return outcome.has_value(); }, 120'000));
    EXPECT_EQ(outcome->status, 1);
    EXPECT_EQ(AppModel::captureFailure(Capture::Mode::screen, *outcome),
              "Capture Screen: " + inbox() + " is not a folder");
}

// The count goes up when the capture is asked for and down when its outcome arrives. After the
// cancelled second capture the first one's failure is gone too, so an old reason does not linger.
TEST_F(LaterRoads, ACaptureCountsWhileItRunsAndLeavesItsFailure) {
    AppModel& m = start();
    m.capture(Capture::Mode::window);
    EXPECT_EQ(m.capturing(), 1);
    EXPECT_EQ(captures, (QList<QPair<QString, int>>{{"window", 1}})); // the one offscreen screen
    captureDone(Capture::Outcome{1, "no window"});
    EXPECT_EQ(m.capturing(), 0);
    EXPECT_EQ(m.lastCaptureFailure(), QStringLiteral("Capture Window: no window"));
    m.capture(Capture::Mode::screen);
    captureDone(Capture::Outcome{1, QString()}); // cancelled
    EXPECT_EQ(m.lastCaptureFailure(), std::nullopt);
}

// The person asked for the capture and waits for it: every failure is said where they look, the
// same failure again too; a cancel and a success say nothing.
TEST_F(LaterRoads, EveryFailedCaptureIsSaidToThePerson) {
    QStringList said;
    // The whole set is copied and one answer replaced, so the others keep working. The replacement
    // refers to the local `said`, so it must be taken out before this test returns; that is also
    // why no ASSERT stands between the two installs.
    const WindowRequests::Answers wired = WindowRequests::installed();
    WindowRequests::Answers answers = wired;
    answers.sayCaptureFailed = [&said](const QString& failure) { said << failure; };
    WindowRequests::install(std::move(answers));
    AppModel& m = start();
    const QString refused = ScreenshotPortal::refusedSentence();
    for (int i = 0; i < 2; ++i) {
        m.capture(Capture::Mode::screen);
        captureDone(Capture::Outcome{1, refused});
    }
    m.capture(Capture::Mode::selection);
    captureDone(Capture::Outcome{1, QString()}); // cancelled
    m.capture(Capture::Mode::screen);
    captureDone(Capture::Outcome{0, QString()});
    // The test program's own wiring goes back for the tests after this one.
    WindowRequests::install(wired);
    // Four captures and two sentences: the refusal is said both times, the cancel (status 1, no
    // output) and the success (status 0) not at all.
    EXPECT_EQ(said, QStringList(2, "Capture Screen: " + refused));
}

// ---- Resend and retry

TEST_F(LaterRoads, AResendGoesToEachKindInTurnAndAppendsToTheEntry) {
    AppModel& m = start();
    // An earlier failure is already in the entry, so the test can see that new deliveries are
    // added after it and do not replace it.
    const ShotEntry entry = logged("A1", {Delivery(DestinationKind::photos, false)});
    m.resend(entry, {DestinationKind::link, DestinationKind::folder});
    // The whole resend counts as one piece of work, not one per destination.
    EXPECT_EQ(m.busy(), 1);
    time.advance(0);
    ASSERT_EQ(sent.size(), 1); // one destination at a time
    EXPECT_EQ(sent[0].second, DestinationKind::link);
    const Shot& shot = sent[0].first;
    EXPECT_EQ(shot.id, "A1");
    EXPECT_EQ(shot.url, Paths::recent() + "/A1.png");
    EXPECT_EQ(shot.pixelSize, QSizeF(40, 30));
    EXPECT_EQ(shot.bytes, 1234);
    EXPECT_FALSE(shot.isMovie);
    // Changed while the first delivery is still held, so the second one shows whether the settings
    // were read afresh.
    m.changeSettings([](AppSettings& s) { s.playSound = !s.playSound; });
    answers[DestinationKind::link] = Delivery(DestinationKind::link, false, std::nullopt, "No.", "http 403");
    deliverNext();
    ASSERT_EQ(sent.size(), 2);
    EXPECT_EQ(sent[1].second, DestinationKind::folder);
    EXPECT_NE(sentWithPlaySound[0], sentWithPlaySound[1]); // settings read again for each kind
    deliverNext();
    EXPECT_TRUE(settled(m));
    const ShotEntry after = *inLog("A1");
    ASSERT_EQ(after.deliveries.size(), 3);
    EXPECT_EQ(after.deliveries[1].kind, DestinationKind::link);
    EXPECT_FALSE(after.deliveries[1].ok);
    EXPECT_EQ(after.deliveries[2].kind, DestinationKind::folder);
    // Photos failed before and was not tried again, Link failed now and Folder succeeded, so
    // Photos and Link are left, in the order of their deliveries.
    EXPECT_EQ(after.failedKinds(), (QList<DestinationKind>{DestinationKind::photos, DestinationKind::link}));
}

// The entry names a copy that is not on disk. Nothing is sent and the model is not left busy; the
// event lists the kinds in the order asked for, and listeners are told once.
TEST_F(LaterRoads, AResendWithoutAKeptFileIsRecordedOnly) {
    AppModel& m = start();
    const ShotEntry gone = logged("B2", {}, false);
    int announced = 0;
    QObject::connect(&m, &AppModel::shotsChanged, [&announced] { ++announced; });
    m.resend(gone, {DestinationKind::photos, DestinationKind::link});
    time.advance(0);
    EXPECT_TRUE(sent.isEmpty());
    EXPECT_EQ(m.busy(), 0);
    EXPECT_EQ(announced, 1);
    ASSERT_EQ(events("resend-no-file").size(), 1);
    EXPECT_EQ(events("resend-no-file")[0]["kinds"].toString(), "photos,link");
}

// A resend, Copy Text and a deletion each turn a kept name into a path, so each has to refuse one
// that leads out of "Recent". The first two record that there was no file; the deletion must not
// even reach the remove service.
TEST_F(LaterRoads, AKeptNameFromTheLogThatIsNoPlainFileNameIsRefused) {
    AppModel& m = start();
    picture("outside.png", scratch());
    ShotEntry e = logged("C3", {}, false);
    e.recentName = "../../" + QDir(support()).relativeFilePath(scratch()) + "/outside.png";
    m.resend(e, {DestinationKind::folder});
    m.copyText(e);
    m.deleteKept(e);
    time.advance(0);
    EXPECT_TRUE(settled(m));
    EXPECT_TRUE(sent.isEmpty());
    EXPECT_TRUE(readFiles.isEmpty());
    EXPECT_TRUE(removed.isEmpty());
    EXPECT_TRUE(QFile::exists(scratch() + "/outside.png"));
    EXPECT_EQ(events("resend-no-file").size(), 1);
    EXPECT_EQ(events("copy-text-no-file").size(), 1);
}

// The last delivery of each kind decides. D4 failed at Photos and then got there, so there is
// nothing to retry and no event. E5 failed at Link and Photos and reached Folder, so "link,photos"
// is sent again and Folder is not sent a second copy.
TEST_F(LaterRoads, RetryFailedSendsOnlyTheLatestFailures) {
    AppModel& m = start();
    const ShotEntry fine =
        logged("D4", {Delivery(DestinationKind::photos, false), Delivery(DestinationKind::photos, true)});
    m.retryFailed(fine);
    time.advance(0);
    EXPECT_TRUE(sent.isEmpty());
    EXPECT_TRUE(events("retry-failed").isEmpty());

    const ShotEntry failing =
        logged("E5", {Delivery(DestinationKind::link, false), Delivery(DestinationKind::folder, true),
                      Delivery(DestinationKind::photos, false)});
    m.retryFailed(failing);
    time.advance(0);
    ASSERT_EQ(events("retry-failed").size(), 1);
    EXPECT_EQ(events("retry-failed")[0]["kinds"].toString(), "link,photos");
    deliverNext();
    deliverNext();
    EXPECT_EQ(sent.size(), 2);
    EXPECT_EQ(sent[1].second, DestinationKind::photos);
}

// Opens the Shot Log even when there is no failure to retry. With one, it finds the entry by its
// id, sends the failed kind again and clears both the sentence and the id, so the same failure is
// not offered twice.
TEST_F(LaterRoads, RetryUnseenRetriesAndOpensTheShotLog) {
    AppModel& m = start();
    m.retryUnseen();
    EXPECT_EQ(events("settings-shown").last()["pane"].toString(), "log");
    EXPECT_FALSE(m.unseenFailure().has_value());

    const ShotEntry failing = logged("F6", {Delivery(DestinationKind::link, false)});
    m.setUnseenFailure(QStringLiteral("A shot did not reach Link"), failing.id);
    m.retryUnseen();
    time.advance(0);
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent[0].second, DestinationKind::link);
    EXPECT_FALSE(m.unseenFailure().has_value());
    EXPECT_FALSE(m.unseenFailureID().has_value());
}

// A private shot goes through the router's private call, counted in `privateCalls`, and must never
// reach deliverOne, so `sent` stays empty throughout. The kept copy lasts as long as the delivery
// fails and goes once it succeeds.
TEST_F(LaterRoads, APrivateShotGoesOnlyToTheHiddenAlbumOrNowhere) {
    using K = DestinationKind;
    AppModel& m = start();
    logged("P1",
           {Delivery(K::photos, false, std::nullopt, "Photos did not answer in 90 seconds.", "timeout")},
           true, true);
    // The failure no card showed: retried into the Hidden album, never the visible library.
    router.privateAnswer = Delivery(K::photos, false, std::nullopt, "Still no answer.", "timeout");
    m.setUnseenFailure(QStringLiteral("A private shot did not reach Photos"), QStringLiteral("P1"));
    m.retryUnseen();
    time.advance(0);
    EXPECT_TRUE(sent.isEmpty());
    EXPECT_EQ(router.privateCalls, 1);
    EXPECT_TRUE(settled(m));
    ASSERT_EQ(inLog("P1")->deliveries.size(), 2);
    EXPECT_EQ(inLog("P1")->recentName, QStringLiteral("P1.png")) << "still failing: the copy stays";

    // A resend to other destinations as well: only Photos is sent to, as the Hidden album.
    router.privateAnswer.reset();
    // Read from the log again, since the retry above added a delivery to it. Of the four kinds the
    // first Photos is carried out; Link, Folder and the repeated Photos are refused, which gives
    // "link,folder,photos" and a single private call.
    m.resend(*inLog("P1"), {K::link, K::photos, K::folder, K::photos});
    time.advance(0);
    EXPECT_TRUE(settled(m));
    EXPECT_TRUE(sent.isEmpty());
    EXPECT_EQ(router.privateCalls, 2);
    ASSERT_EQ(events("resend-private-refused").size(), 1);
    EXPECT_EQ(events("resend-private-refused")[0]["kinds"].toString(), "link,folder,photos");
    const ShotEntry after = *inLog("P1");
    ASSERT_EQ(after.deliveries.size(), 3);
    EXPECT_EQ(after.deliveries[2], Delivery(K::photos, true, "Hidden"));
    // Now in the Hidden album, it keeps no copy, as when it reaches it the first time.
    EXPECT_EQ(removed, QStringList{"P1.png"});
    EXPECT_FALSE(after.recentName);
    EXPECT_EQ(after.deletedAt, time.now());
    EXPECT_EQ(after.isPrivate, true);

    // Nothing but other destinations: nothing is sent at all.
    const ShotEntry other = logged("P2", {Delivery(K::photos, false)}, true, true);
    // Without Photos among the kinds nothing is left to do: no private call, no new delivery in
    // the entry, only a second refusal event beside the one from P1.
    m.resend(other, {K::clipboard, K::link});
    time.advance(0);
    EXPECT_TRUE(sent.isEmpty());
    EXPECT_EQ(router.privateCalls, 2);
    EXPECT_EQ(m.busy(), 0);
    EXPECT_EQ(events("resend-private-refused").size(), 2);
    EXPECT_EQ(inLog("P2")->deliveries.size(), 1);
}

// P1 is the newer shot and has its file, so being private is the only reason it is missing from
// the list.
TEST_F(LaterRoads, KeptEntriesLeaveOutPrivateShots) {
    AppModel& m = start();
    logged("V1");
    time.advance(1000);
    logged("P1", {Delivery(DestinationKind::photos, false)}, true, true);
    EXPECT_EQ(keptIDs(m, 5), QStringList{"V1"});
}

// ---- Copy Text

TEST_F(LaterRoads, CopyTextPutsTheFastTextThenTheCarefulOne) {
    // Copy Text works in two steps: the fast text is copied at once so the person need not wait,
    // and a careful reading replaces it when it differs. The misread "Hel1o" shows which of the
    // two is on the clipboard.
    AppModel& m = start();
    const ShotEntry e = logged("G7");
    m.copyText(e);
    EXPECT_EQ(m.busy(), 1);
    ASSERT_EQ(readFiles, QStringList{Paths::recent() + "/G7.png"});
    fastDone(QStringLiteral("Hel1o\nworld"), QString());
    EXPECT_EQ(copiedTexts, QStringList{"Hel1o\nworld"});
    // Marking the entry counts as busy too, so coming back to 1 means the mark is in the log and
    // only the careful reading is left. The next line reads the log and needs that.
    EXPECT_TRUE(until([&] { return m.busy() == 1; })) << "the careful reading is still under way";
    EXPECT_EQ(inLog("G7")->textCopied, true);
    EXPECT_EQ(events("copy-text")[0]["words"].toString(), "2 words");
    EXPECT_EQ(carefulHelper, AppModel::ocrHelper());
    EXPECT_EQ(carefulPatience, 90);
    carefulDone(QStringLiteral("Hello\nworld"));
    EXPECT_EQ(copiedTexts, (QStringList{"Hel1o\nworld", "Hello\nworld"}));
    EXPECT_TRUE(settled(m));
}

// Something else was copied between the two readings. Putting the careful text there now would
// wipe out what the person copied last, so it is dropped.
TEST_F(LaterRoads, CopyTextLeavesANewerClipboardAlone) {
    AppModel& m = start();
    m.copyText(logged("H8"));
    fastDone(QStringLiteral("fast"), QString());
    clip.otherProgramCopies();
    carefulDone(QStringLiteral("careful"));
    EXPECT_EQ(copiedTexts, QStringList{"fast"});
    EXPECT_TRUE(settled(m));
}

// Equal text would only disturb the clipboard again, and a careful reading that gives nothing must
// not take the fast text away. Each picture is therefore copied exactly once.
TEST_F(LaterRoads, CopyTextDoesNotCopyAnEqualOrEmptyCarefulText) {
    AppModel& m = start();
    m.copyText(logged("I9"));
    fastDone(QStringLiteral("same"), QString());
    carefulDone(QStringLiteral("same"));
    m.copyText(logged("J10"));
    fastDone(QStringLiteral("other"), QString());
    carefulDone(std::nullopt);
    EXPECT_EQ(copiedTexts, (QStringList{"same", "other"}));
    EXPECT_TRUE(settled(m));
}

TEST_F(LaterRoads, CopyTextOfAPictureWithoutText) {
    AppModel& m = start();
    m.copyText(logged("K11"));
    // Cleared first, so that finding it still empty proves no careful reading was asked for.
    carefulDone = nullptr;
    // An empty text is a reading that worked and found nothing: a sound and a count of 0 words. A
    // reading that failed gives no value at all, as in the next test.
    fastDone(QString(), QString());
    EXPECT_TRUE(copiedTexts.isEmpty());
    EXPECT_FALSE(carefulDone); // no careful read
    EXPECT_EQ(sounds.played, QStringList{"Basso"});
    EXPECT_EQ(events("copy-text")[0]["words"].toString(), "0");
    EXPECT_FALSE(inLog("K11")->textCopied.has_value());
    EXPECT_EQ(m.busy(), 0);
}

// A failure is recorded with its reason and ends the work: no copy, no careful reading to wait
// for, and none of the sound that means a picture without text.
TEST_F(LaterRoads, AFailedFastReadIsRecorded) {
    AppModel& m = start();
    m.copyText(logged("L12"));
    fastDone(std::nullopt, QStringLiteral("The picture could not be opened."));
    EXPECT_TRUE(copiedTexts.isEmpty());
    EXPECT_TRUE(sounds.played.isEmpty());
    ASSERT_EQ(events("copy-text-failed").size(), 1);
    EXPECT_EQ(events("copy-text-failed")[0]["error"].toString(), "The picture could not be opened.");
    EXPECT_EQ(m.busy(), 0);
}

// ---- Kept copies

TEST_F(LaterRoads, KeptEntriesAreTheNewestWithTheirFile) {
    AppModel& m = start();
    logged("M1");
    time.advance(1000);
    logged("M2");
    time.advance(1000);
    logged("M3");
    QFile::remove(Paths::recent() + "/M2.png"); // removed by hand
    logged("M4", {}, false);
    // M4 is the last one logged, so it would be listed if a mere entry of that name in the folder
    // were enough; only a real file counts.
    QDir().mkpath(Paths::recent() + "/M4.png"); // a folder of the copy's name
    EXPECT_TRUE(keptIDs(m, 0).isEmpty());
    EXPECT_EQ(keptIDs(m, 5), (QStringList{"M3", "M1"}));
    EXPECT_EQ(keptIDs(m, 1).size(), 1);
}

// The entry stays in the log. It loses the name of its copy and gets the time of the deletion, so
// the log never points at a file that is gone.
TEST_F(LaterRoads, DeletingOneKeptCopyMarksItsEntry) {
    AppModel& m = start();
    const ShotEntry e = logged("N1");
    m.deleteKept(e);
    EXPECT_TRUE(settled(m));
    EXPECT_EQ(removed, QStringList{"N1.png"});
    const ShotEntry after = *inLog("N1");
    EXPECT_FALSE(after.recentName.has_value());
    EXPECT_EQ(after.deletedAt, time.now());
    EXPECT_EQ(events("shot-deleted")[0]["id"].toString(), "N1");
}

// A rewrite of the log on another thread (the start's sweep of a large log) holds its lock: the
// person's edits return at once, leave the menu's kept shots at once, and land after the rewrite, in
// the order they were made, none of them lost to the other.
TEST_F(LaterRoads, EditsMadeWhileTheLogIsHeldReturnAtOnceAndLandAfterIt) {
    AppModel& m = start();
    const ShotEntry first = logged("Q1");
    const ShotEntry second = logged("Q2");
    m.refreshKept();
    ASSERT_TRUE(settled(m));
    ASSERT_EQ(m.keptEntries(5).size(), 2);

    // `held` opens once the rewrite has the log's lock; `returned` opens once the edits below have
    // returned. If an edit waited for the lock on this thread, `returned` would stay shut, and the
    // 20 second limit turns that deadlock into a failed check.
    Latch held, returned;
    bool waitedOut = false;
    std::thread rewrite([&] {
        // The callback runs for each entry, but only the first call may wait; by the second the
        // test has moved on.
        bool once = false;
        log->updateEach([&](const ShotEntry& e) -> std::optional<ShotEntry> {
            if (!once) {
                once = true;
                held.open();
                waitedOut = !returned.wait(std::chrono::seconds(20));
            }
            ShotEntry next = e;
            // A mark of the rewrite's own. Finding it together with the deletions shows that
            // neither side wrote over the other with an older copy of the entry.
            next.textCopied = true; // what the rewrite itself changes
            return next;
        });
    });
    ASSERT_TRUE(held.wait());
    m.resend(first, {DestinationKind::folder});
    time.advance(0);
    deliverNext();
    m.deleteKept(first);
    m.deleteAllKept();
    returned.open();
    // Joined before `waitedOut` is read, because the other thread writes it without a lock.
    rewrite.join();
    EXPECT_FALSE(waitedOut) << "an edit waited for the log on the main thread";
    EXPECT_TRUE(m.keptEntries(5).isEmpty()) << "the menu left the deleted shots at once";

    ASSERT_TRUE(settled(m));
    for (const ShotEntry& e : {*inLog("Q1"), *inLog("Q2")}) {
        EXPECT_EQ(e.textCopied, true) << e.id.toStdString();
        EXPECT_FALSE(e.recentName) << e.id.toStdString();
        EXPECT_EQ(e.deletedAt, time.now()) << e.id.toStdString();
    }
    EXPECT_EQ(inLog("Q1")->deliveries.size(), 1) << "the resend's delivery landed before the deletion";
    // Only the single deletion goes through removeKept; deleting all has a service of its own, so
    // Q2 is not listed here.
    EXPECT_EQ(removed, QStringList{"Q1.png"});
    EXPECT_EQ(events("shot-deleted").size(), 1);
    EXPECT_EQ(events("shots-deleted-all").size(), 1);
    EXPECT_TRUE(m.keptEntries(5).isEmpty());
}

// The quit comes while a sweep holds the model's files thread and the person's deletion waits behind
// it. The application's own exit (the quit's steps, then the end of its threads within their bound,
// after which the process ends whatever still runs) finds the deletion done, the sweep still held:
// an exit then loses nothing the person asked for.
TEST_F(LaterRoads, AnEditTheQuitFindsWaitingIsDoneBeforeTheExit) {
    // Runs in the death test's child process, where the parent sees nothing but the exit code. So
    // each check is folded into `ok`, and 0 means that all of them held.
    const auto quitWithAnEditWaiting = [this](bool all) {
        const HeldSweep held;
        adjust = [held](AppServices& s) { held.install(s); };
        AppModel& m = start();
        const ShotEntry e = logged("X1");
        m.sweepRecent();
        // The sweep must already hold the files thread before the deletion is asked for, or the
        // deletion could run first and nothing would be waiting at the quit.
        bool ok = until([&] { return held.entered->isOpen(); });
        if (all)
            m.deleteAllKept();
        else
            m.deleteKept(e);
        ok = ok && inLog("X1") && inLog("X1")->recentName.has_value(); // waiting behind the sweep
        m.quitting();
        ok = ok && m.busy() == 0; // the quit waited for it
        // Ending the threads has to run out of patience here, since the sweep is still held. That
        // shows the deletion was finished without the sweep being let go.
        ok = ok && !ThreadsAtExit::end(ThreadsAtExit::exitPatienceMs) && !held.release->isOpen();
        const std::optional<ShotEntry> after = inLog("X1");
        ok = ok && after && !after->recentName && after->deletedAt == time.now();
        // Deleting all removes the real file, while the single deletion goes to the double that
        // only notes the name, so each is checked in its own way.
        ok = ok && (all ? !QFile::exists(Paths::recent() + "/X1.png") : removed == QStringList{"X1.png"});
        ok = ok && events(all ? "shots-deleted-all" : "shot-deleted").size() == 1;
        // Lets the sweep finish and its thread end, so nothing is still running when _Exit leaves
        // without destructors or exit handlers.
        held.release->open();
        ThreadsAtExit::end(30000);
        std::_Exit(ok ? 0 : 1);
    };
    // The threadsafe style starts the test program afresh for the child instead of only forking,
    // since a fork copies just the calling thread and could inherit locks held by the others.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(quitWithAnEditWaiting(false), ::testing::ExitedWithCode(0), "") << "Delete Kept Copy";
    EXPECT_EXIT(quitWithAnEditWaiting(true), ::testing::ExitedWithCode(0), "") << "Delete All Kept";
}

// The entries are marked by what they claim, not by what was removed: no file was there, the event
// says 0, and both entries still lose their copy's name or gain a deletion time.
TEST_F(LaterRoads, DeletingAllWithAnEmptyRecentStillMarksTheEntries) {
    AppModel& m = start();
    logged("O1", {}, false);
    ShotEntry gone = logged("O2", {}, false);
    m.deleteAllKept();
    EXPECT_TRUE(settled(m));
    ASSERT_EQ(events("shots-deleted-all").size(), 1);
    EXPECT_EQ(events("shots-deleted-all")[0]["files"].toString(), "0");
    EXPECT_FALSE(inLog("O1")->recentName.has_value());
    EXPECT_TRUE(inLog("O2")->deletedAt.has_value());
}

} // namespace

namespace {

// ---- The demo card

TEST_F(LaterRoads, TheDemoCardWritesACaptureNamedPictureIntoTheInbox) {
    // The model's clock does not move between the two calls, so both make the same file name and
    // the second picture takes the first one's place.
    AppModel& m = start();
    m.demoCard();
    m.demoCard(); // within the same second: the same name, replaced
    const QStringList files = QDir(inbox()).entryList(QDir::Files);
    ASSERT_EQ(files.size(), 1);
    EXPECT_EQ(files[0],
              Capture::fileName(time.now(), QString(), QLocale::system(), QTimeZone::systemTimeZone()));
    const QImage picture(inbox() + "/" + files[0]);
    EXPECT_EQ(picture.size(), QSize(1280, 800));
    EXPECT_EQ(picture.pixelColor(5, 5).red(), qRound(0.3 * 255));
    // This point lies above the text, whose box begins at y 300, so the panel's own green is read:
    // 0.4 of 255 is 102.
    EXPECT_EQ(picture.pixelColor(640, 170).green(), qRound(0.4 * 255));
    EXPECT_TRUE(events("demo-card-failed").isEmpty());
}

// The two lines of text lie inside their box (inset 240 and 300 from the picture's edges), centred,
// none cut at the box's edges.
TEST_F(LaterRoads, TheDemoCardsTextFitsItsBox) {
    AppModel& m = start();
    m.demoCard();
    const QStringList files = QDir(inbox()).entryList(QDir::Files);
    ASSERT_EQ(files.size(), 1);
    const QImage picture(inbox() + "/" + files[0]);
    // 800 by 200 pixels, from x 240 to 1039 and y 300 to 499. The scan below covers a wider area,
    // so ink that ran out of the box is found as well.
    const QRect box(240, 300, 1280 - 480, 800 - 600);
    // Ink: white and its blend with the orange panel (blue 0); the purple field has little red.
    const auto isInk = [&picture](int x, int y) {
        const QColor c = picture.pixelColor(x, y);
        return c.red() > 200 && c.blue() > 100;
    };
    // Starts empty and grows by each ink pixel, since uniting with an empty rectangle gives the
    // other one.
    QRect ink;
    for (int y = 160; y < 640; ++y)
        for (int x = 220; x < 1060; ++x)
            if (isInk(x, y)) ink |= QRect(x, y, 1, 1);
    ASSERT_FALSE(ink.isEmpty());
    // The ink must stay two pixels clear of each edge. Letters cut off by the box would reach
    // right up to it, so merely lying inside would not show a cut.
    EXPECT_TRUE(box.adjusted(2, 2, -2, -2).contains(ink))
        << ink.x() << "," << ink.y() << " " << ink.width() << "x" << ink.height();
    // Centred: as much room on the left as on the right.
    EXPECT_LE(std::abs((ink.left() - box.left()) - (box.right() - ink.right())), 4);
    // Two lines, the second (the longer) wider than the first.
    QRect upper, lower;
    // Splits the ink at half its height, which falls between the two lines, and takes only the
    // brighter pixels so that faint edges do not widen a line.
    for (int y = ink.top(); y <= ink.bottom(); ++y)
        for (int x = ink.left(); x <= ink.right(); ++x)
            if (picture.pixelColor(x, y).blue() > 128)
                (y < ink.center().y() ? upper : lower) |= QRect(x, y, 1, 1);
    EXPECT_GT(lower.width(), upper.width() * 2);
}

// The inbox path runs through a plain file, so the folder cannot be made whatever the user's
// rights. The failure must end up in an event with a reason.
TEST_F(LaterRoads, ADemoCardThatCannotBeWrittenIsRecorded) {
    AppModel& m = start();
    TestFiles::write(scratch() + "/file", "x");
    qputenv("VANTREL_INBOX_DIR", (scratch() + "/file/inbox").toUtf8());
    m.demoCard();
    // Put back before the first ASSERT, which would return early and leave the wrong inbox set for
    // whatever runs next in this process.
    qputenv("VANTREL_INBOX_DIR", inbox().toUtf8());
    ASSERT_EQ(events("demo-card-failed").size(), 1);
    EXPECT_FALSE(events("demo-card-failed")[0]["error"].toString().isEmpty());
}

} // namespace
