#include "records/Keychain.h"

#include "platform/Clock.h"
#include "platform/SecretStore.h"
#include "platform/SerialQueue.h"
#include "records/Branding.h"
#include "records/FlightRecorder.h"
#include "records/Race.h"

#include <QCoreApplication>
#include <QHash>
#include <QSet>
#include <QPointer>
#include <QStringDecoder>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

namespace Keychain {

// Announces on the main thread that knownLocked() changed.
class LockNews : public QObject {
    Q_OBJECT
public:
    static LockNews& shared() {
        static LockNews* news = new LockNews; // made and used on the main thread only
        return *news;
    }
Q_SIGNALS:
    void changed();
};

namespace {

void recordFailure(const QString& account, SecretStore::Status status) {
    FlightRecorder::shared().record(QStringLiteral("keychain-write-failed"),
                                    {{"account", account}, {"status", QString::number(int(status))}});
}

// One call of the store under answerBoundMs, on a keyring's thread: the store ends a call its
// keyring does not answer in time. The bound's clock stops while the keyring's prompt is before the
// person and starts afresh once it is gone; `prompt` hears of both.
class BoundCall final : public SecretCall {
public:
    BoundCall(SecretStore& store, std::function<void(bool up)> prompt = {})
        : m_store(store), m_prompt(std::move(prompt)), m_stop(std::make_shared<Stop>()) {
        arm();
        m_store.enter(this);
    }
    ~BoundCall() override {
        m_store.enter(nullptr);
        Race::Deadlines::shared().cancel(m_deadline);
        if (m_paused && m_prompt) m_prompt(false);
        std::lock_guard hold(m_stop->lock);
        m_stop->action = nullptr;
    }
    BoundCall(const BoundCall&) = delete;
    BoundCall& operator=(const BoundCall&) = delete;

    void onStop(std::function<void()> stop) override {
        std::unique_lock hold(m_stop->lock);
        if (!m_stop->stopped) {
            m_stop->action = std::move(stop);
            return;
        }
        hold.unlock();
        stop();
    }
    void prompting(bool up) override {
        if (up == m_paused) return;
        m_paused = up;
        if (up)
            Race::Deadlines::shared().cancel(m_deadline);
        else
            arm();
        if (m_prompt) m_prompt(up);
    }

private:
    // Shared with the deadline, which may come while the call ends.
    struct Stop {
        std::mutex lock;
        bool stopped = false;
        std::function<void()> action;
    };

    void arm() {
        m_deadline = Race::Deadlines::shared().at(Clock::bootTimeMs() + answerBoundMs, [stop = m_stop] {
            std::function<void()> action;
            {
                std::lock_guard hold(stop->lock);
                stop->stopped = true;
                action = std::move(stop->action);
            }
            if (action) action();
        });
    }

    SecretStore& m_store;
    std::function<void(bool)> m_prompt;
    std::shared_ptr<Stop> m_stop;
    quint64 m_deadline = 0;
    bool m_paused = false;
};

// The keyring's own calls; they run only on the keyring's threads. `prompt` hears when a prompt of
// the keyring comes before the person and when it goes.

Found findNow(const QString& account, Asking asking, const std::function<void(bool)>& prompt = {}) {
    const std::shared_ptr<SecretStore> store = SecretStore::current();
    std::optional<QByteArray> data;
    {
        BoundCall call(*store, prompt);
        data = asking == Asking::never ? store->findOpen(Branding::bundleIdentifier, account)
                                       : store->find(Branding::bundleIdentifier, account);
        if (call.failed()) return Found{std::nullopt, false, true};
    }
    if (!data) {
        BoundCall call(*store);
        const bool locked = store->locked(Branding::bundleIdentifier, account);
        if (call.failed()) return Found{std::nullopt, false, true};
        return Found{std::nullopt, locked};
    }
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder(*data);
    if (decoder.hasError()) return {};
    return Found{text, false};
}

// Tells the keyring that a prompt of the thread of changes came before the person, or went.
void promptShown(bool up);

void removeNow(const QString& account) {
    const std::shared_ptr<SecretStore> store = SecretStore::current();
    BoundCall call(*store, promptShown);
    store->remove(Branding::bundleIdentifier, account);
}

bool writeNow(const QString& account, const QString& value) {
    if (value.isEmpty()) {
        removeNow(account);
        return true;
    }
    const std::shared_ptr<SecretStore> store = SecretStore::current();
    const QByteArray data = value.toUtf8();
    SecretStore::Status status = SecretStore::ok;
    {
        BoundCall call(*store, promptShown);
        status = store->update(Branding::bundleIdentifier, account, data);
        if (call.failed() && status == SecretStore::ok) status = SecretStore::unavailable;
    }
    if (status == SecretStore::ok) return true;
    if (status == SecretStore::notFound) {
        BoundCall call(*store, promptShown);
        status = store->add(Branding::bundleIdentifier, account, data);
        if (call.failed() && status == SecretStore::ok) status = SecretStore::unavailable;
        if (status == SecretStore::ok) return true;
    }
    recordFailure(account, status);
    return false;
}

// Tells the main thread that knownLocked() of an account changed.
void announce();

// The keyring's threads and the reads that wait on them. Made once and never torn down: quitting
// must not wait for a call that a keyring prompt holds.
class Keyring {
public:
    static Keyring& shared() {
        static Keyring* keyring = new Keyring;
        return *keyring;
    }

