// A process that ends between a shot's deliveries and its Shot Log line (killed, crashed) leaves
// the shot in the inbox. The next start logs it as caught while off, with what was delivered of it,
// so that nobody sends it there again as if it had gone nowhere.
#include "ModelHarness.h"

#include "platform/HotKeyBackend.h"
#include "platform/ThreadsAtExit.h"

#include <QDir>
#include <QFile>
#include <QThread>
#include <QTimer>

#include <condition_variable>
#include <thread>

namespace {

using K = DestinationKind;

// A desktop whose settings service does not answer: writing out the shortcuts' removal at quit waits
// until the test lets it go (or, for an order that would wait on it first, a good while). What the
// quit had done by the time the wait began is noted.
class UnansweringDesktop : public HotKeyBackend {
public:
    std::function<void()> onSettle; // runs as the wait begins, on the settling thread
    bool onMainThread = false;

    Registration registerHotKey(const KeyCombo&, HotKeyID, const Launch& = {}) override {
        return {accepted, m_next++};
    }
    void unregisterHotKey(Ref) override {}
    void settle() override {
        onMainThread = QThread::currentThread() == QCoreApplication::instance()->thread();
        if (onSettle) onSettle();
        std::unique_lock hold(m_lock);
        m_settling = true;
        m_changed.notify_all();
        m_changed.wait_for(hold, std::chrono::seconds(10), [this] { return m_answering; });
        m_settling = false;
        m_changed.notify_all();
    }
    bool settling() {
        std::lock_guard hold(m_lock);
        return m_settling;
    }
    // The service answers again; the settle still waiting ends.
    void answer() {
        std::unique_lock hold(m_lock);
        m_answering = true;
        m_changed.notify_all();
        m_changed.wait(hold, [this] { return !m_settling; });
    }

private:
    Ref m_next = 1;
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_settling = false;
    bool m_answering = false;
};

class DeliveredBeforeTheEnd : public ModelHarness {
protected:
    // A shot sent from the card to `on`; every destination answers, but the process ends before
    // the shot is finished: the model is gone without its Shot Log line.
    void endsMidway(const QString& path, const QSet<K>& on, bool isPrivate = false, bool young = false) {
        AppModel& first = make();
        router.holding = true;
        first.shotArrived(path, std::nullopt);
        card->choices().on = on;
        card->choices().isPrivate = isPrivate;
        card->send();
        ASSERT_TRUE(until([&] { return router.pending.size() == 1; }));
        model.reset(); // the end of the process
        router.pending.clear();
        router.holding = false;
        ASSERT_TRUE(log->entries(1, time.now()).isEmpty());
        ASSERT_TRUE(QFile::exists(path));
        // Found at the next start as a file older than a new shot, unless it is to be still young.
        if (!young) {
            ASSERT_TRUE(TestFiles::setModified(path, QDateTime::currentDateTime().addSecs(-600)));
        }
    }
    // The next start, up to the Shot Log line of the backlog.
    ShotEntry nextStart() {
        AppModel& next = make();
        next.start();
        EXPECT_TRUE(until([&] { return next.backlogShots() > 0; }));
        return next.lastEntry().value_or(ShotEntry());
    }
    QString journal() const { return support() + "/deliveries.jsonl"; }
    // Shot "A" reached the folder and its file was kept as "kept.png"; then the process ended.
    void keptBeforeTheEnd() {
        const QString path = picture("kept.png");
        {
            DeliveryJournal running(journal());
            running.begin("A", path);
            running.note("A", path, Delivery(K::folder, true, "ok"));
        }
        ASSERT_TRUE(QDir().mkpath(Paths::recent()));
        ASSERT_TRUE(QFile::rename(path, Paths::recent() + "/kept.png"));
    }
};

} // namespace

