// The updater's cycles against a local HTTPS server with small signed bundles: the order of the
// delegate's callbacks, one cycle at a time, replies that are dropped, cancelling, the automatic
// schedule, and the undo of a swap whose new copy does not start.
#include "updates/Updater.h"
#include "updates/UpdateDriver.h"

#include "platform/PreferencesDomain.h"
#include "platform/ThreadsAtExit.h"
#include "records/IsoDate.h"

#include "FeedServer.h"
#include "TestArchive.h"
#include "TestEnv.h"
#include "TestKey.h"
#include "UpdateTestSupport.h"
#include "VirtualTime.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QTemporaryDir>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <sys/mount.h>

namespace {

using Choice = UpdaterUserDriver::Choice;

// Runs whole update cycles of the Updater against a local HTTPS server and a small installed copy
// in a scratch folder. The updater talks to two recorders: the delegate notes the steps of a
// cycle, the driver notes what a person would see and keeps the callbacks it is given. A test
// starts a cycle, runs the event loop with until() up to the next question, answers through the
// driver, and compares the recorded lists and the files on disk. Scheduled time stands still
// unless a test advances it. The fixture's settings are read in make(), so they must be set before
// it.
class RecordingDelegate : public UpdaterDelegate {
public:
    QStringList calls;
    // The answer to willInstallUpdateOnQuit. When false, the update is left to the quit; a test
    // that sets it true takes over and calls installNow itself.
    bool takeInstallAtQuit = false;
    // Empty until the updater has announced an update for the quit, so a test waits for the "at
    // quit" entry before calling it.
    std::function<void()> installNow;

    // Uses the real choice with build 100 and system 12, the same values make() puts in the
    // configuration. Change them together, or the delegate would choose for another copy than the
    // one running.
    std::optional<UpdateItem> bestValidUpdate(const QList<UpdateItem>& items) override {
        calls << "best";
        return UpdateFeed::best(items, "100", "12");
    }
    void didFindValidUpdate(const UpdateItem& item) override { calls << "found " + item.displayVersion; }
    void didNotFindUpdate() override { calls << "none"; }
    void willInstallUpdate(const UpdateItem& item) override { calls << "installing " + item.displayVersion; }
    // Puts the error's code in the entry, so one text shows both that the cycle ended and how:
    // "finished ok" or, say, "finished 1001".
    void didFinishUpdateCycle(const std::optional<UpdateError>& error) override {
        calls << "finished " + (error ? QString::number(error->code()) : QStringLiteral("ok"));
    }
    bool willInstallUpdateOnQuit(const UpdateItem& item, std::function<void()> now) override {
        calls << "at quit " + item.displayVersion;
        installNow = std::move(now);
        return takeInstallAtQuit;
    }
    void willRelaunchApplication() override { calls << "relaunch"; }
    void didNotRelaunchApplication() override { calls << "not relaunched"; }
    // Counts ended cycles whatever their result. Tests use it to wait for the first or the second
    // end, since the list is not emptied between cycles.
    int finished() const { return int(calls.filter(QRegularExpression("^finished")).size()); }
};

// A driver that writes down each call and keeps what it is handed; the test answers.
class RecordingDriver : public UpdaterUserDriver {
public:
    QStringList calls;
    // Holds a value while a question is open. Tests wait for that, and answer() empties it, so a
    // later wait cannot be met by an old question.
    std::optional<Reply> reply;
    // The cancel action handed over last: showDownloadInitiated replaces the one that came with
    // the check.
    std::optional<Action> cancel;
    std::optional<Action> acknowledge;
    std::optional<State> state;
    // The text of the latest error, from either a failed cycle or release notes that failed to
    // load.
    QString sentence;

    // Declines at once, so a test without a stored setting does not get automatic checks through
    // this question. The entry it leaves is why many tests clear the calls after make().
    void showUpdatePermissionRequest(std::function<void(bool)> answer) override {
        calls << "permission";
        answer(false);
    }
    void showUserInitiatedUpdateCheck(Action c) override {
        calls << "checking";
        cancel = std::move(c);
    }
    // Keeps the reply without calling it, which holds the cycle open until the test answers or
    // drops it.
    void showUpdateFound(const UpdateItem& item, State s, Reply r) override {
        calls << "found " + item.displayVersion;
        state = s;
        reply = std::move(r);
    }
    void showUpdateReleaseNotes(const QByteArray&) override { calls << "notes"; }
    // There is nothing to acknowledge here: failed notes do not end the cycle, and the offer stays
    // open.
    void showUpdateReleaseNotesFailedToDownload(const UpdateError& error) override {
        calls << "notes failed";
        sentence = error.sentence();
    }
    void showUpdateNotFound(const UpdateError&, Action a) override {
        calls << "not found";
        acknowledge = std::move(a);
    }
    void showUpdaterError(const UpdateError& error, Action a) override {
        calls << "error " + QString::number(error.code());
        sentence = error.sentence();
        acknowledge = std::move(a);
    }
    void showDownloadInitiated(Action c) override {
        calls << "downloading";
        cancel = std::move(c);
    }
    // Left out of the calls because the number of chunks depends on the transfer, and tests
    // compare whole lists.
    void showDownloadDidReceiveExpectedContentLength(quint64) override {}
    void showDownloadDidReceiveData(quint64) override {}
    void showDownloadDidStartExtractingUpdate() override { calls << "extracting"; }
    void showExtractionReceivedProgress(double) override {}
    // Stores into the same field as the offer, so an install takes two answers: one to download,
    // one to swap and relaunch.
    void showReadyToInstallAndRelaunch(Reply r) override {
        calls << "ready";
        reply = std::move(r);
    }
    void showInstallingUpdate(bool, Action) override { calls << "installing"; }
    // Acknowledges by itself, so a test that gets this far waits for the quit and needs no ack().
    void showUpdateInstalledAndRelaunched(bool relaunched, Action a) override {
        calls << QStringLiteral("installed ") + (relaunched ? "relaunched" : "not relaunched");
        a();
    }
    void showUpdateInFocus() override { calls << "focus"; }
    void dismissUpdateInstallation() override { calls << "dismissed"; }

