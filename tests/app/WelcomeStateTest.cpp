// The welcome tour's state: steps and their storage, the test shot's phases, the Link test with its
// generation rule, and the records each makes.
#include "ModelHarness.h"

#include "welcome/WelcomeState.h"

#include "records/Race.h"

#include <QThread>

#include <atomic>
#include <deque>

namespace {

class WelcomeStateTest : public ModelHarness {
protected:
    // Doubles for what the state reaches: captures wait in `captures` for the test to answer them;
    // Link tests block their worker until `answer` is set.
    WelcomeState::Services doubles() {
        WelcomeState::Services s = WelcomeState::Services::system();
        s.capture = [this](std::function<void(const Capture::Outcome&)> done) { captures.push_back(done); };
        s.linkTest = [this](const LinkSettings& settings, const QString& secret, const QDateTime&,
                            const CancelToken* cancel) {
            ++linkRuns;
            seenSecret = secret;
            seenBucket = settings.bucket;
            while (!released.load() && !(cancel && cancel->cancelled()))
                QThread::msleep(2);
            return linkAnswer;
        };
        s.copyText = [this](const QString& text) { copied << text; };
        s.readSecret = [this](QObject*, Keychain::Asking asking, std::function<void(const Keychain::Found&)> found) {
            secretAskings.push_back(asking);
            const auto done = [this, found = std::move(found)](const std::optional<QString>& text) {
                found(keyringLocked ? Keychain::Found{std::nullopt, true} : Keychain::Found{text, false});
            };
            if (holdSecret)
                heldSecretReads.push_back(done);
            else
                done(storedSecret);
        };
        s.dropboxFolder = [this] { return dropbox; };
        s.icloudFolder = [] { return std::optional<QString>(); };
        return s;
    }
    QStringList steps(const char* event) const {
        QStringList out;
        for (const QJsonObject& o : events(event))
            out << o["step"].toString();
        return out;
    }

