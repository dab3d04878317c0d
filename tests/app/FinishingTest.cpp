#include "ModelHarness.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

using K = DestinationKind;

// A failed delivery to give the router as its answer. The sentence and the code are the same for
// each kind, so tests can tell failures apart only by the kind.
Delivery bad(K kind) {
    return Delivery(kind, false, std::nullopt, QStringLiteral("It failed."), QStringLiteral("posix 13"));
}

// The events that explain why a file was or was not kept. reasonRecords() filters by this list, so
// a new reason event has to be added here or the tests will not notice it.
const QStringList reasons = {"shot-kept-after-failure", "shot-kept-for-path", "shot-kept-for-clipboard",
                             "shot-kept-undelivered", "shot-not-kept"};

class Finishing : public ModelHarness {
protected:
    // A shot arrives, the card's choices are changed by `choose`, and the card sends it.
    ShotEntry route(const QString& path, const std::function<void(ShotCard::Result&)>& choose,
                    std::optional<Shot> ready = std::nullopt, bool dismiss = false) {
        AppModel& m = *model;
        // Taken before the shot arrives, since the wait below recognises the new entry only by its
        // difference from this one. That also works for the first shot, when there is no entry
        // yet.
        const std::optional<ShotEntry> before = m.lastEntry();
        m.shotArrived(path, ready);
        // This runs while the card is up, after any copy made on arrival. Callbacks therefore also
        // use it to rewrite the file or to change the clipboard in that gap.
        choose(card->choices());
        if (dismiss)
            card->dismiss();
        else
            card->send();
        // An EXPECT, because an ASSERT cannot be used in a function that returns a value. After a
        // timeout the caller gets whatever entry is last, or an empty one.
        EXPECT_TRUE(until([&] { return m.lastEntry() != before && m.busy() == 0; }));
        return m.lastEntry().value_or(ShotEntry());
    }
    // The reason records, as "event" or "event mode".
    QStringList reasonRecords() {
        QStringList out;
        for (const QJsonObject& e : events()) {
            const QString name = e["event"].toString();
            // The mode is added only when the record has one, so a discarded shot gives
            // "shot-not-kept discard" and a failed one plain "shot-kept-after-failure".
            if (reasons.contains(name))
                out << (e.contains("mode") ? name + " " + e["mode"].toString() : name);
        }
        return out;
    }
};

// One row of the decision table: the card's choices (`on`, `keep`), the stored settings (`mode`,
// `form`), the failures the router is to report (`answers`) and the kind of file (`movie`),
// followed by the expected outcome (`kept`, `records`). Kinds absent from `answers` are expected
// to succeed.
struct KeepCase {
    const char* name;
    QSet<K> on;
    bool keep;
    KeepMode mode;
    ClipboardForm form;
    QMap<K, Delivery> answers;
    bool movie;
    bool kept;
    QStringList records;
};

