// Paste the other form on virtual time: the newest shot goes on the clipboard in the form the
// settings do not choose, the paste key goes out 0.2 s later and the clipboard is put back 0.8 s
// after that, unless somebody changed it meanwhile.
#include "FakeHotKeyBackend.h"
#include "FakeKeyPoster.h"
#include "FakeLoginService.h"
#include "MemoryPasteboard.h"
#include "TestEnv.h"
#include "VirtualTime.h"

#include "model/ShotCard.h"
#include "delivery/Clipboard.h"
#include "platform/Sounds.h"
#include "records/Paths.h"
#include "records/ShotLog.h"
#include "model/AppModel.h"

#include <QDir>
#include <QImage>

namespace {

// Keeps the tests quiet. Beeps do not come through here: start() counts them in `beeps`.
class Silence : public Sounds {
public:
    void play(const QString&) override {}
};

// A card that holds a shot while the user chooses, or none.
class HeldCard : public ShotCard {
public:
    std::optional<Shot> shot;
    // Drops the completion without calling it, so a shot presented to this card never finishes.
    // The tests set `shot` directly instead.
    void present(const Shot&, const QSet<DestinationKind>&, qint64, HUDCorner, Completion) override {}
    bool showOutcome(const QList<Delivery>&, const QString&) override { return false; }
    std::optional<Shot> currentShot() const override { return shot; }
    void send() override {}
    void hide() override {}
};

// An item is a list of type and bytes pairs. The tests compare the whole clipboard with these, so
// an extra type or item would count as a difference.
const Pasteboard::Item before = {{"text/plain", "before"}};
const Pasteboard::Item userCopy = {{"text/plain", "the user's copy"}};

class PasteOtherFormTest : public TempFolders {
protected:
    void SetUp() override {
        TempFolders::SetUp();
        // logShot() copies into "Recent", and QFile::copy does not create a missing folder.
        Paths::ensure();
        log = std::make_unique<ShotLog>(Paths::shotLog());
        board.otherProgramCopies({before});
    }
    void TearDown() override {
        // The model holds plain pointers to the log and the doubles and works in the test's
        // folders, so it goes before either.
        model.reset();
        TempFolders::TearDown();
    }

    // A picture of the given width in `folder`.
    static QString picture(const QString& folder, const QString& name, int width) {
        const QString path = QDir(folder).filePath(name);
        QImage image(width, 3, QImage::Format_RGB32);
        image.fill(Qt::darkCyan);
        EXPECT_TRUE(image.save(path, "PNG"));
        return path;
    }
    // Logs a shot routed `minutesAgo` minutes ago with a kept copy named `recentName`, written
    // to "Recent" when `keptCopy`.
    void logShot(const QString& recentName, int minutesAgo, bool keptCopy = true, bool dismissed = false,
                 std::optional<bool> isPrivate = std::nullopt) {
        // The picture itself is made in the scratch folder. Without `keptCopy` the log entry still
        // names `recentName`, but "Recent" has no such file, as after a sweep.
        const QString file = picture(scratch(), recentName, 5);
        // QFile::copy does not overwrite: a second shot of the same name leaves the earlier copy
        // in place.
        if (keptCopy) QFile::copy(file, QDir(Paths::recent()).filePath(recentName));
        std::optional<Shot> shot = Shot::read(file);
        ASSERT_TRUE(shot);
        // Dated by the virtual clock the model also uses: 30 minutes ago is 1800 seconds before
        // time.now().
        log->append(ShotEntry(*shot, time.now().addSecs(-60 * minutesAgo), recentName, {}, dismissed,
                              std::nullopt, isPrivate));
    }