TEST_F(DeliveredBeforeTheEnd, TheNextStartLogsTheShotWithWhatWasDelivered) {
    const QString path = picture();
    endsMidway(path, {K::clipboard, K::photos, K::folder});
    EXPECT_EQ(TestFiles::mode(journal()), 0600);

    const ShotEntry entry = nextStart();
    EXPECT_EQ(entry.caughtWhileOff, true);
    // The copy made before the card, then the destinations as they answered.
    EXPECT_EQ(entry.deliveries, (QList<Delivery>{Delivery(K::clipboard, true), Delivery(K::photos, true, "ok"),
                                                 Delivery(K::folder, true, "ok")}));
    EXPECT_FALSE(entry.isPrivate);
    EXPECT_EQ(entry.recentName, "Screenshot 1.png"); // a shot caught while off is kept
    EXPECT_FALSE(QFile::exists(path));
    EXPECT_EQ(model->backlogShots(), 1);
    EXPECT_EQ(log->entries(1, time.now()).size(), 1);
    // Nothing is left in flight.
    EXPECT_FALSE(QFile::exists(journal()));
}

// A start soon after the end finds the file still young, as a shot that just arrived: it is logged
// the same way, and neither shown on a card nor sent anywhere again.
TEST_F(DeliveredBeforeTheEnd, AShotStillYoungAtTheNextStartIsNotSentAgain) {
    const QString path = picture();
    endsMidway(path, {K::photos, K::link}, false, true);
    const qsizetype asked = router.asked.size();
    const qsizetype shown = events("shot").size();
    const ShotEntry entry = nextStart();
    EXPECT_EQ(entry.caughtWhileOff, true);
    EXPECT_EQ(entry.deliveries, (QList<Delivery>{Delivery(K::photos, true, "ok"), Delivery(K::link, true, "ok")}));
    EXPECT_EQ(router.asked.size(), asked);
    EXPECT_EQ(events("shot").size(), shown); // no card either
    EXPECT_FALSE(QFile::exists(journal()));
}

// A shot whose destinations were still at work when the process ended (a copy may have landed in
// the moment before its answer) is logged as caught while off and never sent again by itself.
TEST_F(DeliveredBeforeTheEnd, AShotOnItsWayIsLoggedAndNotSentAgain) {
    const QString path = picture();
    router.answering = false;
    endsMidway(path, {K::folder}, false, true);
    const qsizetype asked = router.asked.size();
    const ShotEntry entry = nextStart();
    EXPECT_EQ(entry.caughtWhileOff, true);
    EXPECT_TRUE(entry.deliveries.isEmpty());
    EXPECT_EQ(entry.recentName, "Screenshot 1.png");
    EXPECT_EQ(router.asked.size(), asked);
    EXPECT_FALSE(QFile::exists(journal()));
}

// The end can come between keeping the shot's file and writing its line: the next start finds the
// kept file (the same file, moved) and logs it from there, with what was delivered.
TEST_F(DeliveredBeforeTheEnd, AShotKeptButNotLoggedIsLoggedFromItsKeptCopy) {
    ASSERT_NO_FATAL_FAILURE(keptBeforeTheEnd());
    AppModel& next = make();
    next.start();
    ASSERT_TRUE(until([&] { return next.backlogShots() > 0; }));
    const ShotEntry entry = next.lastEntry().value_or(ShotEntry());
    EXPECT_EQ(entry.id, "A");
    EXPECT_EQ(entry.caughtWhileOff, true);
    EXPECT_EQ(entry.recentName, "kept.png");
    EXPECT_EQ(entry.deliveries, QList<Delivery>{Delivery(K::folder, true, "ok")});
    EXPECT_EQ(log->entries(1, time.now()).size(), 1);
    EXPECT_FALSE(QFile::exists(journal()));
}

// The end can also come between the shot's line and the journal's note that it was logged: the next
// start finds the line and logs the kept copy no second time.
TEST_F(DeliveredBeforeTheEnd, AShotLoggedButNotNotedIsNotLoggedAgain) {
    ASSERT_NO_FATAL_FAILURE(keptBeforeTheEnd());
    ShotEntry line(*Shot::read(Paths::recent() + "/kept.png"), time.now(), QStringLiteral("kept.png"),
                   {Delivery(K::folder, true, "ok")}, false);
    line.id = "A";
    log->append(line);

    AppModel& next = make();
    next.start();
    const QList<ShotEntry> entries = log->entries(1, time.now());
    ASSERT_EQ(entries.size(), 1);
    EXPECT_EQ(entries[0].id, "A");
    EXPECT_EQ(next.backlogShots(), 0);
    EXPECT_TRUE(QFile::exists(Paths::recent() + "/kept.png"));
    EXPECT_FALSE(QFile::exists(journal()));
    EXPECT_EQ(events("journal-logged-already").size(), 1);
}