// Each row expects one reason at most, so the table also fixes which reason wins. With the path on
// the clipboard and a failed folder delivery, two reasons to keep apply, and only
// "shot-kept-after-failure" is recorded. When the user's own Keep choice is followed there is no
// record at all, even after a failure. A failure also outranks the mode `never`.
TEST_F(Finishing, KeepDecisionAndItsOneReason) {
    const std::vector<KeepCase> cases = {
        {"the user keeps", {K::folder}, true, KeepMode::keep, ClipboardForm::image, {}, false, true, {}},
        {"not kept",
         {K::folder},
         false,
         KeepMode::discard,
         ClipboardForm::image,
         {},
         false,
         false,
         {"shot-not-kept discard"}},
        {"keep with mode never",
         {K::folder},
         true,
         KeepMode::never,
         ClipboardForm::image,
         {},
         false,
         false,
         {"shot-not-kept never"}},
        {"a failure",
         {K::folder, K::link},
         false,
         KeepMode::discard,
         ClipboardForm::image,
         {{K::link, bad(K::link)}},
         false,
         true,
         {"shot-kept-after-failure"}},
        {"a failure the user keeps anyway",
         {K::folder},
         true,
         KeepMode::keep,
         ClipboardForm::image,
         {{K::folder, bad(K::folder)}},
         false,
         true,
         {}},
        {"a failure while the clipboard holds the path",
         {K::clipboard, K::folder},
         false,
         KeepMode::never,
         ClipboardForm::path,
         {{K::folder, bad(K::folder)}},
         false,
         true,
         {"shot-kept-after-failure"}},
        {"the clipboard holds the path",
         {K::clipboard},
         false,
         KeepMode::never,
         ClipboardForm::path,
         {},
         false,
         true,
         {"shot-kept-for-path"}},
        {"the clipboard holds the recording",
         {K::clipboard},
         false,
         KeepMode::discard,
         ClipboardForm::image,
         {},
         true,
         true,
         {"shot-kept-for-clipboard"}},
        {"an image on the clipboard",
         {K::clipboard},
         false,
         KeepMode::discard,
         ClipboardForm::image,
         {},
         false,
         false,
         {"shot-not-kept discard"}},
        {"nothing ticked",
         {},
         false,
         KeepMode::discard,
         ClipboardForm::image,
         {},
         false,
         true,
         {"shot-kept-undelivered"}},
        {"nothing ticked, Keep on", {}, true, KeepMode::keep, ClipboardForm::image, {}, false, true, {}},
    };
    for (const KeepCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The fixture was set up once for the whole test, so it is taken down and set up by hand
        // to give each row an empty log, inbox and "Recent". The last row is taken down by the
        // test framework.
        TearDown();
        SetUp();
        AppSettings stored;
        stored.keepMode = c.mode;
        stored.clipboardForm = c.form;
        store->save(stored);
        router.answers = c.answers;
        make();
        const QString path = c.movie ? inbox() + "/Recording 1.mov" : picture();
        std::optional<Shot> ready;
        if (c.movie) {
            // The bytes are no real movie, so the assertion below makes sure that the shot still
            // counts as one; otherwise the recording row would silently test a picture. The shot
            // is then handed over ready-made.
            TestFiles::write(path, "not really a movie");
            ready = Shot::read(path);
            ASSERT_TRUE(ready && ready->isMovie);
        }
        const ShotEntry entry = route(
            path,
            [&](ShotCard::Result& r) {
                r.on = c.on;
                r.keep = c.keep;
            },
            ready);
        EXPECT_EQ(reasonRecords(), c.records);
        EXPECT_EQ(entry.recentName.has_value(), c.kept);
        EXPECT_FALSE(QFile::exists(path)); // moved into Recent, or removed
        // Together with the check above, this separates moving from copying: the source is gone in
        // either case, and exactly one file is in "Recent" if the shot was kept.
        EXPECT_EQ(recentFiles().size(), c.kept ? 1 : 0);
    }
}

// A stored value of -3 days must be raised to 1 when the shot is kept, or its time would already
// be over on arrival.
TEST_F(Finishing, AKeptShotGetsAtLeastOneDay) {
    AppModel& m = make();
    m.changeSettings([](AppSettings& s) { s.keepRecentDays = -3; });
    route(picture(), [](ShotCard::Result& r) { r.keep = true; });
    EXPECT_EQ(keptDays, QList<qint64>{1});
}

// The untouched choices hold the clipboard and Photos. The copy made on arrival counts as the
// clipboard delivery, so the router is asked for Photos alone and the clipboard is written once,
// not twice. The credited delivery comes first in the entry.
TEST_F(Finishing, TheClipboardCopyBeforeTheCardIsCredited) {
    AppModel& m = make();
    const ShotEntry entry = route(picture(), [](ShotCard::Result&) {});
    ASSERT_EQ(entry.deliveries.size(), 2);
    EXPECT_EQ(entry.deliveries[0], Delivery(K::clipboard, true));
    EXPECT_EQ(entry.deliveries[1].kind, K::photos);
    EXPECT_EQ(router.asked, QList<QSet<K>>{QSet<K>{K::photos}});
    EXPECT_TRUE(clip.restores.isEmpty());
    EXPECT_EQ(clip.copies.size(), 1);
    EXPECT_EQ(m.busy(), 0);
}

