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

namespace {

void recordFailure(const QString& account, SecretStore::Status status) {
    FlightRecorder::shared().record(QStringLiteral("keychain-write-failed"),
                                    {{"account", account}, {"status", QString::number(int(status))}});
}

// The keyring's own calls; they run only on the keyring's thread.

Found findNow(const QString& account) {
    const std::shared_ptr<SecretStore> store = SecretStore::current();
    const std::optional<QByteArray> data = store->find(Branding::bundleIdentifier, account);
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

// The keyring's thread and the reads that wait on it. Made once and never torn down: quitting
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
        if (const auto open = m_reads.constFind(account); open != m_reads.constEnd()) {
            (*open)->answers.push_back(std::move(answer));
            return;
        }
        auto reading = std::make_shared<Reading>();
        reading->answers.push_back(std::move(answer));
        m_reads.insert(account, reading);
        m_queue.start([this, account, reading] {
            const Found found = findNow(account);
            std::vector<std::function<void(const Found&)>> answers;
            {
                std::lock_guard hold(m_lock);
                if (m_reads.value(account) == reading) m_reads.remove(account);
                if (found.locked)
                    m_declined.insert(account);
                else
                    m_declined.remove(account);
                answers.swap(reading->answers);
            }
            for (const auto& answer : answers)
                answer(found);
        });
    }

    // A change of the account; later reads of it wait for it.
    void change(const QString& account, std::function<void()> job) {
        std::lock_guard hold(m_lock);
        m_reads.remove(account);
        m_queue.start(std::move(job));
    }

    // The account was stored: the keyring is open to it.
    void stored(const QString& account) {
        std::lock_guard hold(m_lock);
        m_declined.remove(account);
    }

private:
    struct Reading {
        std::vector<std::function<void(const Found&)>> answers;
    };

    Keyring() = default;

    std::mutex m_lock;
    QHash<QString, std::shared_ptr<Reading>> m_reads; // reads not answered yet, by account
    QSet<QString> m_declined;                          // accounts whose last read found them locked
    SerialQueue m_queue;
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

std::optional<Found> find(const QString& account, const CancelToken* cancel) {
    auto awaited = std::make_shared<Awaited<Found>>();
    if (cancel) const_cast<CancelToken*>(cancel)->onCancel([awaited] { awaited->stop(); });
    Keyring::shared().read(account, [awaited](const Found& found) { awaited->give(found); });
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
        awaited->give(true);
    });
    awaited->wait();
}

} // namespace Keychain
