#pragma once

#include <QMetaObject>
#include <QString>
#include <QtGlobal>

#include <functional>
#include <optional>

class CancelToken;
class QObject;

// Secrets the user types in, kept in the user's keyring (SecretStore), never in a file: items of
// the service Branding::bundleIdentifier, one per account.
//
// The keyring is reached only on a thread of its own, one call after another: a keyring that asks
// the person (to unlock it, or to make a first one) can keep a call waiting for as long as its prompt
// is up, and that holds only this thread. The calls that never ask (Asking::never, recheck()) run on
// a second thread, so a prompt holds none of them. The asynchronous forms hand the answer back to the main
// thread; the blocking forms wait on the calling thread and are for worker threads (and tests), never
// for the application's main thread. A read asked while a read of the same account waits for its
// turn or runs gets that read's answer (one prompt for all of them); a change asked after it is
// read afresh.
namespace Keychain {

// The account of the Link bucket's secret access key, the only one the system uses.
inline const QString linkSecret = QStringLiteral("link-secret-access-key");

// What a read found.
struct Found {
    // The stored text; nothing when there is no item, the keyring cannot be read, or the data is not
    // UTF-8.
    std::optional<QString> text;
    // No text because the item is in a keyring that stayed locked (its prompt was cancelled).
    bool locked = false;
    // No text because the keyring could not be reached, did not answer within answerBoundMs, or
    // answered with an error: whether an item exists is not known.
    bool failed = false;

    bool operator==(const Found&) const = default;
};

// How long one call of the keyring waits for its answer, the time its prompt is before the person
// aside, where the store can stop its call (the libsecret store stops those that never prompt): a
// keyring that takes calls and answers none fails the call then. A read that never asks also stops
// waiting for a change of its account after this long.
inline constexpr qint64 answerBoundMs = 5000;

// Whether a read may have the keyring ask the person to unlock it.
enum class Asking {
    // Nothing the person did asks for the secret (a shot arrived, a card came, a delivery runs): a
    // locked keyring is not asked to unlock, the answer is "locked" at once. Such a read does not
    // wait behind a read or change whose prompt is up (it waits for a change that runs without
    // one, and reads what the change left).
    never,
    // The person asked for the secret (typed, sent a shot, came to the field): the keyring may ask.
    always,
    // Only a page came into view: once an unlock prompt for the account was cancelled, the keyring is
    // not asked again (the answer is "locked" at once) until a read that may ask finds it open, or
    // the account is written.
    unlessDeclined,
};

// Reads on the keyring's thread; `done` runs on the main thread with the answer, unless `context`
// is gone by then.
void read(const QString& account, QObject* context, std::function<void(const Found&)> done,
          Asking asking = Asking::always);
// Stores the value (an empty value removes the item) on the keyring's thread; `done` runs on the
// main thread with write()'s answer, unless `context` is gone by then.
void write(const QString& account, const QString& value, QObject* context, std::function<void(bool)> done);

// The same, waiting on the calling thread. find() gives nothing when `cancel` is cancelled before
// the keyring answered (the read itself goes on and its answer is dropped).
std::optional<Found> find(const QString& account, const CancelToken* cancel = nullptr,
                          Asking asking = Asking::always);
// The stored text; nothing when there is no item, the keyring cannot be read, or the data is not
// UTF-8.
std::optional<QString> read(const QString& account);
// True when the keyring holds the value afterwards; false, after recording
// "keychain-write-failed", when it refused. The value is never recorded.
bool write(const QString& account, const QString& value);
// Removes the item; silent when there is none or the keyring cannot be reached.
void remove(const QString& account);

// Whether the account is known to sit in a locked keyring, asking the keyring nothing: its last read
// found it locked (the unlock prompt was cancelled), or the keyring was seen to lock since
// (recheck()). False again once a read finds it open, a recheck finds it unlocked, or the account is
// stored. Any thread.
bool knownLocked(const QString& account);
// Looks again, on the keyring's thread and without a prompt, whether the account's item is locked:
// the keyring was locked or unlocked by the desktop or another program. A recheck asked while one of
// the account waits for its turn is that one.
void recheck(const QString& account);
// Runs `changed` on the main thread, while `context` lives, after knownLocked() of an account
// changed.
QMetaObject::Connection watchLocked(QObject* context, std::function<void()> changed);

} // namespace Keychain