// The copy before the card counts only once it is known to have reached other programs (a Wayland
// clipboard says so a moment later); a copy that did not is logged failed with the sentence why.
TEST_F(Finishing, TheCopyBeforeTheCardIsCreditedOnlyWhenItReachedOtherPrograms) {
    struct Case {
        std::optional<QString> problem;
        Delivery logged;
    };
    const QString why = "The Wayland clipboard did not take the copy: another program's contents stayed there.";
    for (const Case& c : {Case{std::nullopt, Delivery(K::clipboard, true)},
                          Case{why, Delivery(K::clipboard, false, std::nullopt, why)}}) {
        SCOPED_TRACE(c.problem.value_or("took").toStdString());
        AppModel& m = make();
        // Both cases run on one fixture, so the requests recorded by the first must be cleared
        // before the second compares the whole list.
        router.asked.clear();
        // Holds the clipboard's answer back until answerSettled(), which opens the gap in which
        // nothing may be sent on.
        clip.holdSettling = true;
        clip.settledProblem = c.problem;
        const std::optional<ShotEntry> before = m.lastEntry();
        m.shotArrived(picture(), std::nullopt);
        card->send();
        ASSERT_TRUE(until([&] { return !clip.settling.isEmpty(); }));
        // Lets waiting work run first; without it the two checks below could pass merely because a
        // premature delivery had not had its turn yet.
        pump();
        // Nothing is sent on, nor logged, before the clipboard's answer.
        EXPECT_TRUE(router.asked.isEmpty());
        EXPECT_EQ(m.lastEntry(), before);
        ASSERT_EQ(clip.settling.size(), 1);
        // The question must be about the clipboard as our copy left it, which the count
        // identifies.
        EXPECT_EQ(clip.settling[0].first, clip.count);
        clip.answerSettled();
        ASSERT_TRUE(until([&] { return m.lastEntry() != before && m.busy() == 0; }));
        const ShotEntry entry = m.lastEntry().value_or(ShotEntry());
        ASSERT_EQ(entry.deliveries.size(), 2);
        EXPECT_EQ(entry.deliveries[0], c.logged);
        EXPECT_EQ(router.asked, QList<QSet<K>>{QSet<K>{K::photos}});
        // The clipboard stayed ticked, so nothing is put back, not even when the copy failed.
        EXPECT_TRUE(clip.restores.isEmpty());
    }
}

// Unticking the clipboard undoes the copy made on arrival. The restore is given the count of that
// copy, 1 here, which is what ties it to our contents and not to something copied later.
TEST_F(Finishing, AnUntickedClipboardIsPutBackWithTheCountOfOurCopy) {
    make();
    route(picture(), [](ShotCard::Result& r) { r.on.remove(K::clipboard); });
    EXPECT_EQ(clip.restores, QList<qint64>{1});
    EXPECT_EQ(router.asked, QList<QSet<K>>{QSet<K>{K::photos}});
}

TEST_F(Finishing, ADismissedCardRestoresTheClipboardAndRemovesTheFile) {
    AppSettings stored;
    // Sound is switched on so that the empty list of sounds below shows that a dismissed card is
    // silent, and not merely that sounds were off.
    stored.playSound = true;
    store->save(stored);
    make();
    const QString path = picture();
    const ShotEntry entry = route(
        path, [](ShotCard::Result&) {}, std::nullopt, true);
    EXPECT_TRUE(entry.dismissed);
    EXPECT_TRUE(entry.deliveries.isEmpty());
    EXPECT_EQ(clip.restores, QList<qint64>{1});
    EXPECT_FALSE(QFile::exists(path));
    EXPECT_TRUE(recentFiles().isEmpty());
    EXPECT_TRUE(sounds.played.isEmpty());
    EXPECT_TRUE(reasonRecords().isEmpty());
}

TEST_F(Finishing, NoPreCopyNoRestore) {
    make();
    // Set before the shot arrives, so the copy on arrival fails. Unticking the clipboard then has
    // nothing of ours to undo, and a restore would touch contents that the model never replaced.
    clip.refuse = true;
    route(picture(), [](ShotCard::Result& r) { r.on.clear(); });
    EXPECT_TRUE(clip.restores.isEmpty());
}

