#include "platform/SecretStore.h"

#include "platform/Module.h"

#include <QDBusConnection>
#include <QObject>

#include <mutex>

namespace {

// The keyring through the module libvantrel-keyring.so, the only part of the program that links
// libsecret (and with it GIO and libgcrypt); the module is opened at the first use of the keyring.
// Without the module the keyring counts as absent: nothing is found and changes are unavailable.
class ModuleSecretStore final : public SecretStore {
public:
    std::optional<QByteArray> find(const QString& service, const QString& account) override {
        SecretStore* store = loaded();
        return store ? store->find(service, account) : std::nullopt;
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

private:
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
};

std::mutex currentLock;
std::shared_ptr<SecretStore>& currentStore() {
    static std::shared_ptr<SecretStore> store;
    return store;
}

} // namespace

// The Secret Service's signals of a changed keyring, from whichever program owns the service's name.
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
    void heard() { Q_EMIT changed(); }

private:
    SecretServiceNews() {
        QDBusConnection bus = QDBusConnection::sessionBus();
        if (!bus.isConnected()) return;
        // Any sender: asking the bus who owns the service's name would wait on its answer.
        for (const char* signal : {"CollectionChanged", "CollectionCreated", "CollectionDeleted"})
            bus.connect(QString(), QStringLiteral("/org/freedesktop/secrets"),
                        QStringLiteral("org.freedesktop.Secret.Service"), QString::fromLatin1(signal), this,
                        SLOT(heard()));
    }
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