    // Takes the reply out and empties the field before calling it. The call may lead straight to a
    // new question, whose reply would be lost if the field were emptied afterwards. A reply must
    // be waiting, since an empty optional may not be read.
    void answer(Choice choice) {
        Reply r = std::move(*reply);
        reply.reset();
        r(choice);
    }
    // Works as answer() does, and for the same reason: what runs inside a() may store the next
    // acknowledgement.
    void ack() {
        Action a = std::move(*acknowledge);
        acknowledge.reset();
        a();
    }
};

// The recorders and the time belong to the fixture, and the updater that uses them is a local of
// the test. It is therefore destroyed first and does not outlive what it was given by reference.
class UpdaterTest : public ServedTest {
protected:
    TestKey key;
    RecordingDelegate delegate;
    RecordingDriver driver;
    VirtualTime time;
    // Counts requests to quit, which make() routes here so that the test process goes on.
    int quits = 0;

    // A folder of its own inside Applications, because the updater keeps its staging folder and
    // the previous copy beside the install folder. Listing Applications then shows what was left
    // behind.
    QString installed() const { return scratch() + "/Applications/Vantrel"; }
    QString feedProgram; // empty: the feed loader beside the test program
    std::function<qint64(const QString&)> freeBytes; // empty: the file system's own count
    std::optional<qint64> feedDeadlineMs, notesDeadlineMs; // none: the updater's own

    void SetUp() override {
        ServedTest::SetUp();
        ASSERT_TRUE(
            TestFiles::write(installed() + "/Info.json",
                             R"({"CFBundleIdentifier":"com.orvane.vantrel","CFBundleVersion":"100"})"));
        // The exact text of this script serves as the mark of the old copy: tests read it back to
        // see whether a swap happened or was undone.
        ASSERT_TRUE(TestFiles::write(installed() + "/vantrel", "#!/bin/sh\nexit 0\n"));
    }

    // The feed offering 1.1 (build 101) at `archiveURL`, `length` bytes long, signed for `bytes`.
    QByteArray feedOf(const QByteArray& bytes, qint64 length) {
        // The announced length and the signed bytes are separate, so a feed can promise 1 GiB
        // while a few bytes are signed. The description is escaped markup inside the feed, which
        // spares the updater a second request for notes.
        return "<rss version=\"2.0\" xmlns:v=\"https://vantrel.orvane.com/xml/update\"><channel>"
               "<item><v:version>101</v:version><v:shortVersionString>1.1</v:shortVersionString>"
               "<description>&lt;h2&gt;New&lt;/h2&gt;</description>"
               "<enclosure url=\"" +
               server->url("/Vantrel-1.1.tar.gz").toUtf8() + "\" length=\"" + QByteArray::number(length) +
               "\" v:edSignature=\"" + key.sign(bytes).toLatin1() + "\"/></item></channel></rss>";
    }

    // Serves a feed offering 1.1 (build 101) whose program is `program`.
    void offer(const QByteArray& program) {
        // The archive is written first and read back, so that the length and signature in the feed
        // belong to the very bytes served. A later call replaces the earlier answers, which
        // restores a quick feed after a slow one.
        const QString archive = scratch() + "/Vantrel-1.1.tar.gz";
        ASSERT_TRUE(TestArchive::write(archive, TestArchive::bundle("101", program)));
        const QByteArray bytes = TestFiles::read(archive);
        server->answer("/Vantrel-1.1.tar.gz", FeedServer::ok(bytes));
        server->answer(
            "/feed.xml",
            FeedServer::ok("<rss version=\"2.0\" xmlns:v=\"https://vantrel.orvane.com/xml/update\"><channel>"
                           "<item><v:version>101</v:version><v:shortVersionString>1.1</v:shortVersionString>"
                           "<description>&lt;h2&gt;New&lt;/h2&gt;</description>"
                           "<enclosure url=\"" +
                           server->url("/Vantrel-1.1.tar.gz").toUtf8() + "\" length=\"" +
                           QByteArray::number(bytes.size()) + "\" v:edSignature=\"" +
                           key.sign(bytes).toLatin1() + "\"/></item></channel></rss>"));
    }

