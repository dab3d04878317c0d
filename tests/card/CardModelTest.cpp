// The card's model: chip flips, the refill, the results of each way out, readiness and thumbnails.
#include "Pictures.h"
#include "card/CardModel.h"
#include "model/ShotCard.h"

#include "MemorySecretStore.h"
#include "TestEnv.h"
#include "VirtualTime.h"

#include "records/AppSettings.h"
#include "records/Keychain.h"

#include <QImageWriter>
#include <QPainter>

namespace {

using K = DestinationKind;
using Phase = CardModel::Phase;

// Each test gets a fresh instance, so one test's ticks and counts never reach another. SetUp()
// wires the model's two ways of speaking to the outside: the set-up callback, whose kinds land in
// setUps in call order, and the changed signal, counted in changes. Tests then write the model's
// fields, call one of its methods and compare fields, setUps and changes with what they expect.
class CardModelTest : public TempFolders {
protected:
    CardModel model;
    QList<K> setUps;
    int changes = 0;
    void SetUp() override {
        TempFolders::SetUp();
        model.onSetUp = [this](K kind) { setUps << kind; };
        QObject::connect(&model, &CardModel::changed, [this] { ++changes; });
    }
};

TEST_F(CardModelTest, AFreshModelHasTheStartingValues) {
    const CardModel fresh;
    EXPECT_FALSE(fresh.visible);
    EXPECT_FALSE(fresh.shot);
    EXPECT_TRUE(fresh.image.isNull());
    EXPECT_TRUE(fresh.on.isEmpty());
    EXPECT_EQ(fresh.remaining, 6.0);
    EXPECT_EQ(fresh.total, 6.0);
    EXPECT_EQ(fresh.phase, Phase::choosing);
    EXPECT_TRUE(fresh.keep);
    EXPECT_EQ(fresh.keepMode, KeepMode::keep);
    EXPECT_EQ(fresh.keepDays, 7);
    EXPECT_TRUE(fresh.photosUsable);
    for (bool flag : {fresh.hovering, fresh.pinned, fresh.makeDefault, fresh.isPrivate, fresh.topAligned,
                      fresh.textCopied, fresh.markedUp, fresh.reading})
        EXPECT_FALSE(flag);
    EXPECT_TRUE(fresh.deliveries.isEmpty());
    EXPECT_TRUE(fresh.unready.isEmpty());
    EXPECT_FALSE(fresh.note);
    // The callbacks start unset, so code that calls one has to test it first.
    EXPECT_FALSE(fresh.onSend || fresh.onClose || fresh.onSetUp || fresh.onDismiss || fresh.onOpen ||
                 fresh.onCopyText || fresh.onMarkUp);
}

// A flip lifts the remaining time to 3 s, capped at the full countdown, and never shortens it:
// with a total of 6, 1.2 becomes 3.0 and 4.5 stays; with a total of 2, 0.5 becomes 2.0. A chip
// that is not ready and not ticked only asks for its set-up. One that is ticked can still be
// turned off, ready or not, or the user could not get rid of it.
TEST_F(CardModelTest, ToggleFlipsChipsAndRefillsTheCountdown) {
    struct Case {
        const char* name;
        Phase phase;
        bool isPrivate;
        QSet<K> on;
        QSet<K> unready;
        double total, remaining;
        K kind;
        QSet<K> expectOn;
        double expectRemaining;
        QList<K> expectSetUps;
    };
    const Case cases[] = {
        {"on", Phase::choosing, false, {}, {}, 6, 1.2, K::folder, {K::folder}, 3.0, {}},
        {"off",
         Phase::choosing,
         false,
         {K::clipboard, K::photos},
         {},
         6,
         1.2,
         K::photos,
         {K::clipboard},
         3.0,
         {}},
        {"more than 3 s left stays", Phase::choosing, false, {}, {}, 6, 4.5, K::photos, {K::photos}, 4.5, {}},
        {"never past the full countdown",
         Phase::choosing,
         false,
         {},
         {},
         2,
         0.5,
         K::clipboard,
         {K::clipboard},
         2.0,
         {}},
        {"at zero", Phase::choosing, false, {}, {}, 6, 0, K::clipboard, {K::clipboard}, 3.0, {}},
        {"unready asks for set-up once and changes nothing",
         Phase::choosing,
         false,
         {K::clipboard},
         {K::link},
         6,
         1.0,
         K::link,
         {K::clipboard},
         1.0,
         {K::link}},
        {"ticked and unready goes off",
         Phase::choosing,
         false,
         {K::dropbox},
         {K::dropbox},
         6,
         1.0,
         K::dropbox,
         {},
         3.0,
         {}},
        {"sending is inert",
         Phase::sending,
         false,
         {K::clipboard},
         {K::link},
         6,
         1.0,
         K::clipboard,
         {K::clipboard},
         1.0,
         {}},
        {"done is inert", Phase::done, false, {}, {K::link}, 6, 1.0, K::link, {}, 1.0, {}},
        {"private is inert", Phase::choosing, true, {}, {K::folder}, 6, 1.0, K::folder, {}, 1.0, {}},
        {"private ignores ready chips",
         Phase::choosing,
         true,
         {K::photos},
         {},
         6,
         1.0,
         K::photos,
         {K::photos},
         1.0,
         {}},
    };
    // One model serves all the rows, so each pass sets the six fields a row describes and empties
    // both records; a field left out would carry over from the row before.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setUps.clear();
        changes = 0;
        model.phase = c.phase;
        model.isPrivate = c.isPrivate;
        model.on = c.on;
        model.unready = c.unready;
        model.total = c.total;
        model.remaining = c.remaining;
        model.toggle(c.kind);
        EXPECT_EQ(model.on, c.expectOn);
        EXPECT_DOUBLE_EQ(model.remaining, c.expectRemaining);
        EXPECT_EQ(setUps, c.expectSetUps);
        // The signal comes once when the ticks change and not at all otherwise. A request for
        // set-up therefore leaves changes at 0, although the callback ran.
        EXPECT_EQ(changes, c.expectOn != c.on ? 1 : 0);
    }
}

