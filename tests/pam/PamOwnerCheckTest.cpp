// The owner check through the real PAM library. pam_wrapper (preloaded by CTest) points PAM at this
// test's own service files, which use pam_matrix with a password file naming the account that runs
// the test, so no root and no real password are needed.
#include "EventWait.h"
#include "TestEnv.h"

#include "VirtualTime.h"
#include "platform/OwnerCheck.h"
#include "settings/LogLock.h"
#include "settings/UnlockPrompt.h"

#include <security/pam_appl.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <deque>

namespace {

using Kind = OwnerCheck::Outcome::Kind;

const QString testPassword = QStringLiteral("c0rrect h\u00F6rse");

// A prompt that answers from a script: each entry a password, or nothing for Cancel.
class ScriptedPrompt : public PasswordPrompt {
public:
    std::deque<std::optional<QString>> answers;
    QStringList reasons, asked, told;
    int shown = 0, checks = 0, closes = 0;

    void show(const QString& reason, std::function<void()>) override {
        ++shown;
        reasons << reason;
    }
    void ask(const QString& notice, std::function<void(std::optional<SecretBytes>)> answer) override {
        asked << notice;
        std::optional<QString> next;
        if (!answers.empty()) {
            next = answers.front();
            answers.pop_front();
        }
        if (!next) return answer(std::nullopt);
        QString typed = *next;
        answer(SecretBytes::take(typed));
    }
    void tell(const QString& notice) override { told << notice; }
    void checking() override { ++checks; }
    void close() override { ++closes; }
};

// pam_wrapper reads its service folder once per process: every service the tests use is written
// before the first check, each named after what it shows.
class PamOwnerCheckTest : public TempFolders {
protected:
    static void SetUpTestSuite() {
        ASSERT_EQ(qgetenv("PAM_WRAPPER"), "1") << "run through CTest, which preloads pam_wrapper";
        folder = new QTemporaryDir();
        ASSERT_TRUE(folder->isValid());
        const QString services = folder->path() + QStringLiteral("/pam.d");
        ASSERT_TRUE(QDir().mkpath(services));
        const QString user = PamOwnerCheck::currentUser();
        ASSERT_FALSE(user.isEmpty());
        const auto passdb = [&](const QString& name, const QString& allowedService) {
            const QString path = folder->path() + QLatin1Char('/') + name;
            EXPECT_TRUE(TestFiles::write(path, (user + QLatin1Char(':') + testPassword + QLatin1Char(':') +
                                                allowedService + QLatin1Char('\n'))
                                                   .toUtf8()));
            return path;
        };
        const QString matrix =
            QString::fromLocal8Bit(VANTREL_PAM_WRAPPER_MODULES) + QStringLiteral("/pam_matrix.so");
        // A service whose auth and account lines both use one module line.
        const auto service = [&](const QString& name, const QString& module) {
            EXPECT_TRUE(TestFiles::write(services + QLatin1Char('/') + name,
                                         (QStringLiteral("auth required ") + module + QLatin1Char('\n') +
                                          QStringLiteral("account required ") + module + QLatin1Char('\n'))
                                             .toUtf8()));
        };
        const QString ours = passdb(QStringLiteral("passdb"), QStringLiteral("vantrel"));
        service(QStringLiteral("vantrel"), matrix + QStringLiteral(" passdb=") + ours);
        // Messages and no question, then a pass: how a fingerprint reader's module talks.
        EXPECT_TRUE(TestFiles::write(
            services + QStringLiteral("/vantrel-chatty"),
            (QStringLiteral("auth required ") + QString::fromLocal8Bit(VANTREL_PAM_WRAPPER_MODULES) +
             QStringLiteral("/pam_chatty.so num_lines=2 info error\naccount required ") +
             QStringLiteral(VANTREL_PAM_PERMIT) + QLatin1Char('\n'))
                .toUtf8()));
        // pam_matrix asks with a prompt that shows what is typed.
        const QString echo = passdb(QStringLiteral("passdb-echo"), QStringLiteral("vantrel-echo"));
        service(QStringLiteral("vantrel-echo"), matrix + QStringLiteral(" echo passdb=") + echo);
        // The account may use another service only.
        const QString refusing = passdb(QStringLiteral("passdb-refusing"), QStringLiteral("another-service"));
        service(QStringLiteral("vantrel-refusing"), matrix + QStringLiteral(" passdb=") + refusing);
        // Nothing is asked: an account without a password.
        service(QStringLiteral("vantrel-permit"), QStringLiteral(VANTREL_PAM_PERMIT));
        qputenv("PAM_WRAPPER_SERVICE_DIR", QFile::encodeName(services));
    }
    static void TearDownTestSuite() {
        delete folder;
        folder = nullptr;
    }