// A private shot that reached the Hidden album stays private and keeps no copy, as when finished.
TEST_F(DeliveredBeforeTheEnd, APrivateShotStaysPrivateAndKeepsNoCopy) {
    const QString path = picture();
    endsMidway(path, {}, true);
    const ShotEntry entry = nextStart();
    EXPECT_EQ(entry.caughtWhileOff, true);
    EXPECT_EQ(entry.isPrivate, true);
    EXPECT_EQ(entry.deliveries, QList<Delivery>{Delivery(K::photos, true, "Hidden")});
    EXPECT_FALSE(entry.recentName);
    EXPECT_FALSE(QFile::exists(path));
    EXPECT_TRUE(QDir(Paths::recent()).entryList(QDir::Files).isEmpty());
}

// Shots that were finished leave nothing in the journal, and a backlog file that was never delivered
// is logged as before: caught while off, delivered nowhere.
TEST_F(DeliveredBeforeTheEnd, FinishedShotsLeaveNothingAndOtherFilesAreDeliveredNowhere) {
    AppModel& first = make();
    first.shotArrived(picture("done.png"), std::nullopt);
    card->send();
    ASSERT_TRUE(until([&] { return first.lastEntry().has_value() && first.busy() == 0; }));
    EXPECT_FALSE(QFile::exists(journal()));
    model.reset();

    const QString never = picture("never.png");
    ASSERT_TRUE(TestFiles::setModified(never, QDateTime::currentDateTime().addSecs(-600)));
    const ShotEntry entry = nextStart();
    EXPECT_EQ(entry.caughtWhileOff, true);
    EXPECT_TRUE(entry.deliveries.isEmpty());
    EXPECT_EQ(entry.recentName, "never.png");
}

// Quitting while the card counts down: the shot goes where the person chose before the quit ends.
// A destination that has not answered when the quit's patience runs out is logged at the next start
// as a failure to send again, and the shot is not one caught while Vantrel was off.
TEST_F(DeliveredBeforeTheEnd, AQuitDeliversTheCardsShotOrOffersItAgain) {
    for (const bool answers : {true, false}) {
        SCOPED_TRACE(answers);
        const QString path = picture(answers ? "Answered.png" : "Unanswered.png");
        const qsizetype before = log->entries(10, time.now()).size();
        AppModel& first = make();
        router.holding = true;
        router.answering = answers;
        first.shotArrived(path, std::nullopt);
        card->choices().on = {K::photos, K::folder};
        // The destinations answer while the quit waits, as their answers come on this thread.
        QTimer destinations;
        QObject::connect(&destinations, &QTimer::timeout, [&] {
            if (answers && !router.pending.empty()) router.complete(0);
        });
        destinations.start(10);
        first.quitting();
        destinations.stop();
        const QList<ShotEntry> logged = log->entries(10, time.now());
        if (answers) {
            ASSERT_EQ(logged.size(), before + 1);
            EXPECT_EQ(logged[0].deliveries,
                      (QList<Delivery>{Delivery(K::photos, true, "ok"), Delivery(K::folder, true, "ok")}));
            EXPECT_FALSE(logged[0].caughtWhileOff);
            EXPECT_FALSE(QFile::exists(journal()));
            EXPECT_TRUE(events("quit-unfinished").isEmpty());
            model.reset();
            continue;
        }
        EXPECT_EQ(logged.size(), before);
        EXPECT_EQ(events("quit-unfinished").size(), 1);
        model.reset(); // the end of the process
        router.pending.clear();
        router.holding = false;
        ASSERT_TRUE(TestFiles::setModified(path, QDateTime::currentDateTime().addSecs(-600)));
        AppModel& next = make();
        next.start();
        ASSERT_TRUE(until([&] { return log->entries(10, time.now()).size() == before + 1; }));
        const ShotEntry entry = log->newest(10, time.now()).value_or(ShotEntry()); // its last line
        EXPECT_FALSE(entry.caughtWhileOff);
        const QString why = "Vantrel quit before this delivery finished.";
        EXPECT_EQ(entry.deliveries, (QList<Delivery>{Delivery(K::photos, false, std::nullopt, why, "quit"),
                                                     Delivery(K::folder, false, std::nullopt, why, "quit")}));
        EXPECT_EQ(entry.failedKinds(), (QList<K>{K::photos, K::folder}));
        EXPECT_EQ(entry.recentName, "Unanswered.png"); // its kept copy is what a retry sends
        EXPECT_EQ(next.backlogShots(), 0);
        EXPECT_FALSE(QFile::exists(journal()));
    }
}