// Places shots in a Dropbox folder under the home directory. The folder is made after the base
// set-up and removed before the base tear-down, so both steps see the same home directory.
class FinishingInDropbox : public Finishing {
protected:
    void SetUp() override {
        Finishing::SetUp();
        folder = QDir::homePath() + "/Dropbox/Screenshots";
        QDir().mkpath(folder);
    }
    void TearDown() override {
        QDir(QDir::homePath() + "/Dropbox").removeRecursively();
        Finishing::TearDown();
    }
    QString folder;
};

// Dropbox is not among the ticked destinations, yet the entry credits it with the shot's own path,
// because the file already lies there. Keeping must therefore copy: the original stays in place
// and "Recent" gets a second file, unlike an inbox shot, which is moved.
TEST_F(FinishingInDropbox, AShotInDropboxIsCreditedAndCopiedWhenKept) {
    make();
    const QString path = picture("Screenshot 2.png", folder);
    const ShotEntry entry = route(path, [](ShotCard::Result& r) {
        r.on = {K::photos};
        r.keep = true;
    });
    ASSERT_EQ(entry.deliveries.size(), 2);
    EXPECT_EQ(entry.deliveries[0], Delivery(K::dropbox, true, path));
    EXPECT_EQ(entry.deliveries[1].kind, K::photos);
    EXPECT_EQ(router.asked, QList<QSet<K>>{QSet<K>{K::photos}});
    EXPECT_TRUE(QFile::exists(path));
    EXPECT_EQ(recentFiles(), QStringList{"Screenshot 2.png"});
}

// Dismissing removes an inbox file, but here the file must survive, and its being in Dropbox is
// not logged as a delivery.
TEST_F(FinishingInDropbox, ADismissedDropboxShotStaysAndIsNotCredited) {
    make();
    const QString path = picture("Screenshot 3.png", folder);
    const ShotEntry entry = route(
        path, [](ShotCard::Result&) {}, std::nullopt, true);
    EXPECT_TRUE(entry.deliveries.isEmpty());
    EXPECT_TRUE(QFile::exists(path));
    EXPECT_TRUE(recentFiles().isEmpty());
}

TEST_F(Finishing, MakeDefaultStoresTheTickedDestinationsOnce) {
    AppSettings stored;
    // Starts from the last-shot rule so that the switch to fixed defaults can be seen. Left on
    // that rule, the card would go on following the last shot and not the stored ticks.
    stored.cardDefaults = CardDefaults::lastShot;
    store->save(stored);
    AppModel& m = make();
    route(picture(), [](ShotCard::Result& r) {
        r.on = {K::folder, K::photos};
        r.makeDefault = true;
    });
    EXPECT_EQ(m.settings().defaultsOn(), (QSet<K>{K::folder, K::photos}));
    EXPECT_EQ(m.settings().cardDefaults, CardDefaults::switches);
    EXPECT_EQ(store->load().defaultsOn(), (QSet<K>{K::folder, K::photos}));
    // The new ticks and the new rule go out in one save, so no stored state has one without the
    // other.
    EXPECT_EQ(saves, 1);
    // A QSet has no fixed order, so this text holds only if the kinds are put in a set order
    // before they are joined.
    EXPECT_EQ(events("defaults-from-card")[0]["on"].toString(), "folder,photos");
}

TEST_F(Finishing, MarkedUpShotsAreReadAgainAndCopiedAgain) {
    make();
    const QString path = picture();
    const ShotEntry entry = route(path, [&](ShotCard::Result& r) {
        // Replaces the file while the card is up, after the first copy. The logged width of 80
        // then proves that the file was read again, and the second clipboard copy that the old
        // picture was not left there.
        QImage bigger(80, 60, QImage::Format_RGB32);
        bigger.fill(Qt::blue);
        bigger.save(path, "PNG");
        r.markedUp = true;
        r.textCopied = true;
    });
    EXPECT_EQ(entry.pixelWidth, 80);
    EXPECT_EQ(entry.markedUp, true);
    EXPECT_EQ(entry.textCopied, true);
    EXPECT_EQ(clip.copies.size(), 2);
    EXPECT_EQ(events("shot-marked-up")[0]["bytes"].toString(), QString::number(entry.bytes));
}

