#pragma once

#include "platform/SerialQueue.h"

#include <QString>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>

// A password typed by the person, held in memory of its own that is overwritten with zeros when it
// goes. It is never copied, logged or stored.
class SecretBytes {
public:
    SecretBytes() = default;
    ~SecretBytes();
    SecretBytes(SecretBytes&& other) noexcept;
    SecretBytes& operator=(SecretBytes&& other) noexcept;
    SecretBytes(const SecretBytes&) = delete;
    SecretBytes& operator=(const SecretBytes&) = delete;

    // The UTF-8 form of `text`. The characters of `text` are overwritten where `text` holds the only
    // copy of them, and `text` is left empty either way.
    static SecretBytes take(QString& text);
    static SecretBytes take(const char* bytes, std::size_t size);

    const char* data() const { return m_data; }
    std::size_t size() const { return m_size; }

    // A NUL-terminated copy in memory from malloc(), for an interface that frees it (the replies of
    // PAM's conversation, which PAM wipes and frees); nullptr when memory is short.
    char* mallocCopy() const;

private:
    void wipe();

    char* m_data = nullptr;
    std::size_t m_size = 0;
};

// The check that the person at the keyboard is the account's owner (the gate in front of the Shot
// Log asks it). Main thread only.
class OwnerCheck {
public:
    struct Outcome {
        enum class Kind {
            verified,   // the owner proved who they are
            noPassword, // nothing could be asked: the account has no password, or one that is locked
                        // (autologin and key-only accounts) or that PAM cannot check; `sentence`
                        // says which when it is known
            cancelled,  // the person cancelled; nothing to say
            failed,     // the check could not be made or did not pass; `sentence` says why
        };
        Kind kind = Kind::failed;
        QString sentence;
    };

    virtual ~OwnerCheck() = default;

    // Runs one check, giving `reason` (such as "open the Shot Log") in the prompt. `done` runs once,
    // later, on the main thread. A call while a check runs joins it: every caller gets its outcome.
    virtual void evaluate(const QString& reason, std::function<void(Outcome)> done) = 0;
};

// Where the person types the password: the model of the unlock dialog. Every call comes on the main
// thread; the check shows the prompt only when the system's authentication asks for something.
class PasswordPrompt {
public:
    virtual ~PasswordPrompt() = default;

    // Shows the prompt for `reason`, or keeps it when it is shown. `cancel` runs when the person
    // cancels while no password is being asked for (a fingerprint reader waiting, a check running).
    virtual void show(const QString& reason, std::function<void()> cancel) = 0;
    // Asks for the password. `notice` is a sentence to show with the field (a wrong password) or
    // empty. `answer` runs once: with the password, or with nothing when the person cancels.
    virtual void ask(const QString& notice, std::function<void(std::optional<SecretBytes>)> answer) = 0;
    // A message of the system's authentication (touch the reader, a module's complaint).
    virtual void tell(const QString& notice) = 0;
    // The password is being checked.
    virtual void checking() = 0;
    // The check is over.
    virtual void close() = 0;
};

// The check through PAM: pam_authenticate and pam_acct_mgmt for one account under one service
// name, on a worker thread of its own (PAM may wait seconds after a wrong password). The
// conversation answers only the password prompt (no echo) with what the person typed, once per
// try; prompts that would echo are refused. A wrong password is asked again up to `tries` times.
//
// Before PAM is asked, the account's password state is looked up (`passwd -S`, which answers for
// one's own account without privileges): a locked password or none at all can never be typed, so
// the check is `noPassword` without a prompt. So is a check that passes without the conversation
// being asked anything, and PAM's answer that it has no way to check the account
// (PAM_AUTHINFO_UNAVAIL, PAM_USER_UNKNOWN). Any other outcome of PAM, a missing PAM service among
// them, is `failed` with a sentence of our own; PAM's own words go to the system log only.
class PamOwnerCheck final : public OwnerCheck {
public:
    static constexpr int tries = 3;
    static inline const QString service = QStringLiteral("vantrel");

    // An account's password as the system keeps it.
    enum class PasswordState {
        usable,  // a password is set and may be typed
        locked,  // locked ("!" or "*" in the shadow file): no typed password can match
        none,    // empty: nothing to type
        unknown, // the state could not be read
    };
    // Looks up the password state of `user`; runs on the check's worker thread.
    using PasswordProbe = std::function<PasswordState(const QByteArray& user)>;

    // Checks `user` (empty: the account running this process) under `serviceName`; `probe` (empty:
    // passwordState) tells the account's password state before PAM is asked.
    explicit PamOwnerCheck(PasswordPrompt& prompt, QString serviceName = service, QString user = {},
                           PasswordProbe probe = {});
    ~PamOwnerCheck() override;

    void evaluate(const QString& reason, std::function<void(Outcome)> done) override;

    // The name of the account running this process; empty when it has none.
    static QString currentUser();

    // The sentence shown for a PAM result other than success; never PAM's own words.
    static QString sentence(int pamResult);
    // Why nothing was asked, for an account whose password cannot be typed or that PAM cannot check.
    static QString noPasswordSentence(std::optional<PasswordState> state);

    // `passwd -S <user>` (with the C locale, a few seconds at most); blocking.
    static PasswordState passwordState(const QByteArray& user);
    // The state in a line of `passwd -S`: "<user> <L|LK|NP|P|PS> ...".
    static PasswordState parseStatus(const QByteArray& output, const QByteArray& user);

    struct Shared;
    struct Run;

private:
    void attempt(const std::shared_ptr<Run>& run);
    void attempted(const std::shared_ptr<Run>& run, int result, const QString& text,
                   std::optional<PasswordState> untypable);
    void finish(const std::shared_ptr<Run>& run, Outcome outcome);

    std::shared_ptr<Shared> m_shared;
    std::shared_ptr<Run> m_run; // the check under way
    SerialQueue m_worker;       // last: joined before the rest goes
};