    void start(ClipboardForm form, bool enabled = true) {
        // Begins with the system's services and replaces those that would reach the user's
        // settings, library or keys. The clipboard functions stay as they are; what they write is
        // read back from `board`.
        AppServices s = AppServices::system();
        s.loadSettings = [form, enabled] {
            AppSettings settings;
            settings.clipboardForm = form;
            settings.pasteOtherEnabled = enabled;
            return settings;
        };
        s.saveSettings = [](const AppSettings&) {};
        s.readSettingsEdit = {};
        s.settingsPath.clear();
        s.shotLog = log.get();
        // Sweeps nothing, so a kept copy is missing only where logShot() left it out.
        s.kept.sweep = [](qint64, qint64, const QDateTime&, const RecentStore::OnlyCopy&) {
            return QStringList();
        };
        s.photos.access = [](bool) { return PhotosDestination::Access::notAsked; };
        s.loginService = &login;
        s.sounds = &silence;
        // Clock and scheduler are the same object, so the delayed paste and the putting back
        // happen only inside time.advance().
        s.clock = &time;
        s.scheduler = &time;
        s.card = &card;
        s.observeWake = {};
        s.hotKeyBackend = &backend;
        s.keyPoster = &poster;
        s.beep = [this] { ++beeps; };
        // When a test starts a second model, the new one is built before the old one is destroyed,
        // and is started after that.
        model = std::make_unique<AppModel>(s);
        model->start();
    }

    QList<Pasteboard::Item> clipboard() { return board.items(); }
    // Gives an empty string unless the clipboard is exactly one item with plain text as its only
    // type, so a picture never passes for a path.
    static QString text(const QList<Pasteboard::Item>& items) {
        return items.size() == 1 && items[0].size() == 1 && items[0][0].first == "text/plain"
                   ? QString::fromUtf8(items[0][0].second)
                   : QString();
    }
    // Looks only at the first type of the single item; further types may follow the PNG.
    static bool isPicture(const QList<Pasteboard::Item>& items) {
        return items.size() == 1 && !items[0].isEmpty() && items[0][0].first == "image/png";
    }

