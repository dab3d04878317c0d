// The model's sweeps of the kept copies and the Shot Log: days and counts of any size, the only
// copy of a shot that reached no destination, and entries that say when their copy was swept.
#include "ModelHarness.h"

#include <QDir>
#include <QFile>

#include <limits>
#include <mutex>
#include <thread>

#include <sys/stat.h>

namespace {

using K = DestinationKind;

class KeptCopies : public ModelHarness {
protected:
    // A file in "Recent" last changed `age` seconds before the model's now, and its Shot Log entry
    // with the given deliveries, routed at the same moment.
    ShotEntry keptShot(const QString& name, qint64 seconds, const QList<Delivery>& deliveries) {
        const QString path = picture(name, Paths::recent());
        const QDateTime when = time.now().addSecs(-seconds);
        this->age(name, seconds);
        ShotEntry e;
        e.id = name;
        e.capturedAt = when;
        e.routedAt = when;
        e.pixelWidth = 40;
        e.pixelHeight = 30;
        e.bytes = QFileInfo(path).size();
        e.recentName = name;
        e.deliveries = deliveries;
        log->append(e);
        return e;
    }
    std::optional<ShotEntry> inLog(const QString& id) {
        for (const ShotEntry& e : log->entries(std::numeric_limits<qint64>::max(), time.now()))
            if (e.id == id) return e;
        return std::nullopt;
    }
    // Routes a new shot to `on`, with Keep as given, and waits until it is logged.
    ShotEntry route(const QString& name, const QSet<K>& on, bool keep) {
        AppModel& m = *model;
        const std::optional<QString> before = m.lastEntry() ? std::optional(m.lastEntry()->id) : std::nullopt;
        m.shotArrived(picture(name), std::nullopt);
        card->choices().on = on;
        card->choices().keep = keep;
        card->send();
        EXPECT_TRUE(until([&] {
            return m.lastEntry() && std::optional(m.lastEntry()->id) != before && m.busy() == 0 && !m.sweeping();
        }));
        return m.lastEntry().value_or(ShotEntry());
    }
    // Dates a kept file `age` seconds before the model's now.
    void age(const QString& name, qint64 seconds) {
        EXPECT_TRUE(TestFiles::setModified(Paths::recent() + "/" + name, time.now().addSecs(-seconds)));
    }
    void storeSettings(const std::function<void(AppSettings&)>& change) {
        AppSettings s;
        change(s);
        store->save(s);
    }
};

const QList<Delivery> delivered{Delivery(K::clipboard, true), Delivery(K::photos, true)};
const QList<Delivery> undelivered{Delivery(K::clipboard, true), Delivery(K::photos, false)};

TEST_F(KeptCopies, TheKeptEntriesAreThoseWhoseCopyIsAFileInRecent) {
    keptShot("good.png", 60, delivered);
    // Entries whose copy is missing, a folder, outside "Recent" or of a private shot.
    const auto entryOf = [&](const QString& id, const std::optional<QString>& name, bool isPrivate = false) {
        ShotEntry e;
        e.id = id;
        e.capturedAt = e.routedAt = time.now().addSecs(-30);
        e.recentName = name;
        e.isPrivate = isPrivate;
        e.deliveries = delivered;
        log->append(e);
    };
    QDir().mkpath(Paths::recent() + "/folder.png");
    picture("outside.png", QFileInfo(Paths::recent()).path());
    picture("private.png", Paths::recent());
    entryOf("missing", QStringLiteral("missing.png"));
    entryOf("folder", QStringLiteral("folder.png"));
    entryOf("up", QStringLiteral("../outside.png"));
    entryOf("none", std::nullopt);
    entryOf("private", QStringLiteral("private.png"), true);
    AppModel& m = make();
    m.start();
    ASSERT_TRUE(until([&] { return !m.sweeping() && !m.lookingForKept(); }));
    const QList<ShotEntry> kept = m.keptEntries(5);
    ASSERT_EQ(kept.size(), 1);
    EXPECT_EQ(kept[0].id, "good.png");
    m.quitting();
}

TEST_F(KeptCopies, DaysAndCountsBeyond32BitsKeepEverything) {
    // As 32-bit numbers these are negative, -1 and 1: every copy and every entry would go.
    storeSettings([](AppSettings& s) {
        s.keepRecentDays = 2147483648;
        s.keepRecentCount = 4294967297;
        s.keepLogDays = 4294967295;
    });
    for (int i = 0; i < 3; ++i)
        keptShot(QString("old%1.png").arg(i), (400 + i) * 86400, delivered);
    AppModel& m = make();
    m.start();
    ASSERT_TRUE(until([&] { return !m.sweeping(); }));
    EXPECT_EQ(recentFiles().size(), 3);
    EXPECT_EQ(log->entries(std::numeric_limits<qint64>::max(), time.now()).size(), 3);
    EXPECT_EQ(m.lastEntry()->id, "old2.png");
    EXPECT_EQ(m.keptEntries(5).size(), 3);
    EXPECT_TRUE(events("recent-swept").isEmpty());

    // A shot kept now is kept, not removed as for a negative count of days.
    const ShotEntry kept = route("new.png", {K::clipboard, K::photos}, true);
    EXPECT_EQ(keptDays, QList<qint64>{2147483648});
    EXPECT_EQ(recentFiles().size(), 4);
    EXPECT_EQ(kept.recentName, QStringLiteral("new.png"));
    m.quitting();
}

TEST_F(KeptCopies, TheOnlyCopyOfAnUndeliveredShotIsNotSweptByCount) {
    storeSettings([](AppSettings& s) { s.keepRecentCount = 1; });
    keptShot("undelivered.png", 3 * 3600, undelivered);
    keptShot("delivered.png", 2 * 3600, delivered);
    keptShot("backlog.png", 2 * 3600 + 1, {}); // found at start, sent nowhere
    AppModel& m = make();
    m.start();
    ASSERT_TRUE(until([&] { return !m.sweeping(); }));
    EXPECT_EQ(recentFiles(), (QStringList{"backlog.png", "delivered.png", "undelivered.png"}))
        << "the newest is kept by the count, the only copies whatever their place";

    // The next kept shot pushes the delivered copy out, never the undelivered ones.
    route("next.png", {K::clipboard, K::photos}, true);
    EXPECT_EQ(recentFiles(), (QStringList{"backlog.png", "next.png", "undelivered.png"}));

    // The entry of the swept copy says so; the others keep their names.
    const ShotEntry swept = *inLog("delivered.png");
    EXPECT_FALSE(swept.recentName);
    EXPECT_EQ(swept.deletedAt, time.now());
    EXPECT_EQ(inLog("undelivered.png")->recentName, QStringLiteral("undelivered.png"));
    EXPECT_FALSE(inLog("undelivered.png")->deletedAt);
    const auto record = events("recent-swept");
    ASSERT_EQ(record.size(), 1);
    EXPECT_EQ(record[0]["files"].toString(), "1");
    EXPECT_EQ(record[0]["entries"].toString(), "1");
    m.quitting();
}

TEST_F(KeptCopies, AtStartTheOnlyCopyLivesItsDaysWhateverTheSetting) {
    // Files from before the keep mode: -3 days read as "keep" with -3 days.
    ASSERT_TRUE(TestFiles::write(Paths::settings(), R"({"keepRecentDays": -3})"));
    keptShot("fresh failure.png", 2 * 3600, undelivered);
    keptShot("old failure.png", 30 * 3600, undelivered);
    keptShot("fresh.png", 3600, delivered);
    AppModel& m = make();
    ASSERT_EQ(m.settings().keepRecentDays, -3);
    m.start();
    ASSERT_TRUE(until([&] { return !m.sweeping(); }));
    EXPECT_EQ(recentFiles(), QStringList{"fresh failure.png"});
    for (const char* gone : {"old failure.png", "fresh.png"}) {
        const ShotEntry e = *inLog(gone);
        EXPECT_FALSE(e.recentName) << gone;
        EXPECT_EQ(e.deletedAt, time.now()) << gone;
    }
    // The Shot Log never names a copy that is gone.
    for (const ShotEntry& e : log->entries(30, time.now())) {
        if (!e.recentName) continue;
        EXPECT_TRUE(QFile::exists(Paths::recent() + "/" + *e.recentName)) << e.id.toStdString();
    }
    m.quitting();
}

TEST_F(KeptCopies, AnUndeliveredShotKeptNowSurvivesTheSweepsAfterIt) {
    storeSettings([](AppSettings& s) {
        s.keepRecentCount = 1;
        s.keepMode = KeepMode::discard;
    });
    keptShot("kept earlier.png", 60, delivered);
    AppModel& m = make();
    m.start();
    ASSERT_TRUE(until([&] { return !m.sweeping(); }));
    // Every destination fails: the file is kept, and the count pushes out the older copy.
    router.answers[K::photos] = Delivery(K::photos, false, std::nullopt, "It failed.", "posix 13");
    const ShotEntry failed = route("failed.png", {K::photos}, false);
    ASSERT_EQ(failed.recentName, QStringLiteral("failed.png"));
    EXPECT_EQ(recentFiles(), QStringList{"failed.png"});

    // A delivered shot kept after it is the newest now; the failed one stays beyond the count.
    age("failed.png", 30);
    router.answers.clear();
    route("fine.png", {K::photos}, true);
    EXPECT_EQ(recentFiles(), (QStringList{"failed.png", "fine.png"}));
    EXPECT_EQ(inLog(failed.id)->recentName, QStringLiteral("failed.png"));
    m.quitting();
}

// A name that takes all 255 bytes, kept beside an earlier copy of that name: kept under a shortened
// name, so its file leaves the inbox and no later start logs it a second time.
TEST_F(KeptCopies, ALongestNameIsKeptAndLoggedOnce) {
    storeSettings([](AppSettings& s) { s.keepMode = KeepMode::keep; });
    const QString name = QString(251, u'n') + ".png";
    picture(name, Paths::recent()); // an earlier shot of the same name
    AppModel& m = make();
    m.start();
    ASSERT_TRUE(until([&] { return !m.sweeping(); }));
    const ShotEntry entry = route(name, {K::photos}, true);
    EXPECT_EQ(entry.recentName, QString(249, u'n') + "-1.png");
    EXPECT_FALSE(QFile::exists(inbox() + "/" + name));
    m.quitting();
    model.reset();
    // Were it left in the inbox, the next start would find it as an older file.
    if (QFile::exists(inbox() + "/" + name)) {
        ASSERT_TRUE(TestFiles::setModified(inbox() + "/" + name, QDateTime::currentDateTime().addSecs(-600)));
    }

    AppModel& next = make();
    next.start();
    ASSERT_TRUE(until([&] { return !next.sweeping(); }));
    EXPECT_EQ(next.backlogShots(), 0);
    EXPECT_EQ(log->entries(1, time.now()).size(), 1);
}

// A burst of shots costs one sweep of the kept copies, made off the main thread; the photo
// library's permission is read again off the main thread too (its check can wait on a delivery
// into the library).
TEST_F(KeptCopies, ABurstOfShotsIsSweptOnceAndOffTheMainThread) {
    struct Calls {
        std::mutex lock;
        QList<std::thread::id> sweeps, checks;
    };
    auto calls = std::make_shared<Calls>();
    storeSettings([](AppSettings& s) { s.keepMode = KeepMode::keep; }); // every shot is kept
    AppServices s = services();
    s.kept.sweep = [calls](qint64 days, qint64 count, const QDateTime& now, const RecentStore::OnlyCopy& only) {
        {
            std::lock_guard hold(calls->lock);
            calls->sweeps << std::this_thread::get_id();
        }
        return RecentStore::sweep(days, count, now, only);
    };
    s.photos.access = [calls](bool) {
        std::lock_guard hold(calls->lock);
        calls->checks << std::this_thread::get_id();
        return PhotosDestination::Access::granted;
    };
    model = std::make_unique<AppModel>(s);
    AppModel& m = *model;
    m.start();
    ASSERT_TRUE(until([&] { return !m.sweeping(); }));
    {
        std::lock_guard hold(calls->lock);
        calls->sweeps.clear();
        calls->checks.clear();
    }

    // The burst is handed over here, all in one turn of the event loop, as the watcher hands over
    // shots that settled together. Its pictures lie out of the watcher's sight: writing forty of
    // them takes long enough on a busy machine for the first to settle, and the watcher would hand
    // those over a second time, each with a card and a line of its own.
    constexpr int shots = 40;
    const QString held = Paths::inbox() + "/held";
    for (int i = 0; i < shots; ++i) // each sends the one before
        m.shotArrived(picture(QStringLiteral("burst %1.png").arg(i), held), std::nullopt);
    card->send();
    const auto done = [&] {
        return log->entries(1, time.now()).size() == shots && m.busy() == 0 && !m.sweeping();
    };
    ASSERT_TRUE(until([&] {
        if (done()) return true;
        // A line that found the log busy (a rewrite on another thread) is tried again 100 ms later
        // on the model's clock, which moves only when the test moves it.
        if (m.busy() == 0 && !m.sweeping()) time.advance(100);
        return false;
    })) << "entries " << log->entries(1, time.now()).size() << ", busy " << m.busy() << ", sweeping "
        << m.sweeping() << ", timers " << time.pending();
    EXPECT_EQ(recentFiles().size(), shots);
    std::lock_guard hold(calls->lock);
    EXPECT_EQ(calls->sweeps.size(), 1) << "one sweep for the burst, not one per shot";
    for (const std::thread::id id : calls->sweeps)
        EXPECT_NE(id, std::this_thread::get_id());
    EXPECT_LT(calls->checks.size(), shots);
    for (const std::thread::id id : calls->checks)
        EXPECT_NE(id, std::this_thread::get_id());
}

} // namespace

// What an earlier build left readable by others (the support folder, the settings, a kept copy) is
// the user's alone once the model has started.
TEST_F(KeptCopies, TheStartMakesWhatAnEarlierBuildLeftOpenPrivate) {
    const mode_t before = ::umask(022);
    ASSERT_TRUE(QDir().mkpath(Paths::recent()));
    ASSERT_TRUE(TestFiles::write(Paths::shotLog(), ""));
    ASSERT_TRUE(TestFiles::write(Paths::recent() + "/Shot.png", "picture"));
    ::umask(before);
    ASSERT_EQ(TestFiles::mode(Paths::recent() + "/Shot.png"), 0644);
    make().start();
    EXPECT_TRUE(until([] {
        return TestFiles::mode(Paths::support()) == 0700 && TestFiles::mode(Paths::recent()) == 0700 &&
               TestFiles::mode(Paths::shotLog()) == 0600 && TestFiles::mode(Paths::recent() + "/Shot.png") == 0600;
    }));
}