// Photos fails, but the card is still showing this shot and can tell the user, so no unseen
// failure is raised. The sound is played for a failed outcome too.
TEST_F(Finishing, TheOutcomeShowsOnTheCardOrIsLeftUnseen) {
    AppSettings stored;
    stored.playSound = true;
    store->save(stored);
    AppModel& m = make();
    router.answers = {{K::photos, bad(K::photos)}};
    route(picture(), [](ShotCard::Result&) {});
    EXPECT_EQ(card->phase(), MinimalCard::Phase::done);
    EXPECT_FALSE(m.unseenFailure());
    EXPECT_EQ(sounds.played, QStringList{"Pop"});
}

TEST_F(Finishing, TwoShotsFinishingOutOfOrderLeaveBusyAtZero) {
    AppModel& m = make();
    // Keeps each delivery pending until complete() is called with its index: 0 is the first shot
    // and 1 the second.
    router.holding = true;
    router.answers = {{K::photos, bad(K::photos)}, {K::link, bad(K::link)}};
    const QString first = picture("first.png");
    const QString second = picture("second.png");
    m.shotArrived(first, std::nullopt);
    card->choices().on = {K::photos, K::link, K::folder};
    m.shotArrived(second, std::nullopt); // sends the first with its choices
    card->send();
    ASSERT_TRUE(until([&] { return router.pending.size() == 2; }));
    EXPECT_EQ(m.busy(), 2);
    EXPECT_TRUE(m.isBusyForRelaunch());
    router.complete(1); // the second shot finishes first
    EXPECT_EQ(m.busy(), 1);
    // The last entry is the one that finished last, not the one that arrived last. It names the
    // second shot here and the first one after the next completion.
    EXPECT_EQ(m.lastEntry()->recentName, "second.png");
    router.complete(0);
    EXPECT_EQ(m.busy(), 0);
    // The first shot's outcome arrived while the card showed the second: unseen.
    EXPECT_EQ(m.unseenFailure(), QStringLiteral("A shot did not reach Photos, Link"));
    // The failure is tied to the entry of the shot that raised it. Its sentence names Photos and
    // Link but not the folder, which succeeded, while the entry holds all three deliveries.
    EXPECT_EQ(m.unseenFailureID(), m.lastEntry()->id);
    EXPECT_EQ(m.lastEntry()->recentName, "first.png");
    EXPECT_EQ(m.lastEntry()->deliveries.size(), 3);
    EXPECT_EQ(events("outcome-not-shown").size(), 1);
}

// ---- The private road

TEST_F(Finishing, APrivateShotGoesToTheHiddenAlbumOnly) {
    AppSettings stored;
    stored.playSound = true;
    store->save(stored);
    make();
    const QString path = picture();
    const ShotEntry entry = route(path, [](ShotCard::Result& r) {
        r.isPrivate = true;
        // Asks for new defaults as well, to show that a private shot's choices are never stored as
        // such.
        r.makeDefault = true;
    });
    EXPECT_EQ(router.privateCalls, 1);
    EXPECT_TRUE(router.asked.isEmpty());
    EXPECT_EQ(entry.isPrivate, true);
    // The arrival copy is not credited: the clipboard is put back although it is still ticked, and
    // the hidden album is the one delivery logged.
    EXPECT_EQ(entry.deliveries, (QList<Delivery>{Delivery(K::photos, true, "Hidden")}));
    EXPECT_FALSE(entry.recentName);
    EXPECT_FALSE(QFile::exists(path));
    EXPECT_EQ(clip.restores, QList<qint64>{1}); // whatever the chips said
    EXPECT_TRUE(events("defaults-from-card").isEmpty());
    const QJsonObject record = events("shot-private").value(0);
    EXPECT_EQ(record["ok"].toString(), "true");
    EXPECT_EQ(record["clipboard-restored"].toString(), "true");
    EXPECT_EQ(sounds.played, QStringList{"Pop"});
}