    OwnerCheck::Outcome check(PamOwnerCheck& owner) {
        std::optional<OwnerCheck::Outcome> outcome;
        owner.evaluate(QStringLiteral("open the Shot Log"), [&](OwnerCheck::Outcome o) { outcome = o; });
        EXPECT_TRUE(processUntil([&] { return outcome.has_value(); }));
        return outcome.value_or(OwnerCheck::Outcome{Kind::failed, QStringLiteral("no outcome")});
    }

    static inline QTemporaryDir* folder = nullptr;
    ScriptedPrompt prompt;
};

TEST_F(PamOwnerCheckTest, TheRightPasswordVerifiesTheOwner) {
    prompt.answers = {testPassword};
    PamOwnerCheck owner(prompt);
    const OwnerCheck::Outcome outcome = check(owner);
    EXPECT_EQ(outcome.kind, Kind::verified) << outcome.sentence.toStdString();
    EXPECT_EQ(prompt.reasons, QStringList{QStringLiteral("open the Shot Log")});
    EXPECT_EQ(prompt.asked, QStringList{QString()});
    EXPECT_EQ(prompt.checks, 1);
    EXPECT_EQ(prompt.closes, 1);
}

TEST_F(PamOwnerCheckTest, AWrongPasswordIsAskedAgainUpToThreeTimes) {
    struct Case {
        std::deque<std::optional<QString>> answers;
        Kind kind;
        int asks;
    };
    const QString again = QStringLiteral("That password is not right. Try again.");
    for (const Case& c :
         {Case{{QStringLiteral("wrong"), testPassword}, Kind::verified, 2},
          Case{{QStringLiteral("wrong"), QStringLiteral("worse"), testPassword}, Kind::verified, 3},
          Case{{QStringLiteral("wrong"), QStringLiteral("worse"), QStringLiteral("worst")}, Kind::failed, 3},
          Case{{QStringLiteral("wrong"), std::nullopt}, Kind::cancelled, 2}}) {
        ScriptedPrompt p;
        p.answers = c.answers;
        PamOwnerCheck owner(p);
        std::optional<OwnerCheck::Outcome> outcome;
        owner.evaluate(QStringLiteral("open the Shot Log"), [&](OwnerCheck::Outcome o) { outcome = o; });
        ASSERT_TRUE(processUntil([&] { return outcome.has_value(); }));
        EXPECT_EQ(outcome->kind, c.kind) << outcome->sentence.toStdString();
        ASSERT_EQ(p.asked.size(), c.asks);
        EXPECT_EQ(p.asked.first(), QString());
        for (int i = 1; i < c.asks; ++i)
            EXPECT_EQ(p.asked.at(i), again);
        EXPECT_EQ(p.shown, 1) << "one prompt for every try";
        EXPECT_EQ(p.closes, 1);
        if (c.kind == Kind::failed)
            EXPECT_EQ(outcome->sentence, QStringLiteral("Authentication failure."));
        else
            EXPECT_TRUE(outcome->sentence.isEmpty());
    }
}

TEST_F(PamOwnerCheckTest, CancelInThePromptIsNoFailure) {
    prompt.answers = {std::nullopt};
    PamOwnerCheck owner(prompt);
    const OwnerCheck::Outcome outcome = check(owner);
    EXPECT_EQ(outcome.kind, Kind::cancelled);
    EXPECT_TRUE(outcome.sentence.isEmpty());
    EXPECT_EQ(prompt.checks, 0);
    EXPECT_EQ(prompt.closes, 1);
}

TEST_F(PamOwnerCheckTest, AServiceThatDoesNotExistLeavesASentenceAndNoPrompt) {
    prompt.answers = {testPassword};
    PamOwnerCheck owner(prompt, QStringLiteral("vantrel-no-such-service"));
    const OwnerCheck::Outcome outcome = check(owner);
    EXPECT_EQ(outcome.kind, Kind::failed);
    EXPECT_TRUE(outcome.sentence.startsWith(QStringLiteral("This computer cannot ask right now")))
        << outcome.sentence.toStdString();
    EXPECT_EQ(prompt.shown, 0);
}

TEST_F(PamOwnerCheckTest, AnAccountTheServiceRefusesFailsAfterTheRightPassword) {
    prompt.answers = {testPassword};
    PamOwnerCheck owner(prompt, QStringLiteral("vantrel-refusing"));
    const OwnerCheck::Outcome outcome = check(owner);
    EXPECT_EQ(outcome.kind, Kind::failed);
    EXPECT_FALSE(outcome.sentence.isEmpty());
    EXPECT_EQ(prompt.asked.size(), 1);
}

TEST_F(PamOwnerCheckTest, APassWithoutAnyQuestionMeansNoPassword) {
    PamOwnerCheck owner(prompt, QStringLiteral("vantrel-permit"));
    const OwnerCheck::Outcome outcome = check(owner);
    EXPECT_EQ(outcome.kind, Kind::noPassword);
    EXPECT_EQ(prompt.shown, 0);
}

TEST_F(PamOwnerCheckTest, MessagesOfTheModulesReachThePromptAndEchoedPromptsAreRefused) {
    {
        PamOwnerCheck owner(prompt, QStringLiteral("vantrel-chatty"));
        EXPECT_EQ(check(owner).kind, Kind::verified) << "messages mean the module did check something";
        EXPECT_GE(prompt.told.size(), 4);
        EXPECT_TRUE(prompt.asked.isEmpty());
        EXPECT_EQ(prompt.shown, 1);
        EXPECT_EQ(prompt.closes, 1);
    }
    // The password would show as it is typed: the conversation does not answer.
    ScriptedPrompt other;
    other.answers = {testPassword};
    PamOwnerCheck owner(other, QStringLiteral("vantrel-echo"));
    const OwnerCheck::Outcome outcome = check(owner);
    EXPECT_EQ(outcome.kind, Kind::failed);
    EXPECT_TRUE(other.asked.isEmpty());
}

TEST_F(PamOwnerCheckTest, ACallWhileACheckRunsJoinsIt) {
    // The prompt holds its answer until both calls were made.
    class HeldPrompt : public ScriptedPrompt {
    public:
        std::function<void(std::optional<SecretBytes>)> held;
        void ask(const QString& notice, std::function<void(std::optional<SecretBytes>)> answer) override {
            asked << notice;
            held = std::move(answer);
        }
    } held;
    PamOwnerCheck owner(held);
    QList<Kind> outcomes;
    owner.evaluate(QStringLiteral("open the Shot Log"), [&](OwnerCheck::Outcome o) { outcomes << o.kind; });
    ASSERT_TRUE(processUntil([&] { return bool(held.held); }));
    owner.evaluate(QStringLiteral("open the Shot Log"), [&](OwnerCheck::Outcome o) { outcomes << o.kind; });
    QString typed = testPassword;
    held.held(SecretBytes::take(typed));
    EXPECT_TRUE(typed.isEmpty());
    ASSERT_TRUE(processUntil([&] { return outcomes.size() == 2; }));
    EXPECT_EQ(outcomes, (QList<Kind>{Kind::verified, Kind::verified}));
    EXPECT_EQ(held.shown, 1);
}

TEST_F(PamOwnerCheckTest, GoingAwayDuringThePromptEndsTheTry) {
    class SilentPrompt : public ScriptedPrompt {
    public:
        bool asking = false;
        void ask(const QString&, std::function<void(std::optional<SecretBytes>)>) override { asking = true; }
    } silent;
    bool called = false;
    {
        PamOwnerCheck owner(silent);
        owner.evaluate(QStringLiteral("open the Shot Log"), [&](OwnerCheck::Outcome) { called = true; });
        ASSERT_TRUE(processUntil([&] { return silent.asking; }));
    } // waits for the worker, which the destructor released
    QCoreApplication::processEvents();
    EXPECT_FALSE(called);
}

// The gate with the real check and the dialog's model: what the person types goes through PAM.
TEST_F(PamOwnerCheckTest, TheGateOpensWithTheAccountsPasswordTypedInThePrompt) {
    UnlockPrompt typing;
    PamOwnerCheck owner(typing);
    VirtualTime time;
    QStringList recorded;
    LogLock::Services s;
    s.settings = [] { return LogLockSettings{true, 0}; };
    s.setAskToUnlock = [](bool) {};
    s.check = &owner;
    s.scheduler = &time;
    s.record = [&](const QString& event, const FlightRecorder::Fields&) { recorded << event; };
    LogLock gate(std::move(s));

    bool finished = false;
    gate.unlock([&] { finished = true; });
    ASSERT_TRUE(processUntil([&] { return typing.asking(); }));
    QString wrong = QStringLiteral("not it");
    typing.submit(wrong);
    ASSERT_TRUE(processUntil([&] { return typing.asking(); }));
    EXPECT_EQ(typing.notice(), QStringLiteral("That password is not right. Try again."));
    EXPECT_FALSE(gate.open());
    QString right = testPassword;
    typing.submit(right);
    ASSERT_TRUE(processUntil([&] { return finished; }));
    EXPECT_TRUE(gate.open());
    EXPECT_FALSE(typing.shown());
    EXPECT_EQ(recorded, QStringList{QStringLiteral("log-unlock")});

    // Locked while the prompt is up: the right password opens nothing.
    gate.lock();
    finished = false;
    gate.unlock([&] { finished = true; });
    ASSERT_TRUE(processUntil([&] { return typing.asking(); }));
    gate.lock();
    QString again = testPassword;
    typing.submit(again);
    ASSERT_TRUE(processUntil([&] { return finished; }));
    EXPECT_FALSE(gate.open());
    EXPECT_EQ(recorded.size(), 1);

    // Cancel: locked, no failure, nothing recorded.
    finished = false;
    gate.unlock([&] { finished = true; });
    ASSERT_TRUE(processUntil([&] { return typing.asking(); }));
    typing.cancel();
    ASSERT_TRUE(processUntil([&] { return finished; }));
    EXPECT_FALSE(gate.open());
    EXPECT_FALSE(gate.failure());
    EXPECT_EQ(recorded.size(), 1);
}

TEST(SecretBytesTest, TakesTheTextAndWipesItsOwnCopies) {
    QString typed = QStringLiteral("s\u00E9cret");
    typed.detach();
    SecretBytes secret = SecretBytes::take(typed);
    EXPECT_TRUE(typed.isEmpty());
    EXPECT_EQ(QByteArray(secret.data(), qsizetype(secret.size())), QStringLiteral("s\u00E9cret").toUtf8());
    char* copy = secret.mallocCopy();
    EXPECT_STREQ(copy, QStringLiteral("s\u00E9cret").toUtf8().constData());
    std::free(copy);
    SecretBytes moved = std::move(secret);
    EXPECT_EQ(secret.size(), 0u);
    EXPECT_EQ(moved.size(), QStringLiteral("s\u00E9cret").toUtf8().size());
}

TEST(PamSentenceTest, ChecksThatCouldNotBeMadeSaySo) {
    EXPECT_EQ(PamOwnerCheck::sentence(PAM_AUTH_ERR, QStringLiteral("Authentication failure")),
              QStringLiteral("Authentication failure."));
    EXPECT_EQ(PamOwnerCheck::sentence(PAM_ABORT, QStringLiteral("Critical error - immediate abort")),
              QStringLiteral("This computer cannot ask right now (Critical error - immediate abort)."));
    EXPECT_EQ(PamOwnerCheck::sentence(PAM_ABORT, QString()),
              QStringLiteral("This computer cannot ask right now."));
}

} // namespace