    std::deque<std::function<void(const Capture::Outcome&)>> captures;
    std::atomic<int> linkRuns{0};
    std::atomic<bool> released{false};
    LinkTest::Outcome linkAnswer = LinkTest::Outcome::uploaded(QUrl("https://shots.example.com/test-1.png"));
    QString seenSecret;
    QString seenBucket;
    QStringList copied;
    std::optional<QString> storedSecret;
    // With holdSecret set, reads of the secret wait in heldSecretReads (the keyring is asking).
    bool holdSecret = false;
    std::vector<std::function<void(const std::optional<QString>&)>> heldSecretReads;
    // How each read let the keyring ask; with keyringLocked, reads answer that it stayed locked.
    std::vector<Keychain::Asking> secretAskings;
    bool keyringLocked = false;
    std::optional<QString> dropbox;
};

struct MoveCase {
    const char* name;
    WelcomePane start;
    std::function<void(WelcomeState&)> act;
    WelcomePane expected;
    QStringList recorded; // "welcome-step" records after the start, in order
};

TEST_F(WelcomeStateTest, StepsMoveClampAndAreStored) {
    const QList<MoveCase> cases = {
        {"Continue from the first",
         WelcomePane::welcome,
         [](WelcomeState& s) { s.move(1); },
         WelcomePane::defaults,
         {"2"}},
        {"Back from the first stays",
         WelcomePane::welcome,
         [](WelcomeState& s) { s.move(-1); },
         WelcomePane::welcome,
         {}},
        {"Continue from the last stays",
         WelcomePane::done,
         [](WelcomeState& s) { s.move(1); },
         WelcomePane::done,
         {}},
        {"a far move is clamped",
         WelcomePane::defaults,
         [](WelcomeState& s) { s.move(9); },
         WelcomePane::done,
         {"5"}},
        {"a chip jumps",
         WelcomePane::welcome,
         [](WelcomeState& s) { s.go(WelcomePane::done); },
         WelcomePane::done,
         {"5"}},
        {"the chip on screen does nothing",
         WelcomePane::link,
         [](WelcomeState& s) { s.go(WelcomePane::link); },
         WelcomePane::link,
         {}},
        {"Back twice",
         WelcomePane::link,
         [](WelcomeState& s) {
             s.move(-1);
             s.move(-1);
         },
         WelcomePane::defaults,
         {"3", "2"}},
    };
    for (const MoveCase& c : cases) {
        SCOPED_TRACE(c.name);
        AppModel& model = make();
        WelcomeState state(model, doubles());
        state.go(c.start);
        const qsizetype before = events("welcome-step").size();
        const int savesBefore = saves;
        c.act(state);
        EXPECT_EQ(state.pane(), c.expected);
        EXPECT_EQ(steps("welcome-step").mid(before), c.recorded);
        EXPECT_EQ(model.settings().welcomeStep, qint64(c.expected));
        EXPECT_EQ(AppSettings::fromJson(QJsonDocument::fromJson(TestFiles::read(Paths::settings())).object())
                      .welcomeStep,
                  qint64(c.expected));
        EXPECT_EQ(saves - savesBefore, int(c.recorded.size()));
        model.changeSettings([](AppSettings& s) { s.welcomeStep = 0; });
    }
}

TEST_F(WelcomeStateTest, AStoredStepIsNotWrittenAgain) {
    TestFiles::write(Paths::settings(), "{\"welcomeStep\": 3}");
    AppModel& model = make();
    WelcomeState state(model, doubles());
    state.go(WelcomePane::link);
    EXPECT_EQ(saves, 0);
    EXPECT_EQ(steps("welcome-step"), QStringList{"4"});
}

struct ShotCase {
    const char* name;
    Capture::Outcome outcome;
    WelcomeState::ShotPhase expected;
};

TEST_F(WelcomeStateTest, TheTestShotFollowsTheCapture) {
    using Kind = WelcomeState::ShotPhase::Kind;
    const QList<ShotCase> cases = {
        {"taken", {0, {}}, {Kind::taken, {}}},
        {"cancelled with Escape", {1, {}}, {Kind::idle, {}}},
        {"refused",
         {1, QStringLiteral("  could not create image from display  ")},
         WelcomeState::ShotPhase::refused(QStringLiteral("could not create image from display"))},
        {"the tool could not start",
         {-1, QStringLiteral("vantrel-screencapture is missing")},
         WelcomeState::ShotPhase::refused(QStringLiteral("vantrel-screencapture is missing"))},
    };
    AppModel& model = make();
    WelcomeState state(model, doubles());
    for (const ShotCase& c : cases) {
        SCOPED_TRACE(c.name);
        const qsizetype before = events("welcome-take-shot").size();
        state.takeShot();
        EXPECT_EQ(state.shot().kind, Kind::choosing);
        // One capture at a time: a second press changes nothing and records nothing.
        state.takeShot();
        ASSERT_EQ(captures.size(), 1u);
        EXPECT_EQ(events("welcome-take-shot").size(), before + 1);
        auto done = captures.front();
        captures.pop_front();
        done(c.outcome);
        EXPECT_EQ(state.shot(), c.expected);
    }
    // A window shown again starts idle.
    state.refresh();
    EXPECT_EQ(state.shot().kind, Kind::idle);
}

TEST_F(WelcomeStateTest, LinkTestCopiesTheAddressOnlyOnSuccess) {
    using Kind = WelcomeState::LinkTestPhase::Kind;
    AppModel& model = make();
    model.changeSettings([](AppSettings& s) {
        s.link.endpoint = "https://s3.example.com";
        s.link.bucket = "shots";
        s.link.accessKeyID = "AKID";
        s.link.publicBaseURL = "https://shots.example.com";
    });
    storedSecret = QStringLiteral("from-the-keyring");
    WelcomeState state(model, doubles());
    state.refresh();
    state.go(WelcomePane::link);
    EXPECT_EQ(state.linkSecret(), "from-the-keyring");
    EXPECT_TRUE(state.linkReady());
    state.setLinkSecret(QStringLiteral("typed"));

    state.testLink();
    EXPECT_EQ(state.linkTest().kind, Kind::running);
    state.testLink(); // ignored while running
    // Edits made during the test do not reach it.
    state.setLinkSecret(QStringLiteral("edited"));
    released = true;
    ASSERT_TRUE(until([&] { return state.linkTest().kind == Kind::done; }));
    EXPECT_EQ(linkRuns.load(), 1);
    EXPECT_EQ(seenSecret, "typed");
    EXPECT_EQ(seenBucket, "shots");
    EXPECT_EQ(state.linkTest().outcome, linkAnswer);
    EXPECT_EQ(copied, QStringList{"https://shots.example.com/test-1.png"});

    linkAnswer = LinkTest::Outcome::failed(QStringLiteral("The bucket refused the upload (403)."));
    state.testLink();
    ASSERT_TRUE(until([&] { return state.linkTest().kind == Kind::done; }));
    EXPECT_EQ(state.linkTest().outcome.message, "The bucket refused the upload (403).");
    EXPECT_EQ(copied.size(), 1); // a failure leaves the clipboard alone
}

TEST_F(WelcomeStateTest, ALinkTestAnswerAfterTheTourClosedChangesNothing) {
    using Kind = WelcomeState::LinkTestPhase::Kind;
    AppModel& model = make();
    WelcomeState state(model, doubles());
    state.setLinkSecret(QStringLiteral("typed"));
    state.testLink();
    ASSERT_TRUE(until([&] { return linkRuns.load() == 1; }));
    state.forgetLinkTest(); // the window closed
    EXPECT_EQ(state.linkTest().kind, Kind::idle);
    released = true;
    // The cancelled test still answers; a second test queued behind it shows that its answer came.
    linkAnswer = LinkTest::Outcome::failed(QStringLiteral("second"));
    state.testLink();
    ASSERT_TRUE(until([&] { return state.linkTest().kind == Kind::done; }));
    EXPECT_EQ(state.linkTest().outcome.message, "second");
    EXPECT_TRUE(copied.isEmpty());
}

TEST_F(WelcomeStateTest, LinkReadinessNeedsTheFieldsAndASecret) {
    struct Case {
        const char* name;
        std::function<void(LinkSettings&)> fill;
        QString secret;
        bool ready;
    };
    const auto full = [](LinkSettings& l) {
        l.endpoint = "https://s3.example.com";
        l.bucket = "shots";
        l.accessKeyID = "AKID";
        l.publicBaseURL = "https://shots.example.com";
        l.region = "";
    };
    const QList<Case> cases = {
        {"nothing filled", [](LinkSettings&) {}, "s", false},
        {"fields without a secret", full, "", false},
        {"fields and secret, blank region", full, "s", true},
        {"a bucket of blanks",
         [&](LinkSettings& l) {
             full(l);
             l.bucket = " \n";
         },
         "s", false},
    };
    AppModel& model = make();
    WelcomeState state(model, doubles());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        model.changeSettings([&](AppSettings& s) {
            s.link = LinkSettings();
            c.fill(s.link);
        });
        state.setLinkSecret(c.secret);
        EXPECT_EQ(state.linkReady(), c.ready);
    }
}

