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
#include <QStandardPaths>
#include <QTemporaryDir>

#include <deque>

namespace {

using Kind = OwnerCheck::Outcome::Kind;

// This holds a space and a letter that takes two bytes in UTF-8: 13 characters, 14 bytes. It must
// stay free of colons and line breaks, because the password file puts it between colons on one
// line.
const QString testPassword = QStringLiteral("c0rrect h\u00F6rse");

// The account's password state as the tests want it, whatever the account running them has.
PamOwnerCheck::PasswordProbe stateOf(PamOwnerCheck::PasswordState state) {
    // The account name is ignored and the captured state returned, so the system is not consulted.
    return [state](const QByteArray&) { return state; };
}
// Tests that mean to reach PAM pass this one: with locked or none, the check is expected to end
// before it asks anything.
const PamOwnerCheck::PasswordProbe usable = stateOf(PamOwnerCheck::PasswordState::usable);

// A prompt that answers from a script: each entry a password, or nothing for Cancel.
class ScriptedPrompt : public PasswordPrompt {
public:
    // Taken from the front, one per question. A script that has run out answers like Cancel, so a
    // check that asks more often than planned still ends.
    std::deque<std::optional<QString>> answers;
    // The texts are kept in the order they came, so a test can compare both their wording and
    // their number.
    QStringList reasons, asked, told;
    int shown = 0, checks = 0, closes = 0;

    // The callback is left unused: this prompt ends a question through the answer given to ask.
    void show(const QString& reason, std::function<void()>) override {
        ++shown;
        reasons << reason;
    }
    // Answers inside the call itself, so the check gets its password without the test having to
    // step in.
    void ask(const QString& notice, std::function<void(std::optional<SecretBytes>)> answer) override {
        asked << notice;
        std::optional<QString> next;
        if (!answers.empty()) {
            next = answers.front();
            answers.pop_front();
        }
        // Reached by a scripted Cancel and by an empty script alike.
        if (!next) return answer(std::nullopt);
        // SecretBytes::take empties the string it is given, so it gets a copy that may be changed.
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
    // Runs once, before the first test of this class. Each service gets a file named after it, and
    // most also a password file of their own, so one service's setup cannot change what another
    // shows.
    static void SetUpTestSuite() {
        // Looked at first: without the preloaded library the folder set at the end would have no
        // effect, and PAM would read the computer's own services.
        ASSERT_EQ(qgetenv("PAM_WRAPPER"), "1") << "run through CTest, which preloads pam_wrapper";
        // Held by a static pointer because GoogleTest makes a new fixture object for each test,
        // while the service files must last through all of them.
        folder = new QTemporaryDir();
        ASSERT_TRUE(folder->isValid());
        const QString services = folder->path() + QStringLiteral("/pam.d");
        ASSERT_TRUE(QDir().mkpath(services));
        const QString user = PamOwnerCheck::currentUser();
        ASSERT_FALSE(user.isEmpty());
        // Writes one line of name, password and allowed service. For an account ann and the
        // service vantrel it is "ann:", the password, then ":vantrel". It returns a value, so it
        // uses EXPECT: ASSERT works only in functions that return void.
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
            // PAM finds a service by its file name. Both lines name the same module, so it decides
            // about the password and then about the account.
            EXPECT_TRUE(TestFiles::write(services + QLatin1Char('/') + name,
                                         (QStringLiteral("auth required ") + module + QLatin1Char('\n') +
                                          QStringLiteral("account required ") + module + QLatin1Char('\n'))
                                             .toUtf8()));
        };
        // The allowed service is the name of the service itself, so the account step passes once
        // the password does.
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
        // The password file allows this very service, so a failure here comes from the echoed
        // question and not from the account step.
        service(QStringLiteral("vantrel-echo"), matrix + QStringLiteral(" echo passdb=") + echo);
        // The account may use another service only.
        const QString refusing = passdb(QStringLiteral("passdb-refusing"), QStringLiteral("another-service"));
        // The password in this file is the right one and the service in it is not, so the first
        // step passes and the account step refuses.
        service(QStringLiteral("vantrel-refusing"), matrix + QStringLiteral(" passdb=") + refusing);
        // The password file cannot be read: PAM has no way to check the account.
        service(QStringLiteral("vantrel-nodb"),
                matrix + QStringLiteral(" passdb=") + folder->path() + QStringLiteral("/no-such-passdb"));
        // Nothing is asked: an account without a password.
        service(QStringLiteral("vantrel-permit"), QStringLiteral(VANTREL_PAM_PERMIT));
        qputenv("PAM_WRAPPER_SERVICE_DIR", QFile::encodeName(services));
    }
    // Deleting the object removes the folder from disk. If the setup stopped before making it, the
    // pointer is still null and the delete does nothing.
    static void TearDownTestSuite() {
        delete folder;
        folder = nullptr;
    }

