/*
 * Tests a shot card that counts down on a hand-moved clock, the text names of the settings panes,
 * and a JSON receipt that names a pane to open again. A card test presents a shot, moves the clock
 * or calls the card, and reads the result from the completion callback and the logged events. The
 * receipt tests write a file, let it be consumed, and check the pane that comes back.
 */
#include "ModelHarness.h"

#include "model/SettingsPane.h"
#include "model/SettingsUpdateResume.h"
#include "settings/SettingsWindow.h"

#include <QFile>
#include <QJsonDocument>

namespace {

using K = DestinationKind;

class MinimalCardTest : public TempFolders {
protected:
    VirtualTime time;
    bool keep = true;
    // Built from time, so time has to stay declared above it: members are initialised in
    // declaration order. The lambda reads keep when it is called, so a test can change the answer
    // after the card exists.
    MinimalCard card{time, [this] { return keep; }};
    Shot shot(const QString& id) {
        Shot s;
        s.id = id;
        s.url = "/inbox/" + id + ".png";
        return s;
    }
};

// A countdown of 0 seconds is raised to the two-second minimum: at 1999 ms nothing has been handed
// back, and one more millisecond sends.
TEST_F(MinimalCardTest, CountsDownAtLeastTwoSecondsAndSendsTheStartingChoices) {
    QList<ShotCard::Result> results;
    keep = false;
    card.present(shot("a"), {K::folder, K::photos}, 0, HUDCorner::topLeft,
                 [&](const ShotCard::Result& r) { results << r; });
    EXPECT_EQ(card.currentShot()->id, "a");
    time.advance(1999);
    EXPECT_TRUE(results.isEmpty());
    time.advance(1);
    ASSERT_EQ(results.size(), 1);
    EXPECT_EQ(results[0], (ShotCard::Result{{K::folder, K::photos}, false, false}));
    EXPECT_EQ(card.phase(), MinimalCard::Phase::sending);
    EXPECT_FALSE(card.currentShot());
    card.send(); // nothing waits any more
    EXPECT_EQ(results.size(), 1);
    const QJsonObject sent = events("card-send").value(0);
    // A QSet has no order of its own, so the event has to list the kinds in a settled order for
    // this text to match.
    EXPECT_EQ(sent["on"].toString(), "folder,photos");
    EXPECT_EQ(sent["keep"].toString(), "no");
    EXPECT_EQ(events("card-shown").value(0)["on"].toString(), "folder,photos");
}

TEST_F(MinimalCardTest, ANewShotSendsTheWaitingOneFirst) {
    QStringList order;
    card.present(shot("a"), {K::clipboard}, 6, HUDCorner::bottomRight,
                 [&](const ShotCard::Result&) { order << "a"; });
    // Presenting b runs the completion of a inside this call; the clock has not moved, so a's
    // countdown cannot have done it.
    card.present(shot("b"), {}, 6, HUDCorner::bottomRight, [&](const ShotCard::Result&) { order << "b"; });
    EXPECT_EQ(order, QStringList{"a"});
    EXPECT_EQ(card.currentShot()->id, "b");
    // The outcome of the first shot finds the second on the card.
    EXPECT_FALSE(card.showOutcome({Delivery(K::clipboard, true)}, "a"));
    EXPECT_EQ(events("outcome-not-shown").value(0)["ok"].toString(), "true");
    time.advance(6000);
    EXPECT_EQ(order, (QStringList{"a", "b"}));
    // The countdown of b is over, but its id still matches the card, so the failure is shown until
    // failedOutcomeMs has passed.
    EXPECT_TRUE(card.showOutcome({Delivery(K::clipboard, false)}, "b"));
    EXPECT_EQ(card.phase(), MinimalCard::Phase::done);
    EXPECT_TRUE(card.visible());
    time.advance(MinimalCard::failedOutcomeMs);
    EXPECT_FALSE(card.visible());
}

TEST_F(MinimalCardTest, APrivateShotHandsBackNoDestinationsAndNoFlags) {
    std::optional<ShotCard::Result> result;
    card.present(shot("a"), {K::photos}, 6, HUDCorner::bottomRight,
                 [&](const ShotCard::Result& r) { result = r; });
    card.choices().isPrivate = true;
    // Set together with isPrivate to show that privacy wins: the result carries neither photos nor
    // this choice.
    card.choices().makeDefault = true;
    card.send();
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, (ShotCard::Result{{}, false, false, false, true}));
}