// Takes away the callback that SetUp() installed, so that the flip of an unready chip finds
// nothing to call and must still leave the ticks alone.
TEST_F(CardModelTest, AnUninstalledSetUpIsSkipped) {
    model.onSetUp = nullptr;
    model.unready = {K::icloud};
    model.toggle(K::icloud);
    EXPECT_TRUE(model.on.isEmpty());
}

TEST_F(CardModelTest, ACountdownRunOnVirtualTimeIsRefilledByEachFlip) {
    // The controller's tick: 0.05 s off every 0.05 s while the card runs.
    VirtualTime time;
    model.total = model.remaining = 6.0;
    // Clamped at zero, so the remaining time cannot turn negative however long the clock runs.
    time.every(50, [this] { model.remaining = std::max(0.0, model.remaining - 0.05); });
    time.advance(5000);
    // 5000 ms make 100 ticks of 0.05 s, so 6.0 falls to 1.0. The comparison has a tolerance
    // because 0.05 has no exact binary form and the error adds up over the ticks.
    EXPECT_NEAR(model.remaining, 1.0, 1e-9);
    model.toggle(K::clipboard);
    EXPECT_DOUBLE_EQ(model.remaining, 3.0);
    time.advance(2000);
    // This second flip turns Clipboard off again. 40 ticks have brought 3.0 down to about 1.0, and
    // turning a chip off refills the countdown just as turning it on does.
    model.toggle(K::clipboard);
    EXPECT_NEAR(model.remaining, 3.0, 1e-9);
    time.advance(1000);
    EXPECT_NEAR(model.remaining, 2.0, 1e-9);
    model.unready = {K::link};
    model.toggle(K::link); // set-up only: no refill
    EXPECT_NEAR(model.remaining, 2.0, 1e-9);
}