TEST_F(WelcomeStateTest, FoldersPublishOnlyChanges) {
    AppModel& model = make();
    WelcomeState state(model, doubles());
    int changes = 0;
    QObject::connect(&state, &WelcomeState::foldersChanged, [&] { ++changes; });
    state.refreshFolders();
    EXPECT_EQ(changes, 0);
    dropbox = QStringLiteral("/home/ann/Dropbox/Screenshots");
    state.refreshFolders();
    state.refreshFolders();
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(state.dropboxFolder(), dropbox);
}

TEST_F(WelcomeStateTest, GeometryFallsBackOutsideItsRange) {
    AppModel& model = make();
    WelcomeState state(model, doubles());
    const QList<QPair<qreal, qreal>> strips = {{30, 30},           {70, 28}, {15, 28},
                                               {std::nan(""), 28}, {20, 20}, {60, 60}};
    for (const auto& [measured, kept] : strips) {
        state.setTitleStrip(measured);
        EXPECT_EQ(state.titleStrip(), kept) << measured;
    }
    const QList<QPair<qreal, qreal>> lights = {{78, 78}, {10, 60}, {161, 60}, {std::nan(""), 60}, {160, 160}};
    for (const auto& [measured, kept] : lights) {
        state.setLightsEnd(measured);
        EXPECT_EQ(state.lightsEnd(), kept) << measured;
    }
}

} // namespace