TEST_F(MinimalCardTest, ForgettingHandsBackADismissalAndHides) {
    std::optional<ShotCard::Result> result;
    card.present(shot("a"), {K::photos}, 6, HUDCorner::bottomRight,
                 [&](const ShotCard::Result& r) { result = r; });
    card.dismiss();
    EXPECT_EQ(result->dismissed, true);
    EXPECT_TRUE(result->on.isEmpty());
    EXPECT_FALSE(card.visible());
    EXPECT_FALSE(card.showOutcome({}, "a"));
    time.advance(10000); // the countdown is gone
}

// Names must match letter for letter: case counts, spaces are not trimmed, and an empty text names
// no pane.
TEST(SettingsPaneTest, RawValuesAreExact) {
    for (const QString raw : {"general", "capture", "destinations", "log", "about"})
        EXPECT_EQ(rawValue(*settingsPaneFromRaw(raw)), raw);
    EXPECT_FALSE(settingsPaneFromRaw("General"));
    EXPECT_FALSE(settingsPaneFromRaw(""));
    EXPECT_FALSE(settingsPaneFromRaw("log "));
}

class UpdateResume : public TempFolders {
protected:
    QString path() const { return support() + "/settings-update-resume.json"; }
    const QDateTime now = QDateTime(QDate(2026, 3, 1), QTime(9, 15, 2), QTimeZone::utc());
    // A negative argument gives a moment after now: at(-5) is five seconds ahead.
    double at(qint64 secondsAgo) const {
        return SettingsUpdateResume::referenceSeconds(now.addSecs(-secondsAgo));
    }
    void write(const QByteArray& bytes) { ASSERT_TRUE(TestFiles::write(path(), bytes)); }
    QByteArray receipt(const QString& pane, double writtenAt) {
        return QJsonDocument(QJsonObject{{"writtenAt", writtenAt}, {"pane", pane}, {"other", 1}}).toJson();
    }
};

TEST_F(UpdateResume, ReceiptsAreCheckedAndAlwaysDeleted) {
    struct Case {
        const char* name;
        QByteArray bytes;
        std::optional<QString> pane;
    };
    // The age limit excludes its end: 599 seconds is accepted, 600 is not. Pane names are not
    // checked here, so a caller can be handed one that does not exist.
    const std::vector<Case> cases = {
        {"fresh", receipt("log", at(10)), QString("log")},
        {"unknown pane name is still given", receipt("nowhere", at(599)), QString("nowhere")},
        {"600 seconds old", receipt("log", at(600)), std::nullopt},
        {"from the future", receipt("log", at(-5)), std::nullopt},
        {"empty pane", receipt("", at(1)), std::nullopt},
        {"pane not text", R"({"pane":3,"writtenAt":1})", std::nullopt},
        {"no date", R"({"pane":"log"})", std::nullopt},
        {"not JSON", "pane=log", std::nullopt},
        {"too large", receipt("log" + QString(5000, ' '), at(1)), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write(c.bytes);
        const auto got = SettingsUpdateResume::consume(path(), now);
        EXPECT_EQ(got ? std::optional<QString>(got->pane) : std::nullopt, c.pane);
        // Holds for refused receipts too, so a bad file is not met again by the next read.
        EXPECT_FALSE(QFile::exists(path()));
    }
    EXPECT_FALSE(SettingsUpdateResume::consume(path(), now));
}

TEST_F(UpdateResume, RestoreOpensThePaneOneSecondLater) {
    VirtualTime time(now);
    SettingsUpdateResume::folder() = support();
    QStringList opened;
    EXPECT_FALSE(SettingsUpdateResume::restore([&](const QString& p) { opened << p; }, time, time));
    write(receipt("about", at(3)));
    // True means only that an opening is planned; the callback runs once 1000 ms have passed.
    EXPECT_TRUE(SettingsUpdateResume::restore([&](const QString& p) { opened << p; }, time, time));
    time.advance(999);
    EXPECT_TRUE(opened.isEmpty());
    time.advance(1);
    EXPECT_EQ(opened, QStringList{"about"});
}

TEST_F(UpdateResume, TheSettingsWindowRecordsThePaneItShows) {
    SettingsWindow::shared().show(SettingsPane::destinations);
    // Called without a pane, show keeps the one last shown.
    SettingsWindow::shared().show();
    const QList<QJsonObject> shown = events("settings-shown");
    ASSERT_EQ(shown.size(), 2);
    EXPECT_EQ(shown[0]["pane"].toString(), "destinations");
    EXPECT_EQ(shown[1]["pane"].toString(), "destinations");
}

} // namespace
