#include "records/Keychain.h"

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

// The keyring's own calls; they run only on the keyring's threads.

Found findNow(const QString& account, Asking asking) {
    const std::shared_ptr<SecretStore> store = SecretStore::current();
    const std::optional<QByteArray> data = asking == Asking::never
                                               ? store->findOpen(Branding::bundleIdentifier, account)
                                               : store->find(Branding::bundleIdentifier, account);
    if (!data) return Found{std::nullopt, store->locked(Branding::bundleIdentifier, account)};
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder(*data);
    if (decoder.hasError()) return {};
    return Found{text, false};
}

void removeNow(const QString& account) {
    SecretStore::current()->remove(Branding::bundleIdentifier, account);
}

bool writeNow(const QString& account, const QString& value) {
    if (value.isEmpty()) {
        removeNow(account);
        return true;
    }
    const std::shared_ptr<SecretStore> store = SecretStore::current();
    const QByteArray data = value.toUtf8();
    SecretStore::Status status = store->update(Branding::bundleIdentifier, account, data);
    if (status == SecretStore::ok) return true;
    if (status == SecretStore::notFound) {
        status = store->add(Branding::bundleIdentifier, account, data);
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
            const Found found = findNow(account, asking);
            std::vector<std::function<void(const Found&)>> answers;
            bool changed = false;
            {
                std::lock_guard hold(m_lock);
                QHash<QString, std::shared_ptr<Reading>>& reads = quiet ? m_quietReads : m_reads;
                if (reads.value(account) == reading) reads.remove(account);
                // Found locked without a prompt is not a declined prompt: the next read that may ask,
                // does.
                changed = settle(account, !found.locked ? State::open
                                          : quiet       ? State::locked
                                                        : State::declined);
                answers.swap(reading->answers);
            }
            if (changed) announce();
            for (const auto& answer : answers)
                answer(found);
        };
        // After a change still to come, a read waits for it, on the thread of changes.
        if (quiet && m_changes == 0)
            m_quiet.start(std::move(job));
        else
            m_queue.start(std::move(job));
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
            const bool locked = SecretStore::current()->locked(Branding::bundleIdentifier, account);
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
            --m_changes;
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
