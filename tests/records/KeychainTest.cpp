// The Keychain item over an in-memory keyring.
#include "records/Keychain.h"

#include "EventWait.h"
#include "Latch.h"
#include "MemorySecretStore.h"
#include "TestEnv.h"

#include "records/Race.h"

#include <QCoreApplication>
#include <QThread>

#include <mutex>
#include <set>
#include <thread>

class KeychainTest : public TempFolders {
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
    // Link's secret read as a page or the person would have it read, waited for.
    static Keychain::Found readNow(Keychain::Asking asking) {
        std::optional<Keychain::Found> got;
        Keychain::read(Keychain::linkSecret, nullptr, [&got](const Keychain::Found& found) { got = found; }, asking);
        EXPECT_TRUE(processUntil([&] { return got.has_value(); }));
        return got.value_or(Keychain::Found());
    }
    // How often the keyring was read (each read of a locked item is an unlock prompt).
    int finds() { return store->read(store->finds); }
    std::shared_ptr<MemorySecretStore> store;
};

TEST_F(KeychainTest, WriteAddsThenReplacesAndReadGivesTheLastValue) {
    EXPECT_EQ(Keychain::read(Keychain::linkSecret), std::nullopt);
    EXPECT_TRUE(Keychain::write(Keychain::linkSecret, "first/secret+é"));
    EXPECT_EQ(store->adds, 1);
    EXPECT_TRUE(Keychain::write(Keychain::linkSecret, "second"));
    EXPECT_EQ(store->adds, 1) << "the second write updates the item";
    EXPECT_EQ(Keychain::read(Keychain::linkSecret), "second");
    EXPECT_EQ(store->items.keys(), (QList<QPair<QString, QString>>{{"com.orvane.vantrel", "link-secret-access-key"}}));
    EXPECT_EQ(store->items.first(), "second");
}

TEST_F(KeychainTest, EmptyValueRemovesTheItem) {
    ASSERT_TRUE(Keychain::write("account", "value"));
    EXPECT_TRUE(Keychain::write("account", ""));
    EXPECT_EQ(Keychain::read("account"), std::nullopt);
    EXPECT_TRUE(store->items.isEmpty());
}

TEST_F(KeychainTest, RemovingAnAbsentItemIsSilent) {
    Keychain::remove("nothing-here");
    EXPECT_TRUE(events().isEmpty());
}

TEST_F(KeychainTest, DataThatIsNotUtf8ReadsAsNothing) {
    store->items.insert({"com.orvane.vantrel", "broken"}, QByteArray("\xff\xfe\x80", 3));
    EXPECT_EQ(Keychain::read("broken"), std::nullopt);
}

TEST_F(KeychainTest, RefusedWriteAnswersFalseAndRecordsNoValue) {
    store->refuseWith = SecretStore::unavailable;
    EXPECT_FALSE(Keychain::write(Keychain::linkSecret, "top-secret-value"));
    const QList<QJsonObject> records = events("keychain-write-failed");
    ASSERT_EQ(records.size(), 1);
    EXPECT_EQ(records[0]["account"].toString(), "link-secret-access-key");
    EXPECT_EQ(records[0]["status"].toString(), "2");
    EXPECT_FALSE(TestFiles::read(support() + "/diagnostics.jsonl").contains("top-secret-value"));
}

TEST_F(KeychainTest, EveryCallRunsOnTheKeyringsOwnThreadAndAnswersComeOnTheMainThread) {
    std::mutex lock;
    std::set<std::thread::id> threads;
    store->asking = [&] {
        std::lock_guard hold(lock);
        threads.insert(std::this_thread::get_id());
    };
    QObject context;
    std::optional<bool> written;
    std::optional<Keychain::Found> found;
    bool answeredOnMain = true;
    Keychain::write(Keychain::linkSecret, "value", &context, [&](bool stored) {
        answeredOnMain = answeredOnMain && QThread::currentThread() == qApp->thread();
        written = stored;
    });
    Keychain::read(Keychain::linkSecret, &context, [&](const Keychain::Found& answer) {
        answeredOnMain = answeredOnMain && QThread::currentThread() == qApp->thread();
        found = answer;
    });
    // Nothing is answered on the caller's stack.
    EXPECT_FALSE(written);
    EXPECT_FALSE(found);
    ASSERT_TRUE(processUntil([&] { return written && found; }));
    EXPECT_TRUE(*written);
    EXPECT_EQ(*found, (Keychain::Found{QStringLiteral("value"), false}));
    EXPECT_TRUE(answeredOnMain);
    Keychain::remove(Keychain::linkSecret); // the blocking forms go there too
    std::lock_guard hold(lock);
    ASSERT_EQ(threads.size(), 1u);
    EXPECT_NE(*threads.begin(), std::this_thread::get_id());
    store->asking = nullptr;
}