TEST_F(WelcomeStateTest, TheSecretComesWhenTheKeyringAnswersAndTypingBeforeItWins) {
    AppModel& model = make();
    storedSecret = QStringLiteral("from-the-keyring");
    holdSecret = true;
    WelcomeState state(model, doubles());
    state.go(WelcomePane::link);
    ASSERT_EQ(heldSecretReads.size(), 1u);
    EXPECT_EQ(state.linkSecret(), "");
    heldSecretReads[0](storedSecret);
    EXPECT_EQ(state.linkSecret(), "from-the-keyring");

    // Shown again: typed before the keyring answered, the typed text stays.
    state.refresh();
    ASSERT_EQ(heldSecretReads.size(), 2u);
    state.setLinkSecret(QStringLiteral("typed"));
    heldSecretReads[1](storedSecret);
    EXPECT_EQ(state.linkSecret(), "typed");

    // Of two reads only the newest answer counts.
    state.refresh();
    state.refresh();
    ASSERT_EQ(heldSecretReads.size(), 4u);
    heldSecretReads[3](QStringLiteral("newest"));
    heldSecretReads[2](QStringLiteral("older"));
    EXPECT_EQ(state.linkSecret(), "newest");
}

// The secret is read only once the Link step shows, never on the tour's first steps; a page that
// comes into view lets the keyring ask only when its prompt was not cancelled before, and after a
// locked answer it is asked again only when the person comes to the field.
TEST_F(WelcomeStateTest, TheSecretIsReadOnlyForTheLinkStepAndALockedKeyringOnlyWhenThePersonActs) {
    using Asking = Keychain::Asking;
    AppModel& model = make();
    storedSecret = QStringLiteral("from-the-keyring");
    keyringLocked = true;
    WelcomeState state(model, doubles());
    state.refresh();
    state.go(WelcomePane::defaults);
    state.go(WelcomePane::folders);
    EXPECT_TRUE(secretAskings.empty()) << "no step before Link reads the secret";

    state.go(WelcomePane::link);
    EXPECT_EQ(secretAskings, std::vector<Asking>{Asking::unlessDeclined});
    state.go(WelcomePane::folders);
    state.go(WelcomePane::link);
    EXPECT_EQ(secretAskings.size(), 1u) << "read once while the window is up";

    // The keyring stayed locked: coming to the field asks it again, and may have it ask.
    state.linkSecretReached();
    EXPECT_EQ(secretAskings, (std::vector<Asking>{Asking::unlessDeclined, Asking::always}));
    keyringLocked = false;
    state.linkSecretReached(); // still locked, as the last answer said
    EXPECT_EQ(secretAskings.size(), 3u);
    EXPECT_EQ(state.linkSecret(), "from-the-keyring");
    state.linkSecretReached(); // open now: nothing to ask
    EXPECT_EQ(secretAskings.size(), 3u);

    // Shown again at the Link step: one read, that does not ask a keyring that declined.
    state.refresh();
    EXPECT_EQ(secretAskings.size(), 4u);
    EXPECT_EQ(secretAskings.back(), Asking::unlessDeclined);
}