// Send and close share sendResult(); close differs only by calling clearForClose() first. Private
// sends to no destination and drops the other flags, while a close keeps them and gives the same
// result whether Private was ticked or not.
TEST_F(CardModelTest, EachWayOutGivesItsResult) {
    struct Case {
        const char* name;
        bool isPrivate;
        bool close;
        ShotCard::Result expect;
    };
    // The model holds: Clipboard and Folder ticked, Keep on, make-default on, text copied, marked up.
    const Case cases[] = {
        {"send", false, false, {{K::clipboard, K::folder}, false, true, true, false, true, true}},
        {"private send", true, false, {{}, false, false, false, true, false, false}},
        {"close", false, true, {{}, false, true, true, false, true, true}},
        {"close while private", true, true, {{}, false, true, true, false, true, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Set again for each row, because clearForClose() changes the model and the next row would
        // start from what it left.
        model.on = {K::clipboard, K::folder};
        model.keep = model.makeDefault = model.textCopied = model.markedUp = true;
        model.isPrivate = c.isPrivate;
        if (c.close) model.clearForClose();
        EXPECT_EQ(model.sendResult(), c.expect);
    }
    // Called without a model: forgetting gives the same result whatever was ticked.
    EXPECT_EQ(CardModel::forgetResult(), (ShotCard::Result{{}, true, false, false, false, false, false}));
}

TEST_F(CardModelTest, DigitsOneToSixFlipTheirPlaceAndAreRecorded) {
    struct Case {
        int number;
        bool used;
        QSet<K> on;
    };
    // The rows build on one another, so their order matters: 1, 4 and 6 add Clipboard, Dropbox and
    // Link, 7, 9 and 0 change nothing, and the second 1 takes Clipboard off again.
    const Case cases[] = {
        {1, true, {K::clipboard}},
        {4, true, {K::clipboard, K::dropbox}},
        {6, true, {K::clipboard, K::dropbox, K::link}},
        {7, false, {K::clipboard, K::dropbox, K::link}},
        {9, false, {K::clipboard, K::dropbox, K::link}},
        {0, false, {K::clipboard, K::dropbox, K::link}},
        {1, true, {K::dropbox, K::link}},
    };
    QStringList recorded;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.number);
        EXPECT_EQ(model.digit(c.number), c.used);
        EXPECT_EQ(model.on, c.on);
        if (c.used) recorded << QString::number(c.number);
    }
    // While sending a digit is still recorded but changes nothing.
    model.phase = Phase::sending;
    // The return value says that the digit belongs to a chip, not that a chip flipped.
    EXPECT_TRUE(model.digit(2));
    EXPECT_EQ(model.on, (QSet<K>{K::dropbox, K::link}));
    recorded << "2";
    QStringList numbers;
    for (const QJsonObject& event : events("card-key"))
        numbers << event["number"].toString();
    // Compares order as well as content: 1, 4, 6, 1, 2. The refused digits 7, 9 and 0 must leave
    // no event.
    EXPECT_EQ(numbers, recorded);
}

// The current secret store is shared by the whole process, so TearDown() takes the in-memory one
// out again; otherwise it would stay current after the test that installed it.
class UnreadyTest : public TempFolders {
protected:
    void SetUp() override {
        TempFolders::SetUp();
        store = std::make_shared<MemorySecretStore>();
        SecretStore::setCurrent(store);
    }
    void TearDown() override {
        SecretStore::setCurrent(nullptr);
        TempFolders::TearDown();
    }
    std::shared_ptr<MemorySecretStore> store;
};