namespace {

// The desktop's settings service does not answer at quit. What must not be lost comes first: by
// the time the shortcuts' removal is written out, the card's shot was sent and is in the journal,
// and the screenshot tools no longer save into the inbox. That write waits on a thread of its own
// for a bounded time; the quit ends while it still waits.
TEST_F(DeliveredBeforeTheEnd, TheShotAndThePreferencesComeBeforeTheDesktopsShortcuts) {
    UnansweringDesktop desktop;
    AppServices s = services();
    s.hotKeyBackend = &desktop;
    model = std::make_unique<AppModel>(s);
    AppModel& first = *model;
    first.applyRouting();
    ASSERT_EQ(first.settings().previousScreenshotLocation, QString());
    ASSERT_TRUE(TestFiles::read(Paths::settings()).contains("previousScreenshotLocation"));
    const QString path = picture();
    router.holding = true;
    router.answering = false;
    first.shotArrived(path, std::nullopt);
    card->choices().on = {K::folder};

    QByteArray journalThen, settingsThen;
    desktop.onSettle = [&] {
        journalThen = TestFiles::read(journal());
        settingsThen = TestFiles::read(Paths::settings());
    };
    first.quitting();
    EXPECT_TRUE(desktop.settling()) << "the quit waited for the desktop to the end";
    // The process's exit waits for that thread within its own bound: it is not left running.
    EXPECT_FALSE(ThreadsAtExit::end(50)) << "the exit does not know of the shortcuts' clean-up";
    desktop.answer();
    EXPECT_TRUE(ThreadsAtExit::end(10000));
    EXPECT_FALSE(desktop.onMainThread);
    EXPECT_EQ(router.asked, (QList<QSet<K>>{{K::folder}}));
    EXPECT_TRUE(journalThen.contains("\"begun\":true")) << journalThen.toStdString();
    EXPECT_TRUE(journalThen.contains("\"unfinished\"")) << journalThen.toStdString();
    EXPECT_FALSE(settingsThen.contains("previousScreenshotLocation")) << settingsThen.toStdString();
    model.reset(); // its shortcuts let go of the desktop before the desktop goes
}

// A quit cut short (its time ran out while the process was held up) leaves the shot on its way noted
// as the quit's, from the thread that ends the process: the next start logs it as unfinished.
TEST_F(DeliveredBeforeTheEnd, AQuitCutShortLeavesTheShotToBeLoggedAsUnfinished) {
    const QString path = picture();
    AppModel& first = make();
    router.holding = true;
    router.answering = false;
    first.shotArrived(path, std::nullopt);
    card->choices().on = {K::photos};
    card->send();
    ASSERT_TRUE(until([&] { return router.pending.size() == 1; }));
    bool noted = false;
    std::thread([journal = first.journal(), &noted] { noted = journal->quitForced(); }).join();
    EXPECT_TRUE(noted);
    model.reset(); // the end of the process
    router.pending.clear();
    router.holding = false;
    ASSERT_TRUE(TestFiles::setModified(path, QDateTime::currentDateTime().addSecs(-600)));
    AppModel& next = make();
    next.start();
    ASSERT_TRUE(until([&] { return !log->entries(1, time.now()).isEmpty(); }));
    const ShotEntry entry = log->newest(1, time.now()).value_or(ShotEntry());
    EXPECT_FALSE(entry.caughtWhileOff);
    EXPECT_EQ(entry.deliveries, (QList<Delivery>{Delivery(K::photos, false, std::nullopt,
                                                          "Vantrel quit before this delivery finished.", "quit")}));
    EXPECT_FALSE(QFile::exists(journal()));
}

} // namespace
