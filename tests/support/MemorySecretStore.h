#pragma once

#include "platform/SecretStore.h"

#include <QMap>
#include <QPair>

#include <functional>
#include <mutex>

// An in-memory keyring for unit tests. `refuseWith` makes every change answer that status; `isLocked`
// makes every item unreadable, as a keyring whose unlock prompt was cancelled (find() stands for the
// read that prompts; findOpen() never calls it for a locked item). `asking`, when set,
// runs at the start of every call (on the keyring's thread), so a test can hold a call there as a
// prompt would.
class MemorySecretStore : public SecretStore {
public:
    std::optional<QByteArray> find(const QString& service, const QString& account) override {
        ask();
        std::lock_guard lock(m_lock);
        ++finds;
        if (isLocked) return std::nullopt;
        const auto it = items.find({service, account});
        if (it == items.end()) return std::nullopt;
        return *it;
    }
    Status update(const QString& service, const QString& account, const QByteArray& data) override {
        ask();
        std::lock_guard lock(m_lock);
        ++updates;
        if (refuseWith != ok) return refuseWith;
        const auto it = items.find({service, account});
        if (it == items.end()) return notFound;
        *it = data;
        return ok;
    }
    Status add(const QString& service, const QString& account, const QByteArray& data) override {
        ask();
        std::lock_guard lock(m_lock);
        ++adds;
        if (refuseWith != ok) return refuseWith;
        items.insert({service, account}, data);
        return ok;
    }
    void remove(const QString& service, const QString& account) override {
        ask();
        std::lock_guard lock(m_lock);
        ++removes;
        items.remove({service, account});
    }
    void enter(SecretCall* call) override { t_call = call; }
    // The bounded call running on this thread (for a hook that plays the keyring's prompt).
    static SecretCall* call() { return t_call; }

    bool locked(const QString& service, const QString& account) override {
        if (checking) checking();
        std::lock_guard lock(m_lock);
        ++lockChecks;
        return isLocked && items.contains({service, account});
    }

    QMap<QPair<QString, QString>, QByteArray> items;
    Status refuseWith = ok;
    bool isLocked = false;
    std::function<void()> asking;
    // Runs at the start of every look at whether an item is locked (which never prompts).
    std::function<void()> checking;
    // The data of the item of `account` in the product's service, and a count, read under the
    // store's lock: safe while calls run on the keyring's thread.
    QByteArray valueOf(const QString& account) {
        std::lock_guard lock(m_lock);
        return items.value({QStringLiteral("com.orvane.vantrel"), account});
    }
    int read(const int& counter) {
        std::lock_guard lock(m_lock);
        return counter;
    }

    // Counted under the store's lock.
    int finds = 0;
    int updates = 0;
    int adds = 0;
    int removes = 0;
    int lockChecks = 0;

private:
    void ask() {
        if (asking) asking();
    }

    std::mutex m_lock;
    static thread_local inline SecretCall* t_call = nullptr;
};