    // Starts a check and runs the event loop until the outcome arrives, so a test can read it like
    // a return value.
    OwnerCheck::Outcome check(PamOwnerCheck& owner) {
        std::optional<OwnerCheck::Outcome> outcome;
        owner.evaluate(QStringLiteral("open the Shot Log"), [&](OwnerCheck::Outcome o) { outcome = o; });
        EXPECT_TRUE(processUntil([&] { return outcome.has_value(); }));
        // If the wait ran out, the test has already failed above; the stand-by value spares
        // reading an empty optional and explains itself in the output.
        return outcome.value_or(OwnerCheck::Outcome{Kind::failed, QStringLiteral("no outcome")});
    }

    static inline QTemporaryDir* folder = nullptr;
    ScriptedPrompt prompt;
};

TEST_F(PamOwnerCheckTest, TheRightPasswordVerifiesTheOwner) {
    prompt.answers = {testPassword};
    PamOwnerCheck owner(prompt, PamOwnerCheck::service, {}, usable);
    const OwnerCheck::Outcome outcome = check(owner);
    EXPECT_EQ(outcome.kind, Kind::verified) << outcome.sentence.toStdString();
    EXPECT_EQ(prompt.reasons, QStringList{QStringLiteral("open the Shot Log")});
    // The first question carries an empty notice; a text comes with a question that follows a
    // wrong password.
    EXPECT_EQ(prompt.asked, QStringList{QString()});
    // One password was handed over, so checking is announced once. A cancelled question leaves
    // this count at 0.
    EXPECT_EQ(prompt.checks, 1);
    EXPECT_EQ(prompt.closes, 1);
}

TEST_F(PamOwnerCheckTest, AWrongPasswordIsAskedAgainUpToThreeTimes) {
    struct Case {
        std::deque<std::optional<QString>> answers;
        Kind kind;
        // How many questions the answers lead to. With three wrong passwords it is 3: the third
        // ends the check as failed and no fourth is asked.
        int asks;
    };
    const QString again = QStringLiteral("That password is not right. Try again.");
    for (const Case& c :
         {Case{{QStringLiteral("wrong"), testPassword}, Kind::verified, 2},
          Case{{QStringLiteral("wrong"), QStringLiteral("worse"), testPassword}, Kind::verified, 3},
          Case{{QStringLiteral("wrong"), QStringLiteral("worse"), QStringLiteral("worst")}, Kind::failed, 3},
          Case{{QStringLiteral("wrong"), std::nullopt}, Kind::cancelled, 2}}) {
        // A new prompt for each row, so the counts below belong to that row alone.
        ScriptedPrompt p;
        p.answers = c.answers;
        PamOwnerCheck owner(p, PamOwnerCheck::service, {}, usable);
        std::optional<OwnerCheck::Outcome> outcome;
        owner.evaluate(QStringLiteral("open the Shot Log"), [&](OwnerCheck::Outcome o) { outcome = o; });
        ASSERT_TRUE(processUntil([&] { return outcome.has_value(); }));
        EXPECT_EQ(outcome->kind, c.kind) << outcome->sentence.toStdString();
        // ASSERT, because the lines below read entries by position and need that many to be there.
        ASSERT_EQ(p.asked.size(), c.asks);
        EXPECT_EQ(p.asked.first(), QString());
        // Starts at 1 because entry 0 is the first question with its empty notice. With three
        // questions, entries 1 and 2 must carry the text.
        for (int i = 1; i < c.asks; ++i)
            EXPECT_EQ(p.asked.at(i), again);
        EXPECT_EQ(p.shown, 1) << "one prompt for every try";
        EXPECT_EQ(p.closes, 1);
        // Of these outcomes, the failed one has a sentence to show; verified and cancelled leave
        // it empty.
        if (c.kind == Kind::failed)
            EXPECT_EQ(outcome->sentence, QStringLiteral("That password is not right."));
        else
            EXPECT_TRUE(outcome->sentence.isEmpty());
    }
}

TEST_F(PamOwnerCheckTest, CancelInThePromptIsNoFailure) {
    prompt.answers = {std::nullopt};
    PamOwnerCheck owner(prompt, PamOwnerCheck::service, {}, usable);
    const OwnerCheck::Outcome outcome = check(owner);
    EXPECT_EQ(outcome.kind, Kind::cancelled);
    EXPECT_TRUE(outcome.sentence.isEmpty());
    // There was no password to check, so the prompt never went into its checking state.
    EXPECT_EQ(prompt.checks, 0);
    EXPECT_EQ(prompt.closes, 1);
}

TEST_F(PamOwnerCheckTest, AServiceThatDoesNotExistLeavesASentenceAndNoPrompt) {
    // An answer is ready although none should be wanted, so a prompt opened here would be answered
    // and show up in the count below.
    prompt.answers = {testPassword};
    PamOwnerCheck owner(prompt, QStringLiteral("vantrel-no-such-service"), {}, usable);
    const OwnerCheck::Outcome outcome = check(owner);
    EXPECT_EQ(outcome.kind, Kind::failed);
    // Just the beginning is compared, which leaves the sentence free to go on with more detail.
    EXPECT_TRUE(outcome.sentence.startsWith(QStringLiteral("This computer cannot ask right now")))
        << outcome.sentence.toStdString();
    EXPECT_EQ(prompt.shown, 0);
}

TEST_F(PamOwnerCheckTest, AnAccountTheServiceRefusesFailsAfterTheRightPassword) {
    prompt.answers = {testPassword};
    PamOwnerCheck owner(prompt, QStringLiteral("vantrel-refusing"), {}, usable);
    const OwnerCheck::Outcome outcome = check(owner);
    EXPECT_EQ(outcome.kind, Kind::failed);
    EXPECT_FALSE(outcome.sentence.isEmpty());
    // A refused account is not treated as a wrong password: the question is not asked again.
    EXPECT_EQ(prompt.asked.size(), 1);
}

TEST_F(PamOwnerCheckTest, APassWithoutAnyQuestionMeansNoPassword) {
    PamOwnerCheck owner(prompt, QStringLiteral("vantrel-permit"), {}, usable);
    const OwnerCheck::Outcome outcome = check(owner);
    // The probe said usable, so this result comes from how PAM passed: with no question and no
    // message. The chatty service below also asks nothing, but its messages make it verified.
    EXPECT_EQ(outcome.kind, Kind::noPassword);
    EXPECT_EQ(prompt.shown, 0);
}

TEST_F(PamOwnerCheckTest, MessagesOfTheModulesReachThePromptAndEchoedPromptsAreRefused) {
    {
        PamOwnerCheck owner(prompt, QStringLiteral("vantrel-chatty"), {}, usable);
        EXPECT_EQ(check(owner).kind, Kind::verified) << "messages mean the module did check something";
        // num_lines=2 with both info and error gives two messages of each kind, 2 x 2 = 4.
        EXPECT_GE(prompt.told.size(), 4);
        EXPECT_TRUE(prompt.asked.isEmpty());
        EXPECT_EQ(prompt.shown, 1);
        EXPECT_EQ(prompt.closes, 1);
    }
    // The password would show as it is typed: the conversation does not answer.
    ScriptedPrompt other;
    // The right password is ready, so the failure cannot come from a missing or wrong answer.
    other.answers = {testPassword};
    PamOwnerCheck owner(other, QStringLiteral("vantrel-echo"), {}, usable);
    const OwnerCheck::Outcome outcome = check(owner);
    EXPECT_EQ(outcome.kind, Kind::failed);
    EXPECT_TRUE(other.asked.isEmpty());
}

TEST_F(PamOwnerCheckTest, ACallWhileACheckRunsJoinsIt) {
    // The prompt holds its answer until both calls were made.
    class HeldPrompt : public ScriptedPrompt {
    public:
        // The check's own callback, kept so the test can answer when it chooses. It stays empty
        // until the question comes.
        std::function<void(std::optional<SecretBytes>)> held;
        void ask(const QString& notice, std::function<void(std::optional<SecretBytes>)> answer) override {
            asked << notice;
            held = std::move(answer);
        }
    } held;
    PamOwnerCheck owner(held, PamOwnerCheck::service, {}, usable);
    QList<Kind> outcomes;
    owner.evaluate(QStringLiteral("open the Shot Log"), [&](OwnerCheck::Outcome o) { outcomes << o.kind; });
    // Waits until the question is open, so the second call surely falls into a check that is still
    // running.
    ASSERT_TRUE(processUntil([&] { return bool(held.held); }));
    owner.evaluate(QStringLiteral("open the Shot Log"), [&](OwnerCheck::Outcome o) { outcomes << o.kind; });
    QString typed = testPassword;
    held.held(SecretBytes::take(typed));
    // Handing the password over leaves nothing in the caller's string.
    EXPECT_TRUE(typed.isEmpty());
    ASSERT_TRUE(processUntil([&] { return outcomes.size() == 2; }));
    // Both callers hear the result of the one check, and the prompt was shown a single time.
    EXPECT_EQ(outcomes, (QList<Kind>{Kind::verified, Kind::verified}));
    EXPECT_EQ(held.shown, 1);
}

TEST_F(PamOwnerCheckTest, GoingAwayDuringThePromptEndsTheTry) {
    class SilentPrompt : public ScriptedPrompt {
    public:
        // Tells that the question came. The answer callback is dropped, so the check is still
        // waiting when its owner goes away.
        bool asking = false;
        void ask(const QString&, std::function<void(std::optional<SecretBytes>)>) override { asking = true; }
    } silent;
    // Like the prompt, this is declared outside the block, so it outlives the owner and a late
    // callback would still have something valid to write to.
    bool called = false;
    {
        PamOwnerCheck owner(silent, PamOwnerCheck::service, {}, usable);
        owner.evaluate(QStringLiteral("open the Shot Log"), [&](OwnerCheck::Outcome) { called = true; });
        ASSERT_TRUE(processUntil([&] { return silent.asking; }));
    } // waits for the worker, which the destructor released
    // Delivers what may still be queued; without this a late callback would go unnoticed.
    QCoreApplication::processEvents();
    EXPECT_FALSE(called);
}

TEST_F(PamOwnerCheckTest, APasswordThatCannotBeTypedIsNotAskedFor) {
    using State = PamOwnerCheck::PasswordState;
    struct Case {
        State state;
        Kind kind;
        int asks;
        QString sentence; // why nothing was asked
    };
    const QString locked = "Your account's password is locked, so the log opens without asking.";
    const QString none = "This computer has no password, so the log opens without asking.";
    // Locked and none end without a prompt, each with its own sentence. Unknown goes the same way
    // as usable: PAM is asked.
    for (const Case& c : {Case{State::locked, Kind::noPassword, 0, locked}, Case{State::none, Kind::noPassword, 0, none},
                          Case{State::usable, Kind::verified, 1, {}}, Case{State::unknown, Kind::verified, 1, {}}}) {
        ScriptedPrompt p;
        p.answers = {testPassword};
        QList<QByteArray> probed;
        PamOwnerCheck owner(p, PamOwnerCheck::service, {}, [&probed, c](const QByteArray& user) {
            probed << user;
            return c.state;
        });
        std::optional<OwnerCheck::Outcome> outcome;
        owner.evaluate(QStringLiteral("open the Shot Log"), [&](OwnerCheck::Outcome o) { outcome = o; });
        ASSERT_TRUE(processUntil([&] { return outcome.has_value(); }));
        EXPECT_EQ(outcome->kind, c.kind) << int(c.state);
        EXPECT_EQ(outcome->sentence, c.sentence) << int(c.state);
        EXPECT_EQ(p.asked.size(), c.asks);
        // These rows ask at most once, so the prompt is shown as often as it asks: 0 or 1 times.
        EXPECT_EQ(p.shown, c.asks);
        // The state is looked up once per check, for the account running the test.
        EXPECT_EQ(probed, QList<QByteArray>{PamOwnerCheck::currentUser().toLocal8Bit()});
    }
}

TEST_F(PamOwnerCheckTest, AnAccountPamCannotCheckOpensWithoutAsking) {
    // pam_matrix cannot read its password file: PAM has no way to check the account.
    prompt.answers = {testPassword, testPassword, testPassword};
    // The probe says usable, so the noPassword below must come from what PAM answers and not from
    // the account's password state.
    PamOwnerCheck owner(prompt, QStringLiteral("vantrel-nodb"), {}, usable);
    const OwnerCheck::Outcome outcome = check(owner);
    EXPECT_EQ(outcome.kind, Kind::noPassword) << outcome.sentence.toStdString();
}

// An account with a locked password (autologin, key-only): its Shot Log opens, saying that this
// computer cannot ask, and "ask to unlock" can be switched off without a password.
TEST_F(PamOwnerCheckTest, AnAccountWithALockedPasswordOpensItsShotLog) {
    UnlockPrompt typing;
    PamOwnerCheck owner(typing, PamOwnerCheck::service, {}, stateOf(PamOwnerCheck::PasswordState::locked));
    // The prompt, the check, the clock and the settings are declared before the gate that uses
    // them, so they are destroyed after it.
    VirtualTime time;
    LogLockSettings settings{true, 0};
    LogLock::Services s;
    // Reading and writing go to the same object: what the gate stores through setAskToUnlock is
    // what it reads next, and what the last expectation looks at.
    s.settings = [&] { return settings; };
    s.setAskToUnlock = [&](bool on) { settings.askToUnlock = on; };
    s.check = &owner;
    s.scheduler = &time;
    s.record = [](const QString&, const FlightRecorder::Fields&) {};
    LogLock gate(std::move(s));

    bool finished = false;
    gate.unlock([&] { finished = true; });
    ASSERT_TRUE(processUntil([&] { return finished; }));
    EXPECT_TRUE(gate.open());
    EXPECT_TRUE(gate.cannotAsk());
    // It says the password is locked, not that there is none.
    EXPECT_EQ(gate.cannotAskLine(), "Your account's password is locked, so the log opens without asking.");
    EXPECT_FALSE(gate.failure());
    EXPECT_FALSE(typing.shown()) << "no password is asked for";

    // Locked again (the screen locked): switching asking off checks again and goes through.
    gate.lock();
    // Opening without a question does not keep the log open: locking works as for an account with
    // a password.
    EXPECT_FALSE(gate.open());
    bool confirmed = false;
    gate.requestTurningAskingOff([&] { confirmed = true; });
    ASSERT_TRUE(processUntil([&] { return confirmed; }));
    EXPECT_FALSE(typing.shown());
    // Switching off takes two steps: the callback above reports that the check went through, then
    // this call stores the new value.
    EXPECT_TRUE(gate.turnAskingOff());
    EXPECT_FALSE(settings.askToUnlock);
}

// The gate with the real check and the dialog's model: what the person types goes through PAM.
TEST_F(PamOwnerCheckTest, TheGateOpensWithTheAccountsPasswordTypedInThePrompt) {
    UnlockPrompt typing;
    PamOwnerCheck owner(typing, PamOwnerCheck::service, {}, usable);
    VirtualTime time;
    QStringList recorded;
    LogLock::Services s;
    // The settings stay fixed with asking on, and the setter does nothing, since this test does
    // not switch asking off.
    s.settings = [] { return LogLockSettings{true, 0}; };
    s.setAskToUnlock = [](bool) {};
    s.check = &owner;
    s.scheduler = &time;
    s.record = [&](const QString& event, const FlightRecorder::Fields&) { recorded << event; };
    LogLock gate(std::move(s));

    bool finished = false;
    gate.unlock([&] { finished = true; });
    // A password can be submitted once the question is open; PAM's part runs while the event loop
    // turns.
    ASSERT_TRUE(processUntil([&] { return typing.asking(); }));
    QString wrong = QStringLiteral("not it");
    typing.submit(wrong);
    ASSERT_TRUE(processUntil([&] { return typing.asking(); }));
    // The notice shows that this is the second question and not still the first.
    EXPECT_EQ(typing.notice(), QStringLiteral("That password is not right. Try again."));
    EXPECT_FALSE(gate.open());
    QString right = testPassword;
    typing.submit(right);
    ASSERT_TRUE(processUntil([&] { return finished; }));
    EXPECT_TRUE(gate.open());
    EXPECT_FALSE(typing.shown());
    // One event for the whole unlock: the wrong try before it leaves no record.
    EXPECT_EQ(recorded, QStringList{QStringLiteral("log-unlock")});

    // Locked while the prompt is up: the right password opens nothing.
    gate.lock();
    // Reset before each further unlock, or the wait for it would end at once on the earlier
    // result.
    finished = false;
    gate.unlock([&] { finished = true; });
    ASSERT_TRUE(processUntil([&] { return typing.asking(); }));
    // The prompt is still open here. The check runs to its end and reports that it finished, but
    // the gate stays closed and records nothing.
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
    // A QStringLiteral refers to constant data. Detaching gives the string a buffer of its own,
    // one that may be overwritten.
    typed.detach();
    SecretBytes secret = SecretBytes::take(typed);
    EXPECT_TRUE(typed.isEmpty());
    // The size counts UTF-8 bytes, not characters: the six letters here make 7 bytes, because the
    // accented one takes two.
    EXPECT_EQ(QByteArray(secret.data(), qsizetype(secret.size())), QStringLiteral("s\u00E9cret").toUtf8());
    // A copy ending in a zero byte, made with malloc because PAM frees the answers of a
    // conversation with free. Whoever receives it owns it.
    char* copy = secret.mallocCopy();
    EXPECT_STREQ(copy, QStringLiteral("s\u00E9cret").toUtf8().constData());
    std::free(copy);
    SecretBytes moved = std::move(secret);
    // Moving leaves the source empty, so the secret is held in one place.
    EXPECT_EQ(secret.size(), 0u);
    EXPECT_EQ(moved.size(), QStringLiteral("s\u00E9cret").toUtf8().size());
}

TEST(PamSentenceTest, ChecksThatCouldNotBeMadeSaySoInOurOwnWords) {
    struct Case {
        int result;
        QString sentence;
    };
    // Several results share a sentence: too many tries reads like a wrong password, and the last
    // three all say that the computer cannot ask.
    for (const Case& c :
         {Case{PAM_AUTH_ERR, QStringLiteral("That password is not right.")},
          Case{PAM_MAXTRIES, QStringLiteral("That password is not right.")},
          Case{PAM_ACCT_EXPIRED, QStringLiteral("This account has expired.")},
          Case{PAM_AUTHTOK_EXPIRED, QStringLiteral("Your password has expired. Change it, then try again.")},
          Case{PAM_ABORT, QStringLiteral("This computer cannot ask right now.")},
          Case{PAM_SYSTEM_ERR, QStringLiteral("This computer cannot ask right now.")},
          Case{PAM_OPEN_ERR, QStringLiteral("This computer cannot ask right now.")}}) {
        const QString said = PamOwnerCheck::sentence(c.result);
        EXPECT_EQ(said, c.sentence) << c.result;
        // PAM's own text never shows.
        EXPECT_FALSE(
            said.contains(QString::fromLocal8Bit(pam_strerror(nullptr, c.result)), Qt::CaseInsensitive))
            << said.toStdString();
    }
}

TEST(PasswordStateTest, ReadsTheStatusOfPasswdForTheAccount) {
    using State = PamOwnerCheck::PasswordState;
    struct Case {
        QByteArray output;
        State state;
    };
    // The second word decides: L and LK mean locked, NP none, P and PS usable. The annie row
    // begins with the letters of ann but is another account, so it gives unknown, as do an
    // unfamiliar word and empty output.
    for (const Case& c :
         {Case{"ann L 2025-05-20 0 99999 7 -1\n", State::locked},
          Case{"ann LK 2025-05-20 0 99999 7 -1 (Password locked.)\n", State::locked},
          Case{"ann NP 2025-05-20 0 99999 7 -1\n", State::none},
          Case{"ann P 2025-05-20 0 99999 7 -1\n", State::usable},
          Case{"ann PS 2025-05-20 0 99999 7 -1 (Password set, SHA512 crypt.)\n", State::usable},
          Case{"annie L 2025-05-20 0 99999 7 -1\n", State::unknown},
          Case{"ann ?? 2025-05-20\n", State::unknown}, Case{"", State::unknown}})
        EXPECT_EQ(PamOwnerCheck::parseStatus(c.output, "ann"), c.state) << c.output.constData();
}

TEST(PasswordStateTest, PasswdAnswersForTheAccountRunningTheTest) {
    if (QStandardPaths::findExecutable(QStringLiteral("passwd")).isEmpty()) GTEST_SKIP() << "no passwd here";
    const QByteArray user = PamOwnerCheck::currentUser().toLocal8Bit();
    // The real passwd program, without the PAM stand-in this test program runs with.
    const QByteArray preload = qgetenv("LD_PRELOAD"), wrapper = qgetenv("PAM_WRAPPER");
    // A program started from here inherits this environment, so both variables have to go first.
    // The library already loaded into this process stays loaded.
    qunsetenv("LD_PRELOAD");
    qunsetenv("PAM_WRAPPER");
    const PamOwnerCheck::PasswordState state = PamOwnerCheck::passwordState(user);
    // Put back before the expectations, because the setup of the PAM tests requires PAM_WRAPPER to
    // be 1.
    qputenv("LD_PRELOAD", preload);
    qputenv("PAM_WRAPPER", wrapper);
    EXPECT_NE(state, PamOwnerCheck::PasswordState::unknown)
        << "passwd -S answers for one's own account without privileges";
    // A name beginning with a dash would read as an option on a command line; it has to give
    // unknown.
    EXPECT_EQ(PamOwnerCheck::passwordState("-S"), PamOwnerCheck::PasswordState::unknown);
}

} // namespace