    // Members are destroyed in reverse order, so `model`, declared last, goes before the doubles
    // it points to.
    MemoryPasteboard board;
    VirtualTime time;
    FakeLoginService login;
    Silence silence;
    HeldCard card;
    FakeHotKeyBackend backend;
    FakeKeyPoster poster;
    int beeps = 0;
    std::unique_ptr<ShotLog> log;
    std::unique_ptr<AppModel> model;
};

TEST_F(PasteOtherFormTest, PastesTheOtherFormAndPutsTheClipboardBackASecondLater) {
    for (ClipboardForm chosen : {ClipboardForm::image, ClipboardForm::path}) {
        SCOPED_TRACE(rawValue(chosen).toStdString());
        board.otherProgramCopies({before});
        // The poster is shared by both rounds and keeps counting: this is 0 in the first round and
        // 1 in the second.
        const int pastesBefore = poster.pastes;
        logShot("Kept.png", 1);
        start(chosen);
        const QString kept = QDir(Paths::recent()).filePath("Kept.png");

        model->pasteOtherForm();
        // Settings that choose the image make the other form the kept file's path as text;
        // settings that choose the path make it the picture.
        if (chosen == ClipboardForm::image)
            EXPECT_EQ(text(clipboard()), kept);
        else
            EXPECT_TRUE(isPicture(clipboard()));

        // Both sides of the 200 ms delay: no paste at 199, one at 200.
        time.advance(199);
        EXPECT_EQ(poster.pastes, pastesBefore);
        time.advance(1);
        EXPECT_EQ(poster.pastes, pastesBefore + 1);
        const QList<QJsonObject> pasted = events("paste-other");
        ASSERT_FALSE(pasted.isEmpty());
        // Events of the first round are still in the record during the second, hence last().
        EXPECT_EQ(pasted.last()["form"].toString(), chosen == ClipboardForm::image ? "path" : "image");
        EXPECT_EQ(pasted.last()["pasted"].toString(), "true");
        EXPECT_FALSE(pasted.last().contains("why"));

        // Counted from the paste: 200 + 799 = 999 ms after the press the other form is still
        // there, and at 1000 the earlier contents are back.
        time.advance(799);
        EXPECT_NE(clipboard(), QList<Pasteboard::Item>{before});
        time.advance(1);
        EXPECT_EQ(clipboard(), QList<Pasteboard::Item>{before});
        EXPECT_EQ(beeps, 0);
    }
}

TEST_F(PasteOtherFormTest, TheShotOnTheCardIsNewerThanTheShotLog) {
    // Logged at the present virtual moment, so its age alone would not rule it out; the card's
    // shot still comes first.
    logShot("Logged.png", 0);
    card.shot = Shot::read(picture(Paths::inbox(), "On the card.png", 7));
    ASSERT_TRUE(card.shot);
    start(ClipboardForm::image);
    model->pasteOtherForm();
    EXPECT_EQ(text(clipboard()), Clipboard::pasteablePath(card.shot->url));
}

TEST_F(PasteOtherFormTest, ACopyByTheUserMeanwhileIsNotOverwritten) {
    logShot("Kept.png", 1);
    start(ClipboardForm::image);
    model->pasteOtherForm();
    // At 500 ms the paste (200) is done and the putting back (1000) is still to come, so the
    // user's copy falls between them.
    time.advance(500);
    board.otherProgramCopies({userCopy});
    time.advance(2000);
    EXPECT_EQ(clipboard(), QList<Pasteboard::Item>{userCopy});
    EXPECT_EQ(poster.pastes, 1);
}

TEST_F(PasteOtherFormTest, ASecondPressWithinTheSecondLeavesTheOtherForm) {
    logShot("Kept.png", 1);
    start(ClipboardForm::image);
    model->pasteOtherForm();
    // The second press comes after the first paste at 200 ms and before the putting back due at
    // 1000. Its own paste goes out at 500, and by 3300 ms neither press has brought `before` back.
    time.advance(300);
    model->pasteOtherForm();
    time.advance(3000);
    EXPECT_EQ(text(clipboard()), QDir(Paths::recent()).filePath("Kept.png"));
    EXPECT_EQ(poster.pastes, 2);
}

TEST_F(PasteOtherFormTest, NoShotToPasteBeepsAndLeavesTheClipboard) {
    // Each case has a single reason why the newest shot can't be pasted: it was dismissed, it is
    // private, or its kept copy is gone.
    struct Case {
        const char* name;
        bool keptCopy;
        bool dismissed;
        std::optional<bool> isPrivate;
    } cases[] = {
        {"dismissed", true, true, std::nullopt},
        {"private", true, false, true},
        {"swept", false, false, std::nullopt},
    };
    int expectedBeeps = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // An older shot still has its kept copy; it is not the newest.
        logShot(QString("Older %1.png").arg(c.name), 30);
        // Entries of earlier cases stay in the log. Each round advances the clock by 2 seconds, so
        // this shot is dated 2 seconds later than the previous case's newest one.
        logShot(QString("Newest %1.png").arg(c.name), 1, c.keptCopy, c.dismissed, c.isPrivate);
        start(ClipboardForm::image);
        model->pasteOtherForm();
        time.advance(2000);
        // The count runs on through the cases: 1, 2, 3.
        EXPECT_EQ(beeps, ++expectedBeeps);
        // Stricter than comparing contents: the clipboard was not even written and then put back.
        EXPECT_EQ(board.writes, 0);
        EXPECT_EQ(clipboard(), QList<Pasteboard::Item>{before});
        EXPECT_EQ(poster.pastes, 0);
    }
    const QList<QJsonObject> noShot = events("paste-other-no-shot");
    ASSERT_EQ(noShot.size(), 3);
    EXPECT_EQ(noShot[0]["form"].toString(), "path");
    EXPECT_TRUE(events("paste-other").isEmpty());
}

TEST_F(PasteOtherFormTest, AnEmptyShotLogBeepsToo) {
    start(ClipboardForm::path);
    model->pasteOtherForm();
    EXPECT_EQ(beeps, 1);
    ASSERT_EQ(events("paste-other-no-shot").size(), 1);
    EXPECT_EQ(events("paste-other-no-shot")[0]["form"].toString(), "image");
}

TEST_F(PasteOtherFormTest, ARefusedCopyBeepsAndPastesNothing) {
    logShot("Kept.png", 1);
    start(ClipboardForm::image);
    // Set after start(), so the refusal meets the copy made by pasteOtherForm(). The 2000 ms below
    // go well past the moment a paste would be sent.
    board.refuseWrites = true;
    model->pasteOtherForm();
    time.advance(2000);
    EXPECT_EQ(beeps, 1);
    EXPECT_EQ(poster.pastes, 0);
    ASSERT_EQ(events("paste-other-failed").size(), 1);
    EXPECT_EQ(events("paste-other-failed")[0]["form"].toString(), "path");
}