TEST_F(KeychainTest, ReadsAskedWhileOneWaitsShareItsAnswerAndAReadAfterAChangeAsksAfresh) {
    auto prompt = std::make_shared<Latch>();
    store->asking = [prompt] { prompt->wait(); };
    QObject context;
    QList<Keychain::Found> early;
    std::optional<Keychain::Found> late;
    std::optional<bool> written;
    for (int i = 0; i < 3; ++i)
        Keychain::read(Keychain::linkSecret, &context, [&](const Keychain::Found& found) { early << found; });
    Keychain::write(Keychain::linkSecret, "stored", &context, [&](bool stored) { written = stored; });
    Keychain::read(Keychain::linkSecret, &context, [&](const Keychain::Found& found) { late = found; });
    QCoreApplication::processEvents();
    EXPECT_TRUE(early.isEmpty());
    prompt->open();
    ASSERT_TRUE(processUntil([&] { return early.size() == 3 && written && late; }));
    for (const Keychain::Found& found : early)
        EXPECT_EQ(found, Keychain::Found());
    EXPECT_EQ(late->text, "stored");
    EXPECT_EQ(store->read(store->finds), 2) << "one read for the three asked together, one after the write";
    store->asking = nullptr;
}

TEST_F(KeychainTest, AContextThatIsGoneGetsNoAnswer) {
    auto prompt = std::make_shared<Latch>();
    store->asking = [prompt] { prompt->wait(); };
    auto context = std::make_unique<QObject>();
    bool answered = false;
    Keychain::read(Keychain::linkSecret, context.get(), [&](const Keychain::Found&) { answered = true; });
    Keychain::write(Keychain::linkSecret, "x", context.get(), [&](bool) { answered = true; });
    context.reset();
    prompt->open();
    bool after = false;
    QObject other;
    Keychain::read(Keychain::linkSecret, &other, [&](const Keychain::Found&) { after = true; });
    ASSERT_TRUE(processUntil([&] { return after; }));
    EXPECT_FALSE(answered);
    store->asking = nullptr;
}

TEST_F(KeychainTest, AnItemInALockedKeyringReadsAsLocked) {
    ASSERT_TRUE(Keychain::write(Keychain::linkSecret, "secret"));
    store->isLocked = true;
    EXPECT_EQ(Keychain::find(Keychain::linkSecret), (Keychain::Found{std::nullopt, true}));
    EXPECT_EQ(Keychain::read(Keychain::linkSecret), std::nullopt);
    // Without an item there is nothing locked to speak of.
    EXPECT_EQ(Keychain::find("no-such-account"), Keychain::Found());
}

TEST_F(KeychainTest, AWaitingFindEndsWithNothingWhenCancelled) {
    auto prompt = std::make_shared<Latch>();
    CancelToken cancel;
    // The keyring takes the call up and asks the person; meanwhile the caller's limit passes.
    store->asking = [prompt, &cancel] {
        cancel.cancel();
        prompt->wait();
    };
    EXPECT_EQ(Keychain::find(Keychain::linkSecret, &cancel), std::nullopt);
    prompt->open();
    EXPECT_EQ(Keychain::find(Keychain::linkSecret), Keychain::Found());
    store->asking = nullptr;
}

// Reads made because a page came into view do not have a keyring whose unlock prompt was cancelled
// ask again: they answer "locked" at once, until a read the person asked for finds it open or the
// account is written.
TEST_F(KeychainTest, AfterACancelledUnlockOnlyThePersonsReadsAskTheKeyringAgain) {
    using Asking = Keychain::Asking;
    using Found = Keychain::Found;
    ASSERT_TRUE(Keychain::write(Keychain::linkSecret, "secret"));
    const Found locked{std::nullopt, true};
    store->isLocked = true;
    int asked = finds();
    EXPECT_EQ(readNow(Asking::unlessDeclined), locked); // the page's first read: the prompt, cancelled
    EXPECT_EQ(finds(), ++asked);
    for (int reopen = 0; reopen < 3; ++reopen)
        EXPECT_EQ(readNow(Asking::unlessDeclined), locked);
    EXPECT_EQ(finds(), asked) << "the page shown again asks nothing";

    EXPECT_EQ(readNow(Asking::always), locked); // the person came to the field, and cancelled again
    EXPECT_EQ(finds(), ++asked);
    EXPECT_EQ(readNow(Asking::unlessDeclined), locked);
    EXPECT_EQ(finds(), asked);
    store->isLocked = false;
    EXPECT_EQ(readNow(Asking::always), (Found{QStringLiteral("secret"), false})); // unlocked this time
    EXPECT_EQ(readNow(Asking::unlessDeclined), (Found{QStringLiteral("secret"), false}));
    EXPECT_EQ(finds(), asked + 2) << "an open keyring is read as before";
    asked = finds();

    // Declined again, then the key typed and stored: the keyring is open to the page again.
    store->isLocked = true;
    EXPECT_EQ(readNow(Asking::unlessDeclined), locked);
    store->isLocked = false;
    ASSERT_TRUE(Keychain::write(Keychain::linkSecret, "typed"));
    EXPECT_EQ(readNow(Asking::unlessDeclined), (Found{QStringLiteral("typed"), false}));
    EXPECT_EQ(finds(), asked + 2);
}