TEST_F(Finishing, AFailedPrivateShotIsKeptAndStaysPrivate) {
    AppModel& m = make();
    router.holding = true;
    router.privateAnswer =
        Delivery(K::photos, false, std::nullopt, "Photos did not answer in 90 seconds.", "timeout");
    const QString path = picture();
    m.shotArrived(path, std::nullopt);
    card->choices().isPrivate = true;
    card->send();
    ASSERT_TRUE(until([&] { return router.pending.size() == 1; }));
    // With another shot on the card, the private one's failure can no longer be shown there and
    // must be reported as unseen.
    m.shotArrived(picture("next.png"), std::nullopt); // the card moves on
    router.complete(0);
    // No wait is needed, as the entry is expected to be there as soon as complete() returns.
    ASSERT_TRUE(m.lastEntry());
    const ShotEntry entry = *m.lastEntry();
    EXPECT_EQ(entry.isPrivate, true);
    EXPECT_TRUE(entry.recentName);
    EXPECT_EQ(router.privateCalls, 1);
    EXPECT_TRUE(router.asked.isEmpty()); // never to the visible library
    EXPECT_EQ(events("shot-kept-after-failure")[0]["private"].toString(), "true");
    EXPECT_EQ(events("shot-private")[0]["ok"].toString(), "false");
    EXPECT_EQ(m.unseenFailure(), QStringLiteral("A private shot did not reach Photos"));
    EXPECT_EQ(m.busy(), 0);
    // A private last shot gives the default destinations.
    m.changeSettings([](AppSettings& s) { s.cardDefaults = CardDefaults::lastShot; });
    EXPECT_EQ(m.cardDefaults(), m.settings().defaultsOn());
}

// ---- A recording on the clipboard follows its file into "Recent"

class FollowingTheRecording : public Finishing {
protected:
    QString movie() {
        const QString path = inbox() + "/Recording 1.mov";
        TestFiles::write(path, "not really a movie");
        return path;
    }
    QString keptPath() const { return QDir(Paths::recent()).filePath("Recording 1.mov"); }
    // True if some copy carried the path in "Recent". Keeping moves the file out of the inbox, so
    // a clipboard that still named the old path would point at nothing.
    bool followed() const {
        return std::any_of(clip.copies.begin(), clip.copies.end(),
                           [&](const auto& c) { return c.first == keptPath(); });
    }
    // Sends a recording to the clipboard and the bucket, the clipboard copy made by the delivery
    // itself (the copy before the card having been refused).
    void routeCopiedByTheDelivery() {
        const QString path = movie();
        route(
            path,
            [&](ShotCard::Result& r) {
                // Lifted only now, when the copy on arrival has already been refused, so that the
                // later copy under the new path can succeed.
                clip.refuse = false;
                r.on = {K::clipboard, K::link};
            },
            Shot::read(path));
    }
};

TEST_F(FollowingTheRecording, APreCopiedRecordingFollowsWhileTheClipboardIsUnchanged) {
    make();
    const QString path = movie();
    route(
        path, [](ShotCard::Result& r) { r.on = {K::clipboard}; }, Shot::read(path));
    EXPECT_TRUE(followed());
    EXPECT_TRUE(events("movie-clipboard-not-followed").isEmpty());
}

// Another program copies while the card is up. Following the file would then overwrite the user's
// newer contents, so the model leaves the clipboard alone and records why.
TEST_F(FollowingTheRecording, APreCopiedRecordingDoesNotFollowAfterAnotherCopy) {
    make();
    const QString path = movie();
    route(
        path,
        [&](ShotCard::Result& r) {
            r.on = {K::clipboard};
            clip.otherProgramCopies();
        },
        Shot::read(path));
    EXPECT_FALSE(followed());
    EXPECT_EQ(events("movie-clipboard-not-followed")[0]["why"].toString(), "the clipboard changed");
}