TEST_F(PasteOtherFormTest, WithoutKeyPostingTheOtherFormStaysAndTheRequestIsMadeOnce) {
    poster.trusted = false;
    logShot("Kept.png", 1);
    start(ClipboardForm::image);
    const QString kept = QDir(Paths::recent()).filePath("Kept.png");
    EXPECT_FALSE(model->askedAccessibility());

    model->pasteOtherForm();
    // Past both the paste at 200 ms and the putting back at 1000, so a path still on the clipboard
    // was left there for good.
    time.advance(5000);
    EXPECT_EQ(text(clipboard()), kept);
    EXPECT_TRUE(model->askedAccessibility());
    EXPECT_EQ(poster.trustRequests, 1);

    // Clears away the path left by the first press; finding it again below shows that the second
    // press made its own copy.
    board.otherProgramCopies({before});
    model->pasteOtherForm();
    time.advance(5000);
    EXPECT_EQ(text(clipboard()), kept);
    EXPECT_EQ(poster.trustRequests, 1);

    const QList<QJsonObject> records = events("paste-other");
    ASSERT_EQ(records.size(), 2);
    for (const QJsonObject& record : records) {
        EXPECT_EQ(record["form"].toString(), "path");
        EXPECT_EQ(record["pasted"].toString(), "false");
        EXPECT_EQ(record["why"].toString(), "no Accessibility");
    }
}

// Where a posted key would not arrive (a Wayland window is the active one), nothing is pasted and
// nothing recorded as pasted: the other form stays on the clipboard for the person to paste, and the
// beep says that nothing was pasted, when the paste key would have gone out.
TEST_F(PasteOtherFormTest, WhereThePasteKeyCannotArriveTheOtherFormStays) {
    poster.unreachableWhy = "no X window is active";
    logShot("Kept.png", 1);
    start(ClipboardForm::image);
    model->pasteOtherForm();
    // The beep belongs to the moment of the paste, not to the press: silent at 199 ms, heard at
    // 200.
    time.advance(199);
    EXPECT_EQ(beeps, 0);
    time.advance(1);
    EXPECT_EQ(beeps, 1);
    time.advance(5000);
    EXPECT_EQ(beeps, 1);
    EXPECT_EQ(poster.pastes, 0);
    // An unreachable window is a different case from missing permission, so the Accessibility
    // request is not made.
    EXPECT_EQ(poster.trustRequests, 0);
    EXPECT_EQ(text(clipboard()), QDir(Paths::recent()).filePath("Kept.png"));
    const QList<QJsonObject> records = events("paste-other");
    ASSERT_EQ(records.size(), 1);
    EXPECT_EQ(records[0]["form"].toString(), "path");
    EXPECT_EQ(records[0]["pasted"].toString(), "false");
    EXPECT_EQ(records[0]["why"].toString(), "no X window is active");
}

// What the clipboard held could not be read (another program's copy this display does not show):
// after the paste the other form stays rather than an empty clipboard.
TEST_F(PasteOtherFormTest, AClipboardThatShowedNothingIsNotEmptiedAfterThePaste) {
    board.otherProgramCopies({});
    logShot("Kept.png", 1);
    start(ClipboardForm::image);
    model->pasteOtherForm();
    time.advance(5000);
    // The paste itself still goes out; only the putting back is left out.
    EXPECT_EQ(poster.pastes, 1);
    EXPECT_EQ(text(clipboard()), QDir(Paths::recent()).filePath("Kept.png"));
}

TEST_F(PasteOtherFormTest, TheShortcutRunsIt) {
    logShot("Kept.png", 1);
    start(ClipboardForm::image);
    ASSERT_NE(model->hotKeys().otherKey(), nullptr);
    ASSERT_TRUE(backend.press(KeyCombo(9, KeyCombo::control | KeyCombo::option | KeyCombo::command)));
    // Read without advancing the clock: the copy is made during the key press, and only the paste
    // waits.
    EXPECT_EQ(text(clipboard()), QDir(Paths::recent()).filePath("Kept.png"));

    // Turned off in the settings: released at once.
    model->changeSettings([](AppSettings& s) { s.pasteOtherEnabled = false; });
    // An empty list also shows that no other shortcut is registered under these settings.
    EXPECT_TRUE(backend.live().isEmpty());
}

} // namespace