    // `answer` runs on the keyring's thread, or at once on this one for a read that must not ask
    // the keyring again.
    void read(const QString& account, std::function<void(const Found&)> answer, Asking asking = Asking::always) {
        std::unique_lock hold(m_lock);
        if (asking == Asking::unlessDeclined && m_declined.contains(account)) {
            hold.unlock();
            answer(Found{std::nullopt, true});
            return;
        }
        // A read that never asks joins only another such read: one that may ask can wait on a prompt.
        const bool quiet = asking == Asking::never;
        QHash<QString, std::shared_ptr<Reading>>& reads = quiet ? m_quietReads : m_reads;
        if (const auto open = reads.constFind(account); open != reads.constEnd()) {
            (*open)->answers.push_back(std::move(answer));
            return;
        }
        auto reading = std::make_shared<Reading>();
        reading->answers.push_back(std::move(answer));
        reads.insert(account, reading);
        auto job = [this, account, reading, asking, quiet] {
            const Found found = findNow(account, asking, quiet ? std::function<void(bool)>() : promptShown);
            std::vector<std::function<void(const Found&)>> answers;
            bool changed = false;
            {
                std::lock_guard hold(m_lock);
                QHash<QString, std::shared_ptr<Reading>>& reads = quiet ? m_quietReads : m_reads;
                if (reads.value(account) == reading) reads.remove(account);
                // Found locked without a prompt is not a declined prompt: the next read that may ask,
                // does. A keyring that did not answer tells nothing of a lock.
                if (!found.failed)
                    changed = settle(account, !found.locked ? State::open
                                              : quiet       ? State::locked
                                                            : State::declined);
                answers.swap(reading->answers);
            }
            if (changed) announce();
            for (const auto& answer : answers)
                answer(found);
        };
        // A read that never asks reads what a change still to come leaves: it waits for the changes
        // to end, unless a prompt holds one of them (or a read before it) before the person, or they
        // take longer than answerBoundMs (a prompt the store does not tell of); then it reads the
        // keyring as it is, on its own thread.
        if (!quiet) {
            m_queue.start(std::move(job));
        } else if (m_changes == 0 || m_prompts > 0) {
            m_quiet.start(std::move(job));
        } else {
            m_heldQuiet.push_back(std::move(job));
            if (!m_heldDeadline)
                m_heldDeadline = Race::Deadlines::shared().at(Clock::bootTimeMs() + answerBoundMs, [this] {
                    std::lock_guard hold(m_lock);
                    m_heldDeadline = 0;
                    releaseHeld();
                });
        }
    }

    // A call on the thread of changes put a prompt before the person (`up`), or took it down.
    void prompted(bool up) {
        std::lock_guard hold(m_lock);
        m_prompts += up ? 1 : -1;
        if (m_prompts > 0) releaseHeld();
    }

    // Whether the item of the account is locked, asked without a prompt; a keyring that locked by
    // itself is not a declined prompt, so the next read that may ask does.
    void recheck(const QString& account) {
        std::lock_guard hold(m_lock);
        if (m_rechecks.contains(account)) return;
        m_rechecks.insert(account);
        m_quiet.start([this, account] {
            {
                std::lock_guard hold(m_lock);
                m_rechecks.remove(account);
            }
            const std::shared_ptr<SecretStore> store = SecretStore::current();
            bool locked = false;
            {
                BoundCall call(*store);
                locked = store->locked(Branding::bundleIdentifier, account);
                // A keyring that did not answer tells nothing of a lock.
                if (call.failed()) return;
            }
            bool changed = false;
            {
                std::lock_guard hold(m_lock);
                changed = settle(account, locked ? State::locked : State::open);
            }
            if (changed) announce();
        });
    }

    bool knownLocked(const QString& account) {
        std::lock_guard hold(m_lock);
        return m_locked.contains(account);
    }

    // A change of the account; later reads of it wait for it.
    void change(const QString& account, std::function<void()> job) {
        std::lock_guard hold(m_lock);
        m_reads.remove(account);
        m_quietReads.remove(account);
        ++m_changes;
        m_queue.start([this, job = std::move(job)] {
            job();
            std::lock_guard hold(m_lock);
            if (--m_changes == 0) releaseHeld();
        });
    }

    // The account was stored: the keyring is open to it.
    void stored(const QString& account) {
        bool changed = false;
        {
            std::lock_guard hold(m_lock);
            changed = settle(account, State::open);
        }
        if (changed) announce();
    }

private:
    struct Reading {
        std::vector<std::function<void(const Found&)>> answers;
    };
    // What is known of an account's keyring: open (or not known to be locked), locked, or locked
    // after its unlock prompt was cancelled.
    enum class State { open, locked, declined };

    Keyring() = default;