TEST_F(FollowingTheRecording, ARecordingCopiedByTheDeliveryFollowsWhileUnchanged) {
    make();
    clip.refuse = true; // no copy before the card
    router.onDeliver = [&](K kind) {
        if (kind == K::clipboard) ++clip.count; // the delivery's own copy
    };
    routeCopiedByTheDelivery();
    // The clipboard is asked for first and by itself, so its count can be noted before the slower
    // destinations begin.
    EXPECT_EQ(router.asked.first(), QSet<K>{K::clipboard});
    EXPECT_TRUE(followed());
}

// The count rises twice: once for our own copy and once more during the link delivery. Only the
// first rise is ours, so a count noted after all deliveries would wrongly take the user's copy for
// it.
TEST_F(FollowingTheRecording, ARecordingCopiedByTheDeliveryDoesNotFollowAfterTheUserCopied) {
    make();
    clip.refuse = true;
    router.onDeliver = [&](K kind) {
        if (kind == K::clipboard) ++clip.count;
        if (kind == K::link) clip.otherProgramCopies(); // during a long upload
    };
    routeCopiedByTheDelivery();
    EXPECT_FALSE(followed());
    EXPECT_EQ(events("movie-clipboard-not-followed").size(), 1);
}

} // namespace

namespace {

class FinishingRules : public Finishing {};

// The path on the clipboard keeps a file alive, but only if a path was really copied. Judging by
// the setting as it stands after the delivery would keep this picture for nothing.
TEST_F(FinishingRules, ThePathRuleFollowsTheFormTheCopyUsed) {
    AppSettings stored;
    stored.keepMode = KeepMode::discard;
    store->save(stored);
    AppModel& m = make();
    // The picture was copied as an image; the user switches the setting to path meanwhile.
    router.onDeliver = [&](K) {
        m.changeSettings([](AppSettings& s) { s.clipboardForm = ClipboardForm::path; });
    };
    const ShotEntry entry = route(picture(), [](ShotCard::Result& r) { r.keep = false; });
    EXPECT_EQ(clip.copies.value(0).second, ClipboardForm::image);
    EXPECT_FALSE(entry.recentName);
    EXPECT_EQ(reasonRecords(), QStringList{"shot-not-kept discard"});
}

// Keep was ticked on the card, but the mode became `never` during the delivery and wins. The
// sound, switched on at the same moment, is played too, so both are read after the delivery and
// not when the card was sent.
TEST_F(FinishingRules, SettingsChangedDuringTheDeliveryAreSeenAfterIt) {
    AppModel& m = make();
    router.onDeliver = [&](K) {
        m.changeSettings([](AppSettings& s) {
            s.playSound = true;
            s.keepMode = KeepMode::never;
        });
    };
    const ShotEntry entry = route(picture(), [](ShotCard::Result& r) { r.keep = true; });
    EXPECT_FALSE(entry.recentName);
    EXPECT_EQ(sounds.played, QStringList{"Pop"});
}

TEST_F(FinishingRules, AskingForPhotosShowsTheLibrarysAccessFileWhenDenied) {
    AppModel& m = make();
    // The library's folder, where its answer is kept.
    ASSERT_TRUE(QDir().mkpath(QFileInfo(PhotosDestination::accessFile()).absolutePath()));
    photosAnswer = PhotosDestination::Access::denied;
    m.askForPhotos();
    // The answer and the opening of the folder are waited for separately, since one may be visible
    // before the other.
    ASSERT_TRUE(until([&] { return m.photosAccess() == PhotosDestination::Access::denied; }));
    ASSERT_TRUE(until([&] { return !workspace.opened.isEmpty(); }));
    // The folder that holds the library's access answer, in the file manager.
    EXPECT_EQ(workspace.opened,
              QList<QUrl>{QUrl::fromLocalFile(QFileInfo(PhotosDestination::accessFile()).absolutePath())});
    EXPECT_TRUE(PhotosDestination::accessFile().endsWith(QStringLiteral("/access.json")));
    EXPECT_TRUE(m.photosFlag());
    // The flag needs both a denied answer and Photos among the defaults; taking Photos out clears
    // it although access is still denied.
    m.changeSettings([](AppSettings& s) { s.destinations[K::photos].onByDefault = false; });
    EXPECT_FALSE(m.photosFlag());
}

} // namespace
