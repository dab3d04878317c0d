#include "platform/SecretStore.h"

#include "platform/Module.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusServiceWatcher>
#include <QObject>
#include <QTimer>

#include <mutex>

namespace {

// The keyring through the module libvantrel-keyring.so, the only part of the program that links
// libsecret (and with it GIO and libgcrypt); the module is opened at the first use of the keyring.
// Without the module the keyring counts as absent: nothing is found and changes are unavailable.
class ModuleSecretStore final : public SecretStore {
public:
    std::optional<QByteArray> find(const QString& service, const QString& account) override {
        SecretStore* store = loaded();
        return store ? store->find(service, account) : absent();
    }
    std::optional<QByteArray> findOpen(const QString& service, const QString& account) override {
        SecretStore* store = loaded();
        return store ? store->findOpen(service, account) : absent();
    }
    Status update(const QString& service, const QString& account, const QByteArray& data) override {
        SecretStore* store = loaded();
        return store ? store->update(service, account, data) : unavailable;
    }
    Status add(const QString& service, const QString& account, const QByteArray& data) override {
        SecretStore* store = loaded();
        return store ? store->add(service, account, data) : unavailable;
    }
    void remove(const QString& service, const QString& account) override {
        if (SecretStore* store = loaded()) store->remove(service, account);
    }
    bool locked(const QString& service, const QString& account) override {
        SecretStore* store = loaded();
        return store && store->locked(service, account);
    }
    void enter(SecretCall* call) override {
        if (SecretStore* store = loaded()) store->enter(call);
        t_call = call;
    }

private:
    // Without the module no keyring answers: the read fails.
    static std::optional<QByteArray> absent() {
        if (t_call) t_call->fail();
        return std::nullopt;
    }

    SecretStore* loaded() {
        std::call_once(m_once, [this] {
            using New = SecretStore* (*)();
            if (auto make = reinterpret_cast<New>(Module::symbol(secretModuleFile, secretStoreSymbol)))
                m_store.reset(make());
        });
        return m_store.get();
    }

    std::once_flag m_once;
    std::unique_ptr<SecretStore> m_store;
    static thread_local inline SecretCall* t_call = nullptr;
};

std::mutex currentLock;
std::shared_ptr<SecretStore>& currentStore() {
    static std::shared_ptr<SecretStore> store;
    return store;
}

} // namespace

// The Secret Service's signals of a changed keyring, from the program that owns the service's name
// (its unique name, asked of the bus without waiting and followed as the name changes hands), at
// most one announcement per SecretStore::quietMs.
class SecretServiceNews : public QObject {
    Q_OBJECT
public:
    static SecretServiceNews& shared() {
        static SecretServiceNews* news = new SecretServiceNews; // lives as long as the process
        return *news;
    }

Q_SIGNALS:
    void changed();

private Q_SLOTS:
    void heard(const QDBusMessage& message) {
        if (!m_owner.isEmpty() && message.service() == m_owner) soon();
    }

private:
    SecretServiceNews() {
        m_quiet.setSingleShot(true);
        m_quiet.setInterval(SecretStore::quietMs);
        connect(&m_quiet, &QTimer::timeout, this, &SecretServiceNews::changed);
        QDBusConnection bus = QDBusConnection::sessionBus();
        if (!bus.isConnected()) return;
        // The watch comes first: an owner change after the question below arrives after its answer.
        auto* watcher = new QDBusServiceWatcher(service, bus, QDBusServiceWatcher::WatchForOwnerChange, this);
        connect(watcher, &QDBusServiceWatcher::serviceOwnerChanged, this,
                [this](const QString&, const QString&, const QString& owner) {
                    ++m_ownerAnswer; // newer than any answer still on its way
                    m_owner = owner;
                    soon();
                });
        // Subscribed by the service's name: the bus itself leaves out the same signals sent by
        // any other program, so a flood of them never reaches this process.
        for (const char* signal : {"CollectionChanged", "CollectionCreated", "CollectionDeleted"})
            bus.connect(service, QStringLiteral("/org/freedesktop/secrets"),
                        QStringLiteral("org.freedesktop.Secret.Service"), QString::fromLatin1(signal), this,
                        SLOT(heard(QDBusMessage)));
        QDBusMessage ask = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
            QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetNameOwner"));
        ask << service;
        auto* answer = new QDBusPendingCallWatcher(bus.asyncCall(ask), this);
        connect(answer, &QDBusPendingCallWatcher::finished, this,
                [this, question = m_ownerAnswer](QDBusPendingCallWatcher* call) {
                    call->deleteLater();
                    const QDBusMessage reply = call->reply();
                    if (question != m_ownerAnswer || reply.type() != QDBusMessage::ReplyMessage) return;
                    const QList<QVariant> arguments = reply.arguments();
                    if (arguments.size() != 1 || arguments.first().metaType() != QMetaType::fromType<QString>())
                        return;
                    m_owner = arguments.first().toString();
                });
    }

    // One announcement for a burst of signals: the first starts the wait, the others join it.
    void soon() {
        if (!m_quiet.isActive()) m_quiet.start();
    }

    inline static const QString service = QStringLiteral("org.freedesktop.secrets");
    QString m_owner;          // the unique name that owns the service's name; empty while none is known
    quint64 m_ownerAnswer = 0; // counts the owner changes heard, so an older answer is dropped
    QTimer m_quiet;
};

std::shared_ptr<SecretStore> SecretStore::system() {
    static const std::shared_ptr<SecretStore> store = std::make_shared<ModuleSecretStore>();
    return store;
}

std::shared_ptr<SecretStore> SecretStore::current() {
    std::lock_guard lock(currentLock);
    if (!currentStore()) currentStore() = system();
    return currentStore();
}

void SecretStore::setCurrent(std::shared_ptr<SecretStore> store) {
    std::lock_guard lock(currentLock);
    currentStore() = std::move(store);
}

void SecretStore::watchChanges(QObject* context, std::function<void()> changed) {
    QObject::connect(&SecretServiceNews::shared(), &SecretServiceNews::changed, context, std::move(changed));
}

#include "SecretStore.moc"
