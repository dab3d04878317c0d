#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QObject;

// One call of the store, as its caller bounds it: the store ends the call once the caller stops it,
// answering as it does when the keyring cannot be reached, and says when the keyring puts a prompt
// before the person and takes it down (the person's time there is not the keyring's). The store
// marks the call failed when the keyring could not be reached, did not answer, or answered with an
// error. Made by the caller (the core), used by the store (also from its module): its work is in
// virtual calls only.
class SecretCall {
public:
    virtual ~SecretCall() = default;
    // Runs `stop` once the caller gives up on the call: at once when it has already, else on another
    // thread. A call sets at most one.
    virtual void onStop(std::function<void()> stop) = 0;
    // The keyring shows its prompt to the person (true), or took it down (false).
    virtual void prompting(bool up) = 0;
    void fail() { m_failed = true; }
    bool failed() const { return m_failed; }

private:
    bool m_failed = false;
};

// A per-user store of small secrets, each addressed by a service and an account. The system's is the
// desktop's Secret Service (the keyring) through libsecret; it never falls back to a file. Tests
// put an in-memory store in its place with setCurrent().
class SecretStore {
public:
    // What a change answers. The numbers are written into the event log.
    enum Status : int {
        ok = 0,
        notFound = 1,    // no item to update
        unavailable = 2, // no Secret Service answered
        refused = 3,     // the service refused (locked, denied, or failed)
    };

    virtual ~SecretStore() = default;

    // The item's data; nothing when there is no item or the store cannot be read. A locked keyring
    // may be asked to unlock, which shows its prompt and waits for the person.
    virtual std::optional<QByteArray> find(const QString& service, const QString& account) = 0;
    // The item's data while its keyring is open, asking nothing of the person: nothing when there is
    // no item, it is locked, or the store cannot be read.
    virtual std::optional<QByteArray> findOpen(const QString& service, const QString& account) {
        return locked(service, account) ? std::nullopt : find(service, account);
    }
    // Replaces the data of an existing item; notFound when there is none.
    virtual Status update(const QString& service, const QString& account, const QByteArray& data) = 0;
    // Adds an item.
    virtual Status add(const QString& service, const QString& account, const QByteArray& data) = 0;
    // Removes the item, if any; failures are not reported.
    virtual void remove(const QString& service, const QString& account) = 0;
    // Whether an item exists that the store keeps locked, so find() could not give its data (the
    // person cancelled the keyring's prompt to unlock it). Asks nothing of the person.
    virtual bool locked(const QString& service, const QString& account) {
        (void)service;
        (void)account;
        return false;
    }
    // The calls this thread makes from now on belong to `call` (nothing: to no bounded call), until
    // the next enter() on this thread.
    virtual void enter(SecretCall* call) { (void)call; }

    // The store in use: the system's unless a test set another.
    static std::shared_ptr<SecretStore> current();
    static void setCurrent(std::shared_ptr<SecretStore> store);
    // The Secret Service through libsecret, loaded at its first use.
    static std::shared_ptr<SecretStore> system();

    // Runs `changed` on the main thread, while `context` lives, after the desktop's Secret Service
    // said that one of its keyrings changed (was locked or unlocked, made, removed, or an item of it
    // changed), or another program took the service's name. Only the signals of the program that
    // owns the service's name count, and a burst of them runs `changed` once, then at most once
    // per `quietMs`. Only listens on the session bus: asks the keyring nothing, and without a bus
    // nothing comes. Main thread.
    static void watchChanges(QObject* context, std::function<void()> changed);
    static constexpr int quietMs = 250;
};

// The module that holds the libsecret store, and its one entry point (a new store, owned by the caller).
inline constexpr char secretModuleFile[] = "libvantrel-keyring.so";
inline constexpr char secretStoreSymbol[] = "vantrel_secret_store_new";
