/*
 * Follows a shot from its arrival to the card, and checks what the card starts with. A file that
 * can be read is recorded and presented, and the card sends by itself when its seconds run out;
 * one that cannot be read leaves only a record. The starting destinations and the Keep choice come
 * from the stored settings and, in the "last" modes, from the newest log entry. The tables of
 * cases run each combination on a model of its own.
 */
#include "ModelHarness.h"

#include <QFile>

namespace {

class ShotArrival : public ModelHarness {
protected:
    // Starts a fresh model over these stored settings, with `last` (if any) as the newest log entry.
    AppModel& startFresh(const std::optional<ShotEntry>& last, const AppSettings& stored) {
        // The fixture is renewed by hand because one test runs many cases, and neither log entries
        // nor settings may carry over from one to the next.
        TearDown();
        SetUp();
        if (last) {
            ShotEntry e = *last;
            e.routedAt = time.now();
            log->append(e);
        }
        // Log and settings have to be in place before the model is made and started over them.
        store->save(stored);
        AppModel& m = make();
        m.start();
        return m;
    }
};

TEST_F(ShotArrival, AnUnreadableFileIsRecordedAndDropped) {
    AppModel& m = make();
    // No such file was created, so reading it fails.
    m.shotArrived(inbox() + "/gone.png", std::nullopt);
    ASSERT_EQ(events("shot-unreadable").size(), 1);
    EXPECT_EQ(events("shot-unreadable")[0]["name"].toString(), "gone.png");
    EXPECT_TRUE(events("shot").isEmpty());
    EXPECT_EQ(card->phase(), MinimalCard::Phase::idle);
}

TEST_F(ShotArrival, AReadableShotIsRecordedAndPresented) {
    AppModel& m = make();
    m.changeSettings([](AppSettings& s) { s.cardSeconds = 4; });
    const QString path = picture();
    m.shotArrived(path, std::nullopt);
    const QList<QJsonObject> shot = events("shot");
    ASSERT_EQ(shot.size(), 1);
    EXPECT_EQ(shot[0]["name"].toString(), "Screenshot 1.png");
    // The size is recorded as text; toString() on a JSON number would give an empty string.
    EXPECT_EQ(shot[0]["bytes"].toString(), QString::number(QFileInfo(path).size()));
    EXPECT_EQ(shot[0]["px"].toString(), Shot::read(path)->caption());
    EXPECT_EQ(card->currentShot()->url, path);
    EXPECT_EQ(card->choices().on,
              (QSet<DestinationKind>{DestinationKind::clipboard, DestinationKind::photos}));
    EXPECT_EQ(events("card-shown")[0]["on"].toString(), "clipboard,photos");
    // The card has 4 seconds, so it still waits at 3999 ms and sends at 4000.
    time.advance(3999);
    EXPECT_EQ(card->phase(), MinimalCard::Phase::choosing);
    time.advance(1);
    EXPECT_EQ(card->phase(), MinimalCard::Phase::sending);
}

// The clipboard is filled when the shot arrives, before anything is sent. When that fails, the
// card leaves the clipboard unticked, and ticking it again makes it a delivery to be asked for on
// sending.
TEST_F(ShotArrival, AFailedPreCopyStartsTheCardWithoutTheClipboard) {
    AppModel& m = make();
    clip.refuse = true;
    m.shotArrived(picture(), std::nullopt);
    EXPECT_EQ(clip.saves, 1);
    EXPECT_EQ(card->choices().on, QSet<DestinationKind>{DestinationKind::photos});
    card->choices().on.insert(DestinationKind::clipboard); // the user ticks it again
    card->send();
    ASSERT_TRUE(until([&] { return m.lastEntry().has_value(); }));
    // The refused copy replaced nothing, so there are no earlier contents to put back.
    EXPECT_TRUE(clip.restores.isEmpty());
    // Photos is ticked too, but the first request holds the clipboard alone.
    EXPECT_EQ(router.asked.first(), QSet<DestinationKind>{DestinationKind::clipboard});
}

Delivery ok(DestinationKind kind) {
    return Delivery(kind, true);
}
Delivery bad(DestinationKind kind) {
    return Delivery(kind, false, std::nullopt, QStringLiteral("No."), QStringLiteral("posix 13"));
}

struct DefaultsCase {
    const char* name;
    CardDefaults mode;
    std::optional<ShotEntry> last;
    QSet<DestinationKind> expected;
};

// The last shot's destinations count only where the delivery succeeded: folder and dropbox worked
// and link failed, so the card starts with the first two. With no success, or a dismissed or
// private entry, the switches decide.
TEST_F(ShotArrival, StartingDestinations) {
    ShotEntry folder;
    folder.deliveries = {ok(DestinationKind::folder), bad(DestinationKind::link),
                         ok(DestinationKind::dropbox)};
    ShotEntry failedAll;
    failedAll.deliveries = {bad(DestinationKind::folder)};
    // A copy of the entry that would otherwise give folder and dropbox, so only the flag can
    // explain a different result.
    ShotEntry dismissed = folder;
    dismissed.dismissed = true;
    ShotEntry secret = folder;
    secret.isPrivate = true;
    const QSet<DestinationKind> defaults{DestinationKind::clipboard, DestinationKind::photos};
    const std::vector<DefaultsCase> cases = {
        {"switches", CardDefaults::switches, folder, defaults},
        {"last shot", CardDefaults::lastShot, folder, {DestinationKind::folder, DestinationKind::dropbox}},
        {"last shot, none yet", CardDefaults::lastShot, std::nullopt, defaults},
        {"last shot all failed", CardDefaults::lastShot, failedAll, defaults},
        {"last shot dismissed", CardDefaults::lastShot, dismissed, defaults},
        {"last shot private", CardDefaults::lastShot, secret, defaults},
    };
    for (const DefaultsCase& c : cases) {
        SCOPED_TRACE(c.name);
        AppSettings stored;
        stored.cardDefaults = c.mode;
        AppModel& m = startFresh(c.last, stored);
        EXPECT_EQ(m.cardDefaults(), c.expected);
        m.quitting();
    }
}

struct KeepCase {
    const char* name;
    KeepMode mode;
    std::optional<ShotEntry> last;
    bool expected;
};

// The fixed modes are paired with an entry that says the opposite, to show that it is ignored. In
// the last mode, an entry that gives no usable answer means keep.
TEST_F(ShotArrival, StartingKeep) {
    ShotEntry kept;
    kept.recentName = "a.png";
    // Neither a recentName nor a deletedAt: this shot was not kept.
    ShotEntry removed;
    ShotEntry deleted;
    // A copy that was deleted later had been kept first, so it counts as a choice to keep.
    deleted.deletedAt = QDateTime::currentDateTimeUtc();
    ShotEntry dismissed;
    dismissed.dismissed = true;
    ShotEntry secret;
    secret.isPrivate = true;
    const std::vector<KeepCase> cases = {
        {"keep", KeepMode::keep, removed, true},
        {"discard", KeepMode::discard, kept, false},
        {"never", KeepMode::never, kept, false},
        {"last, no entry", KeepMode::last, std::nullopt, true},
        {"last, kept", KeepMode::last, kept, true},
        {"last, not kept", KeepMode::last, removed, false},
        {"last, copy deleted", KeepMode::last, deleted, true},
        {"last, dismissed", KeepMode::last, dismissed, true},
        {"last, private", KeepMode::last, secret, true},
    };
    for (const KeepCase& c : cases) {
        SCOPED_TRACE(c.name);
        AppSettings stored;
        stored.keepMode = c.mode;
        AppModel& m = startFresh(c.last, stored);
        EXPECT_EQ(m.cardKeep(), c.expected);
        m.quitting();
    }
}

TEST_F(ShotArrival, DropboxScreenshotsFolder) {
    const QString dropbox = QDir::homePath() + "/Dropbox";
    QDir().mkpath(dropbox + "/Screenshots");
    EXPECT_TRUE(AppModel::inDropbox(dropbox + "/Screenshots/a.png"));
    // Paths are cleaned before they are compared: this one stays inside the folder, while the ".."
    // below climbs out of it.
    EXPECT_TRUE(AppModel::inDropbox(dropbox + "/Screenshots/x/../b.png"));
    EXPECT_TRUE(AppModel::inDropbox(dropbox + "/Screenshots"));
    EXPECT_FALSE(AppModel::inDropbox(dropbox + "/Screenshots/../c.png"));
    // Shares the folder's name as a prefix, so a plain text comparison without the separator would
    // accept it.
    EXPECT_FALSE(AppModel::inDropbox(dropbox + "/ScreenshotsOld/d.png"));
    EXPECT_FALSE(AppModel::inDropbox(inbox() + "/e.png"));
    QDir(dropbox).removeRecursively();
    // The same path as in the first check: the answer also depends on the folder being there.
    EXPECT_FALSE(AppModel::inDropbox(dropbox + "/Screenshots/a.png"));
}

} // namespace