    // Starts the reads that never ask and wait for the changes. Called under m_lock.
    void releaseHeld() {
        for (auto& job : m_heldQuiet)
            m_quiet.start(std::move(job));
        m_heldQuiet.clear();
        if (m_heldDeadline) Race::Deadlines::shared().cancel(m_heldDeadline);
        m_heldDeadline = 0;
    }

    // Takes the account's new state (a lock seen while its prompt stays declined keeps it declined);
    // true when whether it is locked changed. Called under m_lock.
    bool settle(const QString& account, State state) {
        const bool was = m_locked.contains(account);
        if (state == State::open) {
            m_locked.remove(account);
            m_declined.remove(account);
        } else {
            m_locked.insert(account);
            if (state == State::declined) m_declined.insert(account);
        }
        return was != (state != State::open);
    }

    std::mutex m_lock;
    QHash<QString, std::shared_ptr<Reading>> m_reads;      // reads not answered yet, by account
    QHash<QString, std::shared_ptr<Reading>> m_quietReads; // of the reads that never ask
    QSet<QString> m_rechecks;                               // accounts whose recheck waits for its turn
    int m_changes = 0;                                      // changes started and not done
    int m_prompts = 0;                     // prompts of the thread of changes before the person now
    std::vector<std::function<void()>> m_heldQuiet; // reads that never ask, waiting for the changes
    quint64 m_heldDeadline = 0;                     // when they stop waiting
    QSet<QString> m_locked;                            // accounts known to be in a locked keyring
    QSet<QString> m_declined;                          // of those, the ones whose unlock prompt was cancelled
    SerialQueue m_queue{"keyring"};
    SerialQueue m_quiet{"keyring-quiet"}; // the calls that never ask the person
};

// Hands `work` to the main thread, unless `context` (when one was given) is gone by then. The
// context is looked at only there.
void handBack(const QPointer<QObject>& context, bool bound, std::function<void()> work) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) return;
    QMetaObject::invokeMethod(
        app,
        [context, bound, work = std::move(work)] {
            if (bound && !context) return;
            work();
        },
        Qt::QueuedConnection);
}

void announce() {
    handBack({}, false, [] { Q_EMIT LockNews::shared().changed(); });
}

void promptShown(bool up) {
    Keyring::shared().prompted(up);
}

// An answer that a thread waits for.
template <class T> class Awaited {
public:
    void give(T value) {
        std::lock_guard hold(m_lock);
        m_value = std::move(value);
        m_done = true;
        m_changed.notify_all();
    }
    void stop() {
        std::lock_guard hold(m_lock);
        m_done = true;
        m_changed.notify_all();
    }
    std::optional<T> wait() {
        std::unique_lock hold(m_lock);
        m_changed.wait(hold, [this] { return m_done; });
        return m_value;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_done = false;
    std::optional<T> m_value;
};

} // namespace

void read(const QString& account, QObject* context, std::function<void(const Found&)> done, Asking asking) {
    Keyring::shared().read(
        account,
        [context = QPointer<QObject>(context), bound = context != nullptr, done = std::move(done)](const Found& found) {
            handBack(context, bound, [done, found] { done(found); });
        },
        asking);
}

void write(const QString& account, const QString& value, QObject* context, std::function<void(bool)> done) {
    Keyring::shared().change(account, [account, value, context = QPointer<QObject>(context),
                                       bound = context != nullptr, done = std::move(done)] {
        const bool stored = writeNow(account, value);
        if (stored) Keyring::shared().stored(account);
        handBack(context, bound, [done, stored] {
            if (done) done(stored);
        });
    });
}

std::optional<Found> find(const QString& account, const CancelToken* cancel, Asking asking) {
    auto awaited = std::make_shared<Awaited<Found>>();
    if (cancel) const_cast<CancelToken*>(cancel)->onCancel([awaited] { awaited->stop(); });
    Keyring::shared().read(account, [awaited](const Found& found) { awaited->give(found); }, asking);
    return awaited->wait();
}

std::optional<QString> read(const QString& account) {
    return find(account).value_or(Found()).text;
}

bool write(const QString& account, const QString& value) {
    auto awaited = std::make_shared<Awaited<bool>>();
    Keyring::shared().change(account, [awaited, account, value] {
        const bool stored = writeNow(account, value);
        if (stored) Keyring::shared().stored(account);
        awaited->give(stored);
    });
    return awaited->wait().value_or(false);
}

void remove(const QString& account) {
    auto awaited = std::make_shared<Awaited<bool>>();
    Keyring::shared().change(account, [awaited, account] {
        removeNow(account);
        // No item, nothing locked.
        Keyring::shared().stored(account);
        awaited->give(true);
    });
    awaited->wait();
}

bool knownLocked(const QString& account) {
    return Keyring::shared().knownLocked(account);
}

void recheck(const QString& account) {
    Keyring::shared().recheck(account);
}

QMetaObject::Connection watchLocked(QObject* context, std::function<void()> changed) {
    return QObject::connect(&LockNews::shared(), &LockNews::changed, context, std::move(changed));
}

} // namespace Keychain

#include "Keychain.moc"