    // Serves a feed that comes at once, without notes of its own, whose notes come a few bytes at a
    // time.
    void offerWithTricklingNotes() {
        server->answer("/notes.html", FeedServer::dribble(QByteArray(900'000, 'n'), 200));
        // The length and the signature match no archive. That is enough here, as the tests that
        // use this feed do not go on to install.
        server->answer(
            "/feed.xml",
            FeedServer::ok("<rss version=\"2.0\" xmlns:v=\"https://vantrel.orvane.com/xml/update\"><channel><item>"
                           "<v:version>101</v:version><v:shortVersionString>1.1</v:shortVersionString>"
                           "<v:releaseNotesLink>" +
                           server->url("/notes.html").toUtf8() +
                           "</v:releaseNotesLink><enclosure url=\"" + server->url("/Vantrel-1.1.tar.gz").toUtf8() +
                           "\" length=\"100\" v:edSignature=\"c2lnbmF0dXJl\"/></item></channel></rss>"));
    }

    std::unique_ptr<Updater> make() { return make(driver); }
    // Copies the fixture's settings into a configuration, then creates and starts an updater.
    // Starting may leave a "permission" entry with the driver when no setting is stored. Tests
    // with a driver other than the recorder pass it in.
    std::unique_ptr<Updater> make(UpdaterUserDriver& shownBy) {
        Updater::Configuration c;
        c.feedURL = server->url("/feed.xml");
        // The public half of the key that signs the archives; with another key the downloads of
        // the install tests would be refused.
        c.publicKey = key.publicKey();
        c.runningBuild = "100";
        c.bundleIdentifier = "com.orvane.vantrel";
        c.installFolder = installed();
        c.program = installed() + "/vantrel";
        c.systemVersion = "12";
        c.canInstall = true;
        c.certificateAuthorities = certificate()->cert();
        c.feedProgram = feedProgram;
        // One object is both clock and scheduler, so the time of day and the timers move together
        // when a test calls advance().
        c.clock = &time;
        c.scheduler = &time;
        c.quit = [this] { ++quits; };
        c.relaunchPatienceMs = 20000;
        c.freeBytes = freeBytes;
        // Sets the deadline when the test gave one, and otherwise leaves the configuration's own
        // default in place.
        if (feedDeadlineMs) c.feedDeadlineMs = *feedDeadlineMs;
        if (notesDeadlineMs) c.notesDeadlineMs = *notesDeadlineMs;
        auto u = std::make_unique<Updater>(c, shownBy, delegate);
        EXPECT_FALSE(u->start());
        return u;
    }
};

TEST_F(UpdaterTest, AQuietCheckReportsOnlyToTheDelegateInOrder) {
    offer("#!/bin/sh\n");
    auto u = make();
    driver.calls.clear(); // the permission request of the first start
    u->checkForUpdateInformation();
    ASSERT_TRUE(until([&] { return delegate.finished() == 1; }));
    // The whole list is compared, so an extra callback or another order fails as well. The empty
    // driver list next to it shows that nothing was put before the person.
    EXPECT_EQ(delegate.calls, (QStringList{"best", "found 1.1", "finished ok"}));
    EXPECT_TRUE(driver.calls.isEmpty());
    EXPECT_FALSE(u->lastUpdateCheckDate()) << "a quiet check is not the automatic check";
}

// The feed is well formed but empty. The choice is still asked, finds nothing, and the cycle
// closes with code 1001 and not with "ok".
TEST_F(UpdaterTest, NothingNewerEndsWithNoUpdate) {
    server->answer("/feed.xml", FeedServer::ok("<rss version=\"2.0\"><channel/></rss>"));
    auto u = make();
    u->checkForUpdateInformation();
    ASSERT_TRUE(until([&] { return delegate.finished() == 1; }));
    EXPECT_EQ(delegate.calls, (QStringList{"best", "none", "finished 1001"}));
}

TEST_F(UpdaterTest, AFeedThatIsNoFeedOrIsMissingHasItsOwnCode) {
    server->answer("/feed.xml", FeedServer::ok("<html>maintenance</html>"));
    auto u = make();
    u->checkForUpdateInformation();
    ASSERT_TRUE(until([&] { return delegate.finished() == 1; }));
    server->answer("/feed.xml", FeedServer::Answer{404, "gone", {}, -1, -1});
    u->checkForUpdateInformation();
    ASSERT_TRUE(until([&] { return delegate.finished() == 2; }));
    // Neither cycle has a "best" entry: a page that is no feed (1000) and a 404 (1002) fail before
    // there is a list to choose from. The same updater runs both, so a failed cycle does not block
    // the next.
    EXPECT_EQ(delegate.calls, (QStringList{"finished 1000", "finished 1002"}));
}

// The feed is loaded by a helper program: one that cannot be started, or that dies before it
// answers, fails the check as a feed that could not be reached, in a sentence naming the server.
TEST_F(UpdaterTest, AFeedLoaderThatGivesNoAnswerFailsAsAnUnreachableFeed) {
    // The server has a good feed ready, so the failure can come from nothing but the loader.
    offer("#!/bin/sh\n");
    const QString dying = scratch() + "/dying-loader";
    {
        QFile script(dying);
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        // The script prints something before it dies by a signal. That partial output must not be
        // taken for a feed, which would give code 1000 instead of 1002.
        script.write("#!/bin/sh\nprintf 'half an answer'\nkill -SEGV $$\n");
    }
    QFile::setPermissions(dying, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QString host = QUrl(server->url("/feed.xml")).host();
    for (const QString& loader : {scratch() + "/no-such-loader", dying}) {
        SCOPED_TRACE(loader.toStdString());
        feedProgram = loader;
        driver.calls.clear();
        auto u = make();
        driver.calls.clear();
        u->checkForUpdates();
        ASSERT_TRUE(until([&] { return driver.acknowledge.has_value(); }));
        EXPECT_EQ(driver.calls, (QStringList{"checking", "error 1002"}));
        EXPECT_TRUE(driver.sentence.startsWith("Could not reach " + host + ":"))
            << driver.sentence.toStdString();
        // Empties the stored acknowledgement, so the wait in the second round cannot be met by the
        // callback of the first.
        driver.ack();
        ASSERT_TRUE(until([&] { return !u->sessionInProgress(); }));
        EXPECT_EQ(delegate.calls.last(), "finished 1002");
    }
}

TEST_F(UpdaterTest, OneCycleAtATime) {
    offer("#!/bin/sh\n");
    auto u = make();
    driver.calls.clear();
    u->checkForUpdates();
    ASSERT_TRUE(until([&] { return driver.reply.has_value(); }));
    u->checkForUpdateInformation(); // waits
    u->checkForUpdates();           // the person's own check is running: brought forward
    // Gives a second cycle, were one started by mistake, the chance to show up in the lists before
    // they are compared.
    QCoreApplication::processEvents();
    EXPECT_EQ(delegate.calls, (QStringList{"best", "found 1.1"}));
    EXPECT_EQ(driver.calls, (QStringList{"checking", "found 1.1", "focus"}));
    EXPECT_EQ(driver.state, (UpdaterUserDriver::State{UpdaterUserDriver::State::Stage::notDownloaded, true}));
    driver.answer(Choice::dismiss);
    ASSERT_TRUE(until([&] { return delegate.finished() == 2; }));
    // The quiet check that waited runs once the offer is dismissed, and adds the same three
    // entries again.
    EXPECT_EQ(delegate.calls,
              (QStringList{"best", "found 1.1", "finished ok", "best", "found 1.1", "finished ok"}));
    EXPECT_TRUE(u->lastUpdateCheckDate()) << "the person's check counts as a check";
}

TEST_F(UpdaterTest, AReplyDroppedUnansweredCountsAsDismiss) {
    offer("#!/bin/sh\n");
    auto u = make();
    u->checkForUpdates();
    ASSERT_TRUE(until([&] { return driver.reply.has_value(); }));
    // Destroys the reply without calling it. The cycle must notice and end as after a dismissal,
    // with "ok", or it would block later checks for good.
    driver.reply.reset(); // the window went away without an answer
    ASSERT_TRUE(until([&] { return delegate.finished() == 1; }));
    EXPECT_EQ(delegate.calls.last(), "finished ok");
    EXPECT_FALSE(u->sessionInProgress());
}

TEST_F(UpdaterTest, CancellingTheCheckEndsTheCycle) {
    server->answer("/feed.xml", FeedServer::cut(QByteArray(100, ' '), 0)); // never the whole answer
    auto u = make();
    u->checkForUpdates();
    // No wait is needed: the driver gets its cancel action during the call to checkForUpdates.
    ASSERT_TRUE(driver.cancel.has_value());
    (*driver.cancel)();
    // Checked without running the event loop, so cancelling must end the cycle before the action
    // returns. No "best" entry means that no feed was read.
    EXPECT_EQ(delegate.calls, QStringList{"finished 4007"});
    EXPECT_FALSE(u->sessionInProgress());
}

TEST_F(UpdaterTest, AnUnsignedUpdateIsNotDownloaded) {
    offer("#!/bin/sh\n");
    // Replaces the feed alone. The archive from offer() is still served, so its missing request
    // below shows a refusal and not a missing file.
    server->answer(
        "/feed.xml",
        FeedServer::ok(
            "<rss version=\"2.0\" xmlns:v=\"https://vantrel.orvane.com/xml/update\"><channel><item>"
            "<v:version>101</v:version><enclosure url=\"" +
            server->url("/Vantrel-1.1.tar.gz").toUtf8() + "\" length=\"10\"/></item></channel></rss>"));
    auto u = make();
    u->checkForUpdates();
    // An unsigned item is still offered; the refusal comes with the choice to install, before a
    // byte is requested.
    ASSERT_TRUE(until([&] { return driver.reply.has_value(); }));
    driver.answer(Choice::install);
    ASSERT_TRUE(until([&] { return driver.acknowledge.has_value(); }));
    EXPECT_EQ(driver.calls.last(), "error 3001");
    EXPECT_FALSE(server->requested.contains("/Vantrel-1.1.tar.gz"));
    driver.ack();
    EXPECT_EQ(delegate.calls.last(), "finished 3001");
}

TEST_F(UpdaterTest, ANewCopyThatDoesNotStartIsUndone) {
    // The new program exits without printing "ready", so it does not count as started, and the
    // swap that has already been made must be undone.
    offer("#!/bin/sh\nexit 3\n");
    auto u = make();
    u->checkForUpdates();
    ASSERT_TRUE(until([&] { return driver.reply.has_value(); }));
    driver.answer(Choice::install);
    ASSERT_TRUE(until([&] { return driver.calls.contains("ready"); }));
    driver.answer(Choice::install);
    ASSERT_TRUE(until([&] { return driver.acknowledge.has_value(); }));
    // Compares from "ready" on, which leaves out the steps of the check and the download.
    EXPECT_EQ(driver.calls.mid(driver.calls.indexOf("ready")),
              (QStringList{"ready", "installing", "error 4005"}));
    EXPECT_TRUE(driver.sentence.contains("did not start")) << driver.sentence.toStdString();
    EXPECT_TRUE(driver.sentence.contains("installed version was kept")) << driver.sentence.toStdString();
    EXPECT_EQ(TestFiles::read(installed() + "/vantrel"), "#!/bin/sh\nexit 0\n") << "the old copy is back";
    driver.ack();
    // Hidden entries are included because the staging folder and the previous copy have names that
    // begin with a dot.
    EXPECT_EQ(
        QDir(scratch() + "/Applications").entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
        QStringList{"Vantrel"})
        << "no staging folder, no previous copy";
    EXPECT_EQ(quits, 0);
    EXPECT_LT(delegate.calls.indexOf("relaunch"), delegate.calls.indexOf("not relaunched"));
    // Needed beside the line above: indexOf gives -1 for a missing entry, so the order test alone
    // would pass if "relaunch" had not been recorded.
    EXPECT_GE(delegate.calls.indexOf("relaunch"), 0);
    EXPECT_EQ(delegate.calls.last(), "finished 4005");
}

TEST_F(UpdaterTest, ANewCopyThatSaysItRunsEndsTheOldOne) {
    // The script says "ready" and then reads its input until that ends, so it stays alive while
    // the old copy is there.
    offer("#!/bin/sh\necho ready\nexec cat >/dev/null\n");
    delegate.takeInstallAtQuit = true;
    // With the setting stored before the start, the permission question is not asked, and the
    // driver's list can be expected empty without clearing it.
    PreferencesDomain::current().setValue("automaticChecks", QJsonValue(true), "com.orvane.vantrel.updater");
    auto u = make();
    u->setAutomaticallyDownloadsUpdates(true);
    u->checkForUpdatesInBackground();
    ASSERT_TRUE(until([&] { return delegate.calls.contains("at quit 1.1"); }));
    EXPECT_TRUE(driver.calls.isEmpty()) << "a background download shows nothing";
    // The background cycle is over although the update is not yet installed; it waits for
    // installNow or for the quit.
    EXPECT_EQ(delegate.calls.last(), "finished ok");
    delegate.installNow();
    ASSERT_TRUE(until([&] { return quits == 1; }));
    EXPECT_EQ(driver.calls, (QStringList{"installing", "installed relaunched"}));
    EXPECT_EQ(TestFiles::read(installed() + "/vantrel"), "#!/bin/sh\necho ready\nexec cat >/dev/null\n");
    // After a successful start the previous copy is kept, whereas an undone swap leaves nothing
    // beside the install folder.
    EXPECT_TRUE(QFileInfo::exists(scratch() + "/Applications/.Vantrel.previous/vantrel"));
}

TEST_F(UpdaterTest, AnUpdateLeftToTheQuitIsSwappedInThenWithoutARelaunch) {
    // Differs from the installed script by the trailing comment alone, which is enough to tell the
    // two copies apart when the file is read back.
    offer("#!/bin/sh\nexit 0 # 1.1\n");
    auto u = make();
    u->setAutomaticallyDownloadsUpdates(true);
    u->checkForUpdatesInBackground();
    ASSERT_TRUE(until([&] { return delegate.finished() == 1; }));
    EXPECT_TRUE(delegate.calls.contains("at quit 1.1"));
    EXPECT_EQ(TestFiles::read(installed() + "/vantrel"), "#!/bin/sh\nexit 0\n") << "nothing before the quit";
    // The swap is complete when this call returns, because at a real quit no event loop would be
    // left to finish it. No relaunch means no request to quit either.
    u->installAtQuit();
    EXPECT_EQ(TestFiles::read(installed() + "/vantrel"), "#!/bin/sh\nexit 0 # 1.1\n");
    EXPECT_EQ(quits, 0);
    EXPECT_TRUE(QFileInfo::exists(scratch() + "/Applications/.Vantrel.previous/vantrel"));
}

TEST_F(UpdaterTest, AutomaticChecksRunADayAfterTheLastOne) {
    offer("#!/bin/sh\n");
    PreferencesDomain::current().setValue("automaticChecks", QJsonValue(true), "com.orvane.vantrel.updater");
    // The last check lies 23 hours back on the virtual clock, so with a day between checks the
    // next is due in one hour, 3,600,000 ms. It must be stored before make(), which starts the
    // schedule.
    PreferencesDomain::current().setValue("lastCheck",
                                          QJsonValue(IsoDate::format(time.now().addSecs(-23 * 3600))),
                                          "com.orvane.vantrel.updater");
    auto u = make();
    EXPECT_TRUE(driver.calls.isEmpty()) << "asked once only, before the switch was ever set";
    // Stops one millisecond short of the due time, where nothing may have been requested; the
    // single millisecond further down makes the check run.
    time.advance(3600'000 - 1);
    QCoreApplication::processEvents();
    EXPECT_TRUE(server->requested.isEmpty());
    time.advance(1);
    ASSERT_TRUE(until([&] { return driver.reply.has_value(); }));
    EXPECT_EQ(driver.calls, QStringList{"found 1.1"}) << "a background offer";
    EXPECT_EQ(driver.state,
              (UpdaterUserDriver::State{UpdaterUserDriver::State::Stage::notDownloaded, false}));
    driver.answer(Choice::dismiss);
    ASSERT_TRUE(until([&] { return delegate.finished() == 1; }));
    // The expected time goes through format and parse, so it carries just the precision that the
    // text form keeps.
    EXPECT_EQ(u->lastUpdateCheckDate(), IsoDate::parse(IsoDate::format(time.now())));
    // The next one a day later; none when the switch goes off.
    u->setAutomaticallyChecksForUpdates(false);
    // Passes a whole interval with the switch off. The count of feed requests stays at 1, so the
    // timer set by the last check no longer leads to one.
    time.advance(Updater::checkIntervalMs);
    QCoreApplication::processEvents();
    EXPECT_EQ(server->requested.count("/feed.xml"), 1);
}

TEST_F(UpdaterTest, APersonsCheckWaitingBehindACycleIsNeverReplaced) {
    offer("#!/bin/sh\n");
    auto u = make();
    driver.calls.clear();
    u->checkForUpdatesInBackground();
    ASSERT_TRUE(until([&] { return driver.reply.has_value(); })) << "a background offer waits for its answer";
    u->checkForUpdates();             // the person asks: waits for the running cycle
    u->checkForUpdatesInBackground(); // a later background request must not take the person's place
    driver.answer(Choice::dismiss);
    ASSERT_TRUE(until([&] { return driver.calls.contains("checking"); }))
        << "the person's check never ran: " << driver.calls.join(", ").toStdString();
    ASSERT_TRUE(until([&] { return driver.reply.has_value(); }));
    // There is no "focus" entry, unlike when a person's own check is already running: a background
    // cycle is not what the person asked for, so a new check follows it.
    EXPECT_EQ(driver.calls, (QStringList{"found 1.1", "checking", "found 1.1"}));
    EXPECT_TRUE(driver.state->userInitiated);
    driver.answer(Choice::dismiss);
    // Two ends and not three: the later background request was absorbed and did not queue up
    // behind the person's check.
    ASSERT_TRUE(until([&] { return delegate.finished() == 2; }));
    QCoreApplication::processEvents();
    EXPECT_FALSE(u->sessionInProgress()) << "nothing else waited";
}

TEST_F(UpdaterTest, AnInstallRequestMadeWhileThePersonsCheckWaitsDoesNotDropIt) {
    // The new copy would start properly, so an install that ran by mistake would show up as a quit
    // at the end.
    offer("#!/bin/sh\necho ready\nexec cat >/dev/null\n");
    delegate.takeInstallAtQuit = true;
    auto u = make();
    u->setAutomaticallyDownloadsUpdates(true);
    u->checkForUpdatesInBackground();
    ASSERT_TRUE(until([&] { return delegate.calls.contains("at quit 1.1"); }));
    // A background cycle offers the downloaded update and waits for its answer; the person asks,
    // then the idle installer asks to install.
    u->setAutomaticallyDownloadsUpdates(false);
    driver.calls.clear();
    u->checkForUpdatesInBackground();
    ASSERT_TRUE(until([&] { return driver.reply.has_value(); }));
    u->checkForUpdates();
    delegate.installNow();
    driver.answer(Choice::dismiss);
    ASSERT_TRUE(until([&] { return driver.calls.contains("checking"); }))
        << "the person's check never ran: " << driver.calls.join(", ").toStdString();
    ASSERT_TRUE(until([&] { return driver.reply.has_value(); }));
    // The stage is "downloaded", so the archive fetched by the first background cycle is offered
    // again.
    EXPECT_EQ(driver.state, (UpdaterUserDriver::State{UpdaterUserDriver::State::Stage::downloaded, true}))
        << "the person is offered the downloaded update";
    driver.answer(Choice::dismiss);
    ASSERT_TRUE(until([&] { return !u->sessionInProgress(); }));
    // The install request came while another cycle was open, and it has not led to a relaunch.
    EXPECT_EQ(quits, 0);
}

// The update is downloaded and the person presses Cancel as unpacking starts: nothing is installed
// and nothing of the download stays.
TEST_F(UpdaterTest, CancelWhileUnpackingStopsTheInstall) {
    offer("#!/bin/sh\necho ready\nexec cat >/dev/null\n");
    // The real driver is used here because its session has the stages and the cancel button the
    // test needs. It is declared before the updater, so the updater is destroyed first.
    UpdateDriver shown;
    auto u = make(shown);
    bool cancelled = false;
    QObject::connect(&shown.session(), &UpdateSession::changed, [&] {
        // The flag lets one change to the extracting stage trigger the press, however often the
        // session reports changes during it.
        if (!cancelled && shown.session().stage().kind == UpdateSession::Stage::Kind::extracting) {
            cancelled = true;
            // The press arrives from the event loop, before the unpacking's result can.
            QMetaObject::invokeMethod(&shown, [&] { shown.session().onCancel(); }, Qt::QueuedConnection);
        }
    });
    u->checkForUpdates();
    ASSERT_TRUE(until([&] { return shown.session().stage().kind == UpdateSession::Stage::Kind::found; }));
    shown.session().onInstall();
    ASSERT_TRUE(until([&] { return cancelled; }));
    ASSERT_TRUE(until([&] { return !u->sessionInProgress(); }));
    ASSERT_TRUE(until([&] {
        return QDir(scratch() + "/Applications")
                   .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot) == QStringList{"Vantrel"};
    })) << "the staging folder stays";
    // Time for a late result to arrive, were anything still running.
    QDeadlineTimer settle(500);
    while (!settle.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    // Cancelling must win over an unpacking that may already be done: the delegate hears of no
    // install, and the cycle ends with the code for a cancel, 4007.
    EXPECT_FALSE(delegate.calls.contains("installing 1.1")) << delegate.calls.join(", ").toStdString();
    EXPECT_FALSE(delegate.calls.contains("relaunch"));
    EXPECT_EQ(delegate.calls.last(), "finished 4007");
    EXPECT_EQ(TestFiles::read(installed() + "/vantrel"), "#!/bin/sh\nexit 0\n");
    EXPECT_EQ(quits, 0);
    EXPECT_FALSE(shown.isShown());
}

// A swap that fails leaves nothing to reopen: the settings page is noted only for a copy in place.
TEST_F(UpdaterTest, NothingIsNotedForTheRelaunchWhenTheSwapFails) {
    offer("#!/bin/sh\necho ready\nexec cat >/dev/null\n");
    auto u = make();
    u->checkForUpdates();
    ASSERT_TRUE(until([&] { return driver.reply.has_value(); }));
    driver.answer(Choice::install);
    ASSERT_TRUE(until([&] { return driver.calls.contains("ready"); }));
    // The staged copy goes away before the swap.
    for (const QString& name : QDir(scratch() + "/Applications")
                                   .entryList({".Vantrel.update-*"}, QDir::Dirs | QDir::Hidden))
        ASSERT_TRUE(QDir(scratch() + "/Applications/" + name).removeRecursively());
    driver.answer(Choice::install);
    ASSERT_TRUE(until([&] { return driver.acknowledge.has_value(); }));
    // The same code as for a copy that does not start, so the sentence is what tells the two
    // failures apart.
    EXPECT_EQ(driver.calls.last(), "error 4005");
    EXPECT_TRUE(driver.sentence.startsWith("The update could not be put in place")) << driver.sentence.toStdString();
    // The delegate is told of the relaunch after the swap has succeeded; announced earlier, it
    // would prepare for a relaunch that does not come.
    EXPECT_FALSE(delegate.calls.contains("relaunch")) << delegate.calls.join(", ").toStdString();
    driver.ack();
    EXPECT_EQ(quits, 0);
}

// A feed or an update that arrives a few bytes a second holds the cycle only until its deadline
// (on the scheduler's time): the cycle fails with a sentence that says so, and the next one runs.
TEST_F(UpdaterTest, ASlowFeedOrDownloadFailsAtItsDeadline) {
    offer("#!/bin/sh\n");
    const QByteArray feed = feedOf(TestFiles::read(scratch() + "/Vantrel-1.1.tar.gz"),
                                   TestFiles::read(scratch() + "/Vantrel-1.1.tar.gz").size());
    server->answer("/feed.xml", FeedServer::dribble(feed, 200));
    auto u = make();
    const qint64 feedDeadline = u->configuration().feedDeadlineMs;
    driver.calls.clear();
    u->checkForUpdates();
    // Time is moved once the request has reached the server, so that a load is really under way
    // when the deadline passes.
    ASSERT_TRUE(until([&] { return server->requested.contains("/feed.xml"); }));
    // One millisecond before the deadline the check must still be open; the next millisecond ends
    // it. Both sides together pin the exact moment.
    time.advance(feedDeadline - 1);
    QCoreApplication::processEvents();
    EXPECT_FALSE(driver.acknowledge.has_value());
    time.advance(1);
    // This limit is in real time: after the deadline has passed on the virtual clock, the failure
    // itself has to arrive soon.
    ASSERT_TRUE(until([&] { return driver.acknowledge.has_value(); }, 20000)) << "the check is still open";
    EXPECT_EQ(driver.calls, (QStringList{"checking", "error 1002"}));
    EXPECT_EQ(driver.sentence, "The update feed from 127.0.0.1 did not arrive within 2 minutes.");
    driver.ack();
    EXPECT_EQ(delegate.calls.last(), "finished 1002");

    // The feed comes at once, the update a few bytes a second.
    offer("#!/bin/sh\n");
    const QByteArray archive = TestFiles::read(scratch() + "/Vantrel-1.1.tar.gz");
    server->answer("/Vantrel-1.1.tar.gz", FeedServer::dribble(archive, 200));
    driver.calls.clear();
    u->checkForUpdates();
    ASSERT_TRUE(until([&] { return driver.reply.has_value(); }));
    driver.answer(Choice::install);
    ASSERT_TRUE(until([&] { return server->requested.contains("/Vantrel-1.1.tar.gz"); }));
    // The allowance grows with the size: a fixed part plus the time the archive takes at the
    // slowest accepted rate. An archive of five times that rate would add 5000 ms. The sum must
    // follow the updater's own, or the check one millisecond early fails.
    const qint64 downloadDeadline = u->configuration().downloadDeadlineMs +
                                    archive.size() / u->configuration().slowestDownloadBytesPerSecond * 1000;
    time.advance(downloadDeadline - 1);
    QCoreApplication::processEvents();
    EXPECT_FALSE(driver.acknowledge.has_value());
    time.advance(1);
    ASSERT_TRUE(until([&] { return driver.acknowledge.has_value(); }, 20000)) << "the download is still open";
    EXPECT_EQ(driver.calls.last(), "error 2001");
    EXPECT_EQ(driver.sentence, "The update from 127.0.0.1 did not arrive within 10 minutes.");
    driver.ack();
    EXPECT_EQ(delegate.calls.last(), "finished 2001");
    ASSERT_TRUE(until([&] {
        return QDir(scratch() + "/Applications")
                   .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot) == QStringList{"Vantrel"};
    })) << "the part downloaded stays";
}

// A feed, or release notes, sent a few bytes at a time never trip the idle limit: each ends at its
// own limit on the running clock, however long the scheduler's deadline is held off (here its time
// never moves), with a sentence that says so.
TEST_F(UpdaterTest, ATricklingFeedOrNotesEndAtTheirLimitOnTheRunningClock) {
    // Limits the load on the real clock. Virtual time is not advanced in this test, so the
    // scheduler's deadline cannot be what ends it.
    feedDeadlineMs = 1500;
    notesDeadlineMs = 1500;
    server->answer("/feed.xml", FeedServer::dribble(QByteArray(900'000, ' '), 200));
    auto u = make();
    driver.calls.clear();
    u->checkForUpdates();
    ASSERT_TRUE(until([&] { return driver.acknowledge.has_value(); }, 60000)) << "the check is still open";
    EXPECT_EQ(driver.calls, (QStringList{"checking", "error 1002"}));
    // The limit of 1500 ms is told as 2 seconds, so the sentence rounds up.
    EXPECT_EQ(driver.sentence, "The update feed from 127.0.0.1 did not arrive within 2 seconds.");
    driver.ack();

    // The feed comes at once, without notes of its own; its notes come a few bytes at a time.
    offerWithTricklingNotes();
    driver.calls.clear();
    u->checkForUpdates();
    ASSERT_TRUE(until([&] { return driver.calls.contains("notes failed"); }, 60000)) << "the notes are still read";
    // The offer appears before its notes are loaded, and their failure adds an entry without an
    // error or an end of the cycle.
    EXPECT_EQ(driver.calls, (QStringList{"checking", "found 1.1", "notes failed"}));
    EXPECT_EQ(driver.sentence, "The release notes from 127.0.0.1 did not arrive within 2 seconds.");
    driver.answer(Choice::dismiss);
}

// The feed's loading and the release notes' loading still under way at the application's exit: each
// is one of the threads the exit cancels and waits for, so none is left running when it returns.
TEST_F(UpdaterTest, ALoadingUnderWayEndsAtTheExit) {
    // The count of running threads is shared by the whole test program. Loads left over from
    // earlier tests are ended first, so that what is counted below belongs to this test.
    ASSERT_TRUE(ThreadsAtExit::end(30000));
    server->answer("/feed.xml", FeedServer::dribble(QByteArray(900'000, ' '), 200));
    auto u = make();
    u->checkForUpdates();
    ASSERT_TRUE(until([&] { return !server->requested.isEmpty(); }));
    EXPECT_GE(ThreadsAtExit::running(), 1) << "the exit does not know of the feed's loading";
    EXPECT_TRUE(ThreadsAtExit::end(30000));
    EXPECT_EQ(ThreadsAtExit::running(), 0);
    // The first updater goes away before the second is made, so the count for the notes does not
    // include it.
    u.reset();

    offerWithTricklingNotes();
    u = make();
    u->checkForUpdates();
    // Waiting for the request for the notes makes sure that the feed's load is past and the notes
    // are what the exit has to stop.
    ASSERT_TRUE(until([&] { return server->requested.contains("/notes.html"); }));
    EXPECT_GE(ThreadsAtExit::running(), 1) << "the exit does not know of the notes' loading";
    EXPECT_TRUE(ThreadsAtExit::end(30000));
    EXPECT_EQ(ThreadsAtExit::running(), 0);
}

// A job that does not stop at once when its cycle is cancelled (here, held in the free-space query)
// never holds up the main thread: the next check runs to its offer while the job still waits.
TEST_F(UpdaterTest, TheNextCycleNeverWaitsForACancelledJob) {
    offer("#!/bin/sh\n");
    // Guards the three flags, which the job and the main thread both use. The callback holds them
    // by reference, so the test releases the job and waits for its folder to go before it returns.
    std::mutex lock;
    std::condition_variable wake;
    bool entered = false, released = false, gaveUp = false;
    freeBytes = [&](const QString&) -> qint64 {
        std::unique_lock held(lock);
        // Holds the first query alone. The wait lets go of the lock meanwhile, so the main thread
        // can see "entered" and go on.
        if (!entered) {
            entered = true;
            // Were the main thread to wait for this job, it would wait here until this gives up.
            gaveUp = !wake.wait_for(held, std::chrono::seconds(15), [&] { return released; });
        }
        // Reports 1 TiB free, so the answer is not a reason for the download to be refused.
        return qint64(1) << 40;
    };
    auto u = make();
    driver.calls.clear();
    u->checkForUpdates();
    ASSERT_TRUE(until([&] { return driver.reply.has_value(); }));
    driver.answer(Choice::install);
    ASSERT_TRUE(until([&] {
        std::lock_guard held(lock);
        return entered;
    }));
    (*driver.cancel)();
    // The cycle has ended as soon as the cancel action returns, although its job is still held in
    // the query.
    EXPECT_EQ(delegate.calls.last(), "finished 4007");
    driver.calls.clear();
    u->checkForUpdates();
    ASSERT_TRUE(until([&] { return driver.reply.has_value(); }, 30000));
    {
        std::lock_guard held(lock);
        // Read before the release. A main thread that had waited for the job would have been stuck
        // for the full 15 seconds, and the job would have set this flag.
        EXPECT_FALSE(gaveUp) << "the main thread waited for the cancelled job";
        released = true;
    }
    wake.notify_all();
    EXPECT_EQ(driver.calls, (QStringList{"checking", "found 1.1"}));
    driver.answer(Choice::dismiss);
    ASSERT_TRUE(until([&] { return !u->sessionInProgress(); }));
    ASSERT_TRUE(until([&] {
        return QDir(scratch() + "/Applications")
                   .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot) == QStringList{"Vantrel"};
    })) << "the cancelled job's folder stays";
}

// A feed announcing 1 GiB on a disk of 48 MiB (a tmpfs of that size holds the install folder):
// nothing is asked of the server, and the cycle fails saying there is not enough free space.
TEST_F(UpdaterTest, AnUpdateLargerThanTheFreeSpaceIsNotDownloaded) {
    const QString applications = scratch() + "/Applications";
    // Clears what SetUp installed. The mount would hide that copy anyway, so it is written again
    // on the new file system below.
    ASSERT_TRUE(QDir(applications).removeRecursively());
    ASSERT_TRUE(QDir().mkpath(applications));
    // Mounting takes rights that a test run may not have; the test is then skipped and not failed.
    if (::mount("tmpfs", QFile::encodeName(applications).constData(), "tmpfs", 0, "size=48m,mode=0700") != 0)
        GTEST_SKIP() << "no tmpfs can be mounted here: " << std::strerror(errno);
    // Unmounts on every way out, a failed ASSERT included. The lazy unmount works even while
    // something in the folder is still open.
    struct Unmount {
        QByteArray at;
        ~Unmount() { ::umount2(at.constData(), MNT_DETACH); }
    } unmount{QFile::encodeName(applications)};
    ASSERT_TRUE(TestFiles::write(installed() + "/Info.json",
                                 R"({"CFBundleIdentifier":"com.orvane.vantrel","CFBundleVersion":"100"})"));
    ASSERT_TRUE(TestFiles::write(installed() + "/vantrel", "#!/bin/sh\nexit 0\n"));

    constexpr qint64 announced = qint64(1) << 30;
    server->answer("/Vantrel-1.1.tar.gz", FeedServer::zeroes(announced));
    // The signature covers a few bytes that are not the archive's. It does not matter, as the lack
    // of space ends the cycle before there is a download to verify.
    server->answer("/feed.xml", FeedServer::ok(feedOf("zeros", announced)));
    auto u = make();
    u->checkForUpdates();
    ASSERT_TRUE(until([&] { return driver.reply.has_value(); }));
    driver.answer(Choice::install);
    ASSERT_TRUE(until([&] { return driver.acknowledge.has_value(); }));
    EXPECT_EQ(driver.calls.last(), "error 2001");
    // The need is the announced 1 GiB plus the 64 MiB kept spare: 1,073,741,824 + 67,108,864 =
    // 1,140,850,688 bytes, or 1140.9 MB. The free amount is left open because it depends on the
    // mounted disk.
    EXPECT_TRUE(driver.sentence.startsWith("There is not enough free space to download the update: it needs "
                                           "1140.9 MB and the disk has "))
        << driver.sentence.toStdString();
    EXPECT_FALSE(server->requested.contains("/Vantrel-1.1.tar.gz"));
    driver.ack();
    EXPECT_EQ(QDir(applications).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{"Vantrel"});
}

TEST_F(UpdaterTest, ASmallSignedArchiveThatUnpacksHugelyIsRefused) {
    // 40 MB of zeros packs into a few tens of kilobytes.
    const QString archive = scratch() + "/Vantrel-1.1.tar.gz";
    QList<TestArchive::Entry> entries = TestArchive::bundle("101", "#!/bin/sh\n");
    entries << TestArchive::file("Vantrel/padding", QByteArray(40 * 1000 * 1000, '\0'));
    ASSERT_TRUE(TestArchive::write(archive, entries));
    const QByteArray bytes = TestFiles::read(archive);
    // Confirms that the archive itself is small, so that the refusal below can be about the
    // unpacked size and not about the download.
    ASSERT_LT(bytes.size(), 1'000'000);
    server->answer("/Vantrel-1.1.tar.gz", FeedServer::ok(bytes));
    // Length and signature are taken from the finished archive, so the update passes those tests
    // and is stopped by what it would unpack to.
    server->answer("/feed.xml",
                   FeedServer::ok("<rss version=\"2.0\" xmlns:v=\"https://vantrel.orvane.com/xml/update\"><channel>"
                                  "<item><v:version>101</v:version><v:shortVersionString>1.1</v:shortVersionString>"
                                  "<enclosure url=\"" +
                                  server->url("/Vantrel-1.1.tar.gz").toUtf8() + "\" length=\"" +
                                  QByteArray::number(bytes.size()) + "\" v:edSignature=\"" +
                                  key.sign(bytes).toLatin1() + "\"/></item></channel></rss>"));
    auto u = make();
    u->checkForUpdates();
    ASSERT_TRUE(until([&] { return driver.reply.has_value(); }));
    driver.answer(Choice::install);
    ASSERT_TRUE(until([&] { return driver.acknowledge.has_value(); }));
    EXPECT_EQ(driver.calls.last(), "error 3000");
    // The padding alone is 40,000,000 bytes, or 40.0 MB, and the small bundle adds a little; the
    // text is matched up to the decimal point.
    EXPECT_TRUE(driver.sentence.startsWith("The update was refused: it would unpack to 40."))
        << driver.sentence.toStdString();
    EXPECT_FALSE(driver.calls.contains("ready"));
    driver.ack();
    EXPECT_EQ(
        QDir(scratch() + "/Applications").entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
        QStringList{"Vantrel"})
        << "nothing was unpacked beside the install folder";
}

} // namespace