// What is known of a locked keyring, asked nothing: a cancelled unlock prompt, or a lock seen by a
// recheck, makes the account known to be locked and says so on the main thread; a keyring that locked
// by itself is still asked once by a read that may ask; a read or recheck that finds it open, or a
// write, makes it open again.
TEST_F(KeychainTest, WhatIsKnownOfALockedKeyringFollowsReadsRechecksAndWrites) {
    using Asking = Keychain::Asking;
    using Found = Keychain::Found;
    ASSERT_TRUE(Keychain::write(Keychain::linkSecret, "secret"));
    QCoreApplication::processEvents(); // what the write said of an earlier test's lock
    int told = 0;
    QObject context;
    Keychain::watchLocked(&context, [&told] { ++told; });
    const Found locked{std::nullopt, true};
    EXPECT_FALSE(Keychain::knownLocked(Keychain::linkSecret));

    // Locked by the desktop: a recheck sees it, without a prompt.
    store->isLocked = true;
    int asked = finds();
    Keychain::recheck(Keychain::linkSecret);
    ASSERT_TRUE(processUntil([&] { return told == 1; }));
    EXPECT_TRUE(Keychain::knownLocked(Keychain::linkSecret));
    EXPECT_EQ(finds(), asked) << "a recheck never reads the secret (which would ask to unlock)";
    Keychain::recheck(Keychain::linkSecret);
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
    EXPECT_EQ(told, 1) << "nothing changed: nothing said";

    // The first read that may ask does ask (once); cancelled, the next ones do not.
    EXPECT_EQ(readNow(Asking::unlessDeclined), locked);
    EXPECT_EQ(finds(), ++asked);
    EXPECT_EQ(readNow(Asking::unlessDeclined), locked);
    EXPECT_EQ(finds(), asked);
    EXPECT_EQ(told, 1);
    // A recheck that still finds it locked keeps the cancelled prompt in mind.
    Keychain::recheck(Keychain::linkSecret);
    EXPECT_EQ(readNow(Asking::unlessDeclined), locked);
    EXPECT_EQ(finds(), asked);

    // Unlocked in another program: the recheck says so, and the secret is read again.
    store->isLocked = false;
    Keychain::recheck(Keychain::linkSecret);
    ASSERT_TRUE(processUntil([&] { return told == 2; }));
    EXPECT_FALSE(Keychain::knownLocked(Keychain::linkSecret));
    EXPECT_EQ(readNow(Asking::unlessDeclined), (Found{QStringLiteral("secret"), false}));

    // A cancelled prompt makes it known to be locked; a write opens it again.
    store->isLocked = true;
    EXPECT_EQ(readNow(Asking::always), locked);
    ASSERT_TRUE(processUntil([&] { return told == 3; }));
    EXPECT_TRUE(Keychain::knownLocked(Keychain::linkSecret));
    store->isLocked = false;
    ASSERT_TRUE(Keychain::write(Keychain::linkSecret, "typed"));
    ASSERT_TRUE(processUntil([&] { return told == 4; }));
    EXPECT_FALSE(Keychain::knownLocked(Keychain::linkSecret));
}

