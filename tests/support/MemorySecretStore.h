#pragma once

#include "platform/SecretStore.h"

#include <QMap>
#include <QPair>

#include <mutex>

// An in-memory keyring for unit tests. `refuseWith` makes every change answer that status.
class MemorySecretStore : public SecretStore {
public:
    std::optional<QByteArray> find(const QString& service, const QString& account) override {
        std::lock_guard lock(m_lock);
        const auto it = items.find({service, account});
        if (it == items.end()) return std::nullopt;
        return *it;
    }
    Status update(const QString& service, const QString& account, const QByteArray& data) override {
        std::lock_guard lock(m_lock);
        ++updates;
        if (refuseWith != ok) return refuseWith;
        const auto it = items.find({service, account});
        if (it == items.end()) return notFound;
        *it = data;
        return ok;
    }
    Status add(const QString& service, const QString& account, const QByteArray& data) override {
        std::lock_guard lock(m_lock);
        ++adds;
        if (refuseWith != ok) return refuseWith;
        items.insert({service, account}, data);
        return ok;
    }
    void remove(const QString& service, const QString& account) override {
        std::lock_guard lock(m_lock);
        items.remove({service, account});
    }

    QMap<QPair<QString, QString>, QByteArray> items;
    Status refuseWith = ok;
    int updates = 0;
    int adds = 0;

private:
    std::mutex m_lock;
};