// A folder destination is ready once it has a path. Link needs both its complete settings and a
// secret; either alone leaves it unready. Clipboard and Photos need nothing, so no row expects
// them.
TEST_F(UnreadyTest, FoldersAndLinkCountAsSetUpOnlyWhenComplete) {
    LinkSettings complete;
    complete.endpoint = "https://s3.example.com";
    complete.bucket = "shots";
    complete.accessKeyID = "AKID";
    complete.publicBaseURL = "https://shots.example.com";
    struct Case {
        const char* name;
        std::function<void(AppSettings&)> change;
        QString secret; // empty: no keyring item
        QSet<K> expect;
    };
    const Case cases[] = {
        {"defaults", [](AppSettings&) {}, "", {K::folder, K::dropbox, K::icloud, K::link}},
        {"Link complete without a secret",
         [&](AppSettings& s) { s.link = complete; },
         "",
         {K::folder, K::dropbox, K::icloud, K::link}},
        {"Link complete with a secret",
         [&](AppSettings& s) { s.link = complete; },
         "secret",
         {K::folder, K::dropbox, K::icloud}},
        {"a secret without the settings",
         [](AppSettings&) {},
         "secret",
         {K::folder, K::dropbox, K::icloud, K::link}},
        {"folders chosen",
         [&](AppSettings& s) {
             // The test creates none of these folders: a chosen path is enough here, also one
             // written with "~".
             s.destinations[K::folder].folderPath = "/tmp/shots";
             s.destinations[K::dropbox].folderPath = "~/Dropbox";
             s.destinations[K::icloud].folderPath = "/tmp/cloud";
         },
         "",
         {K::link}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AppSettings settings;
        c.change(settings);
        EXPECT_EQ(ShotCard::unready(settings, c.secret.isEmpty() ? std::nullopt : std::optional(c.secret)),
                  c.expect);
        // An empty text counts as no secret.
        if (c.secret.isEmpty()) {
            // QString() arrives as an optional that holds an empty text, which is not the same as
            // nullopt, so this goes through a different case than the call above.
            EXPECT_EQ(ShotCard::unready(settings, QString()), c.expect);
        }
    }
}

class ThumbnailTest : public TempFolders {};

TEST_F(ThumbnailTest, FitsTheLongestSideAndStandsUpright) {
    // A 400 × 200 picture, left half red, stored turned a quarter with its orientation tag.
    QImage wide(400, 200, QImage::Format_RGB32);
    wide.fill(Qt::blue);
    // The painter is a temporary that ends with this statement, so it has let go of the image
    // before the image is saved.
    QPainter(&wide).fillRect(0, 0, 200, 200, Qt::red);
    const QString plain = scratch() + "/plain.png";
    ASSERT_TRUE(wide.save(plain));
    const QString turned = scratch() + "/turned.jpg";
    {
        // The inner block destroys the writer, and with it closes the file, before the thumbnail
        // code reads it.
        QImageWriter writer(turned);
        writer.setTransformation(QImageIOHandler::TransformationRotate90);
        // The pixels are turned a quarter back, to 200 × 400, and the writer's transformation
        // undoes that turn, so the upright picture is 400 × 200 with red on the left again.
        ASSERT_TRUE(writer.write(wide.transformed(QTransform().rotate(-90))));
    }
    const QString broken = scratch() + "/broken.png";
    {
        QFile file(broken);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("not a picture");
    }
    // A PDF shot: its first page, drawn at the size shown.
    const QString pdf = scratch() + "/page.pdf";
    ASSERT_TRUE(Pictures::pdf(pdf, wide));
    struct Case {
        QString file;
        double maxPixels;
        QSize expect;
    };
    // The limit applies to the longer side and the shape is kept: at 200, 400 × 200 becomes 200 ×
    // 100. At 600 the picture keeps its size, since a thumbnail is not enlarged. A file that
    // cannot be read, or is not there, gives a null image, whose size is 0 × 0.
    const Case cases[] = {
        {plain, 200, {200, 100}},  {plain, 600, {400, 200}}, {turned, 200, {200, 100}},
        {turned, 600, {400, 200}}, {broken, 200, {0, 0}},    {scratch() + "/missing.png", 200, {0, 0}},
        {pdf, 200, {200, 100}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(qPrintable(c.file + " " + QString::number(c.maxPixels)));
        const QImage image = CardModel::thumbnail(c.file, c.maxPixels);
        EXPECT_EQ(image.size(), c.expect);
        if (!image.isNull()) {
            // An eighth of the width lies in the middle of the red half, 25 of 200 pixels, well
            // away from the edge where scaling mixes red and blue. The limits below are loose
            // because JPEG does not keep colours exactly.
            const QColor left = image.pixelColor(image.width() / 8, image.height() / 2);
            EXPECT_GT(left.red(), 200) << "upright: the red half is on the left";
            EXPECT_LT(left.blue(), 60);
        }
    }
}

} // namespace