// A read that never asks (a shot's arrival, its card, a delivery) finds a locked keyring locked at
// once: it does not raise the unlock prompt (the store's prompting read), and it does not wait behind
// a read whose prompt is up. The next read that may ask still asks.
TEST_F(KeychainTest, AReadThatNeverAsksAnswersLockedAtOnceWithoutAPrompt) {
    using Asking = Keychain::Asking;
    using Found = Keychain::Found;
    ASSERT_TRUE(Keychain::write(Keychain::linkSecret, "secret"));
    const Found locked{std::nullopt, true};
    store->isLocked = true;
    const int asked = finds();
    EXPECT_EQ(readNow(Asking::never), locked);
    EXPECT_EQ(Keychain::find(Keychain::linkSecret, nullptr, Asking::never), locked);
    EXPECT_EQ(finds(), asked) << "the keyring was asked to unlock";
    EXPECT_TRUE(Keychain::knownLocked(Keychain::linkSecret));

    // The person's read raises the prompt, which stays up; a delivery's read meanwhile answers.
    auto prompt = std::make_shared<Latch>();
    auto promptUp = std::make_shared<Latch>();
    store->asking = [prompt, promptUp] {
        promptUp->open();
        prompt->wait();
    };
    std::optional<Found> persons;
    QObject context;
    Keychain::read(Keychain::linkSecret, &context, [&](const Found& found) { persons = found; }, Asking::always);
    ASSERT_TRUE(promptUp->wait());
    std::optional<Found> delivery;
    Keychain::read(Keychain::linkSecret, &context, [&](const Found& found) { delivery = found; }, Asking::never);
    ASSERT_TRUE(processUntil([&] { return delivery.has_value(); }));
    EXPECT_EQ(*delivery, locked);
    EXPECT_FALSE(persons.has_value());
    // Unlocked at the prompt.
    store->isLocked = false;
    prompt->open();
    ASSERT_TRUE(processUntil([&] { return persons.has_value(); }));
    EXPECT_EQ(*persons, (Found{QStringLiteral("secret"), false}));
    store->asking = nullptr;
    EXPECT_EQ(readNow(Asking::never), (Found{QStringLiteral("secret"), false}));
}

// Rechecks asked while one waits for its turn are that one: a storm of keyring signals makes one
// more look, not one per signal.
TEST_F(KeychainTest, RechecksAskedWhileOneWaitsAreOne) {
    ASSERT_TRUE(Keychain::write(Keychain::linkSecret, "secret"));
    auto held = std::make_shared<Latch>();
    auto looking = std::make_shared<Latch>();
    store->checking = [held, looking] {
        looking->open();
        held->wait();
    };
    const int before = store->read(store->lockChecks);
    Keychain::recheck(Keychain::linkSecret);
    ASSERT_TRUE(looking->wait());
    for (int i = 0; i < 1000; ++i)
        Keychain::recheck(Keychain::linkSecret);
    store->isLocked = true;
    held->open();
    ASSERT_TRUE(processUntil([&] { return Keychain::knownLocked(Keychain::linkSecret); }));
    // One more recheck after all of them: when it is seen, the ones before it are done.
    store->isLocked = false;
    Keychain::recheck(Keychain::linkSecret);
    ASSERT_TRUE(processUntil([&] { return !Keychain::knownLocked(Keychain::linkSecret); }));
    EXPECT_LE(store->read(store->lockChecks) - before, 3) << "the running one, one for the 1000, the last";
}

// A read that never asks reads what a change still to come leaves, but does not wait for a change
// whose prompt is before the person (the secret saved into a locked keyring): it reads the keyring as
// it is, locked, at once.
TEST_F(KeychainTest, AReadThatNeverAsksWaitsForAChangeUnlessItsPromptIsUp) {
    using Found = Keychain::Found;
    ASSERT_TRUE(Keychain::write(Keychain::linkSecret, "before"));
    QObject context;
    for (const bool prompt : {false, true}) {
        SCOPED_TRACE(prompt ? "the change's prompt is up" : "the change runs without a prompt");
        store->isLocked = prompt;
        auto release = std::make_shared<Latch>();
        auto held = std::make_shared<Latch>();
        store->asking = [release, held, prompt] {
            SecretCall* call = MemorySecretStore::call();
            if (prompt && call) call->prompting(true);
            held->open();
            release->wait();
            if (prompt && call) call->prompting(false);
        };
        const QString value = prompt ? QStringLiteral("typed at the prompt") : QStringLiteral("typed");
        std::optional<bool> stored;
        Keychain::write(Keychain::linkSecret, value, &context, [&](bool ok) { stored = ok; });
        ASSERT_TRUE(held->wait());
        std::optional<Found> delivery;
        Keychain::read(Keychain::linkSecret, &context, [&](const Found& found) { delivery = found; },
                       Keychain::Asking::never);
        if (prompt) {
            ASSERT_TRUE(processUntil([&] { return delivery.has_value(); }));
            EXPECT_EQ(*delivery, (Found{std::nullopt, true}));
            EXPECT_FALSE(stored.has_value()) << "the change is still at its prompt";
            store->isLocked = false;
        }
        release->open();
        ASSERT_TRUE(processUntil([&] { return stored.has_value() && delivery.has_value(); }));
        EXPECT_TRUE(*stored);
        if (!prompt) {
            EXPECT_EQ(*delivery, (Found{value, false})) << "the read came after the change";
        }
        EXPECT_EQ(Keychain::read(Keychain::linkSecret), value);
        store->asking = nullptr; // no call runs now
    }
}
