#include "platform/OwnerCheck.h"

#include "platform/ChildProgram.h"
#include "platform/Clock.h"
#include "platform/MainThread.h"
#include "platform/SystemLog.h"

#include <QCoreApplication>
#include <QStandardPaths>

#include <security/pam_appl.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <pwd.h>
#include <unistd.h>

// ---------------------------------------------------------------------------------------------
// SecretBytes

SecretBytes::~SecretBytes() {
    wipe();
}

SecretBytes::SecretBytes(SecretBytes&& other) noexcept : m_data(other.m_data), m_size(other.m_size) {
    other.m_data = nullptr;
    other.m_size = 0;
}

SecretBytes& SecretBytes::operator=(SecretBytes&& other) noexcept {
    if (this != &other) {
        wipe();
        m_data = other.m_data;
        m_size = other.m_size;
        other.m_data = nullptr;
        other.m_size = 0;
    }
    return *this;
}

void SecretBytes::wipe() {
    if (m_data) {
        explicit_bzero(m_data, m_size);
        delete[] m_data;
    }
    m_data = nullptr;
    m_size = 0;
}

SecretBytes SecretBytes::take(const char* bytes, std::size_t size) {
    SecretBytes secret;
    secret.m_data = new char[size + 1];
    if (size) std::memcpy(secret.m_data, bytes, size);
    secret.m_data[size] = '\0';
    secret.m_size = size;
    return secret;
}

SecretBytes SecretBytes::take(QString& text) {
    QByteArray utf8 = text.toUtf8(); // ours alone: wiped below without a copy being made
    SecretBytes secret = take(utf8.constData(), std::size_t(utf8.size()));
    explicit_bzero(utf8.data(), std::size_t(utf8.size()));
    if (text.isDetached() && !text.isEmpty())
        explicit_bzero(text.data(), std::size_t(text.size()) * sizeof(QChar));
    text.clear();
    return secret;
}

char* SecretBytes::mallocCopy() const {
    char* copy = static_cast<char*>(std::malloc(m_size + 1));
    if (!copy) return nullptr;
    if (m_size) std::memcpy(copy, m_data, m_size);
    copy[m_size] = '\0';
    return copy;
}

// ---------------------------------------------------------------------------------------------
// PamOwnerCheck

namespace {

const QString cannotAsk = QStringLiteral("This computer cannot ask right now.");
// How long `passwd -S` may take, and the most it prints.
constexpr qint64 statusPatienceMs = 5000;
constexpr qint64 statusLimit = 4096;

} // namespace

struct PamOwnerCheck::Shared {
    PasswordPrompt* prompt = nullptr;
    PamOwnerCheck* owner = nullptr; // main thread only; cleared when the check goes
    QByteArray service;
    QByteArray user;
    PamOwnerCheck::PasswordProbe probe;

    std::mutex lock;
    std::condition_variable wake;
    bool stopping = false;
};

struct PamOwnerCheck::Run {
    QString reason;
    QList<std::function<void(Outcome)>> waiters; // main thread
    int triesLeft = PamOwnerCheck::tries;        // main thread
    bool probed = false;                         // worker: the password state was looked up
    QString notice;                              // main thread: shown with the next question
    bool shown = false;                          // main thread: the prompt is up
    std::atomic<bool> cancelled{false};
    std::atomic<bool> spoke{false};    // the conversation was asked anything at all
    std::atomic<bool> answered{false}; // the password of the current try was given
    std::atomic<bool> refused{false};  // the conversation refused a question it does not answer

    // The answer to the current question, handed from the main thread to the worker.
    bool gotAnswer = false; // under Shared::lock
    std::optional<SecretBytes> answer;
};

namespace {

struct Conversation {
    std::shared_ptr<PamOwnerCheck::Shared> shared;
    std::shared_ptr<PamOwnerCheck::Run> run;
};

} // namespace

namespace {

// Brings the prompt up for `run` once; main thread.
void showPrompt(PamOwnerCheck::Shared& shared, const std::shared_ptr<PamOwnerCheck::Run>& run) {
    if (run->shown) return;
    run->shown = true;
    std::weak_ptr<PamOwnerCheck::Run> weakRun = run;
    shared.prompt->show(run->reason, [weakRun] {
        if (const auto r = weakRun.lock()) r->cancelled = true;
    });
}

// Blocks the worker until the person answered on the main thread; nothing when they cancelled or
// the check is going away.
std::optional<SecretBytes> askPassword(Conversation& c) {
    {
        std::lock_guard hold(c.shared->lock);
        c.run->gotAnswer = false;
        c.run->answer.reset();
    }
    std::weak_ptr<PamOwnerCheck::Shared> weakShared = c.shared;
    const std::shared_ptr<PamOwnerCheck::Run> run = c.run;
    const auto give = [weakShared, run](std::optional<SecretBytes> answer) {
        const auto shared = weakShared.lock();
        if (!shared) return;
        {
            std::lock_guard hold(shared->lock);
            if (run->gotAnswer) return; // answered once already
            run->answer = std::move(answer);
            run->gotAnswer = true;
        }
        shared->wake.notify_all();
    };
    MainThread::post([weakShared, run, give] {
        const auto shared = weakShared.lock();
        if (!shared || !shared->owner) return give(std::nullopt);
        if (run->cancelled) return give(std::nullopt);
        showPrompt(*shared, run);
        const QString notice = run->notice;
        run->notice.clear();
        PasswordPrompt* prompt = shared->prompt;
        prompt->ask(notice, [give, prompt, weakShared](std::optional<SecretBytes> password) {
            const bool typed = password.has_value();
            give(std::move(password));
            if (typed && weakShared.lock()) prompt->checking();
        });
    });
    std::unique_lock hold(c.shared->lock);
    c.shared->wake.wait(hold, [&] { return c.run->gotAnswer || c.shared->stopping; });
    if (!c.run->gotAnswer) return std::nullopt;
    std::optional<SecretBytes> answer = std::move(c.run->answer);
    c.run->answer.reset();
    return answer;
}

void tell(Conversation& c, const QString& text) {
    std::weak_ptr<PamOwnerCheck::Shared> weakShared = c.shared;
    const std::shared_ptr<PamOwnerCheck::Run> run = c.run;
    MainThread::post([weakShared, run, text] {
        const auto shared = weakShared.lock();
        if (!shared || !shared->owner || run->cancelled) return;
        showPrompt(*shared, run);
        shared->prompt->tell(text);
    });
}

void dropReplies(pam_response* replies, int count) {
    for (int i = 0; i < count; ++i) {
        if (!replies[i].resp) continue;
        explicit_bzero(replies[i].resp, std::strlen(replies[i].resp));
        std::free(replies[i].resp);
    }
    std::free(replies);
}

int converse(int count, const struct pam_message** messages, struct pam_response** replies, void* data) {
    if (count <= 0 || count > PAM_MAX_NUM_MSG || !messages || !replies || !data) return PAM_CONV_ERR;
    auto& c = *static_cast<Conversation*>(data);
    *replies = nullptr;
    auto* out = static_cast<pam_response*>(std::calloc(size_t(count), sizeof(pam_response)));
    if (!out) return PAM_BUF_ERR;
    int result = PAM_SUCCESS;
    for (int i = 0; i < count && result == PAM_SUCCESS; ++i) {
        const pam_message* message = messages[i]; // Linux-PAM: an array of pointers
        c.run->spoke = true;
        switch (message->msg_style) {
        case PAM_PROMPT_ECHO_OFF: {
            // The password prompt: answered once per try with what the person typed.
            if (c.run->answered) {
                c.run->refused = true;
                result = PAM_CONV_ERR;
                break;
            }
            std::optional<SecretBytes> password = askPassword(c);
            if (!password) {
                c.run->cancelled = true;
                result = PAM_CONV_ERR;
                break;
            }
            c.run->answered = true;
            out[i].resp = password->mallocCopy();
            if (!out[i].resp) result = PAM_BUF_ERR;
            break;
        }
        case PAM_ERROR_MSG:
        case PAM_TEXT_INFO:
            tell(c, QString::fromLocal8Bit(message->msg ? message->msg : "").trimmed());
            break;
        default:
            // A prompt that shows what is typed, or one this program does not know: not answered.
            c.run->refused = true;
            result = PAM_CONV_ERR;
            break;
        }
    }
    if (result != PAM_SUCCESS) {
        dropReplies(out, count);
        return result;
    }
    *replies = out;
    return PAM_SUCCESS;
}

} // namespace

PamOwnerCheck::PamOwnerCheck(PasswordPrompt& prompt, QString serviceName, QString user, PasswordProbe probe)
    : m_shared(std::make_shared<Shared>()) {
    m_shared->prompt = &prompt;
    m_shared->probe = probe ? std::move(probe) : PasswordProbe(&PamOwnerCheck::passwordState);
    m_shared->owner = this;
    m_shared->service = serviceName.toUtf8();
    m_shared->user = (user.isEmpty() ? currentUser() : user).toUtf8();
}

PamOwnerCheck::~PamOwnerCheck() {
    m_shared->owner = nullptr;
    {
        std::lock_guard hold(m_shared->lock);
        m_shared->stopping = true;
    }
    m_shared->wake.notify_all();
    // m_worker, the last member, is destroyed first and waits for a running try.
}

QString PamOwnerCheck::currentUser() {
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    if (size <= 0) size = 16384;
    QByteArray buffer(size, Qt::Uninitialized);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(geteuid(), &entry, buffer.data(), size_t(buffer.size()), &found) != 0 || !found ||
        !found->pw_name)
        return {};
    return QString::fromLocal8Bit(found->pw_name);
}

QString PamOwnerCheck::sentence(int pamResult) {
    switch (pamResult) {
    case PAM_AUTH_ERR:
    case PAM_MAXTRIES:
        return QStringLiteral("That password is not right.");
    case PAM_ACCT_EXPIRED:
        return QStringLiteral("This account has expired.");
    case PAM_AUTHTOK_EXPIRED:
    case PAM_NEW_AUTHTOK_REQD:
        return QStringLiteral("Your password has expired. Change it, then try again.");
    case PAM_PERM_DENIED:
        return QStringLiteral("The system does not let this account be checked here.");
    default:
        // The check could not be made (no PAM service, a module missing or failing...).
        return cannotAsk;
    }
}

PamOwnerCheck::PasswordState PamOwnerCheck::parseStatus(const QByteArray& output, const QByteArray& user) {
    for (const QByteArray& line : output.split('\n')) {
        const QList<QByteArray> words = line.simplified().split(' ');
        if (words.size() < 2 || words.first() != user) continue;
        const QByteArray& status = words.at(1);
        if (status == "L" || status == "LK") return PasswordState::locked;
        if (status == "NP") return PasswordState::none;
        if (status == "P" || status == "PS") return PasswordState::usable;
        return PasswordState::unknown;
    }
    return PasswordState::unknown;
}

PamOwnerCheck::PasswordState PamOwnerCheck::passwordState(const QByteArray& user) {
    if (user.isEmpty() || user.startsWith('-')) return PasswordState::unknown;
    // The state word passwd prints is never translated, whatever the language.
    const QString passwd = QStandardPaths::findExecutable(QStringLiteral("passwd"));
    if (passwd.isEmpty()) return PasswordState::unknown;
    const std::optional<ChildProgram::Ended> ended =
        ChildProgram::run(passwd, {"-S", user}, -1, statusLimit, Clock::bootTimeMs() + statusPatienceMs);
    if (!ended || ended->exitCode != 0) return PasswordState::unknown;
    return parseStatus(ended->output, user);
}

void PamOwnerCheck::evaluate(const QString& reason, std::function<void(Outcome)> done) {
    if (m_run) {
        m_run->waiters << std::move(done);
        return;
    }
    if (!QCoreApplication::instance() || m_shared->user.isEmpty()) {
        // Without an event loop nobody could answer; without an account name there is nobody to check.
        done(Outcome{Outcome::Kind::failed, cannotAsk});
        return;
    }
    auto run = std::make_shared<Run>();
    run->reason = reason;
    run->waiters << std::move(done);
    m_run = run;
    attempt(run);
}

namespace {

// PAM's answers that it has no way to check the account at all.
bool cannotCheck(int result) {
    return result == PAM_AUTHINFO_UNAVAIL || result == PAM_USER_UNKNOWN;
}

} // namespace

void PamOwnerCheck::attempt(const std::shared_ptr<Run>& run) {
    run->answered = false;
    const std::shared_ptr<Shared> shared = m_shared;
    m_worker.start([shared, run] {
        std::weak_ptr<Shared> weakShared = shared;
        const auto report = [weakShared, run](int result, const QString& text,
                                              std::optional<PasswordState> untypable) {
            MainThread::post([weakShared, run, result, text, untypable] {
                const auto s = weakShared.lock();
                if (s && s->owner) s->owner->attempted(run, result, text, untypable);
            });
        };
        if (!run->probed) {
            // A locked password, or none, can never be typed: nothing to ask.
            run->probed = true;
            const PasswordState state = shared->probe(shared->user);
            if (state == PasswordState::locked || state == PasswordState::none)
                return report(PAM_AUTHINFO_UNAVAIL, QString(), state);
        }
        Conversation conversation{shared, run};
        const pam_conv conv{&converse, &conversation};
        pam_handle_t* handle = nullptr;
        int result = pam_start(shared->service.constData(), shared->user.constData(), &conv, &handle);
        if (result == PAM_SUCCESS) {
            result = pam_authenticate(handle, 0);
            if (result == PAM_SUCCESS && !run->cancelled) {
                // An expired password still proves who typed it; the account itself must be usable.
                const int account = pam_acct_mgmt(handle, 0);
                if (account != PAM_SUCCESS && account != PAM_NEW_AUTHTOK_REQD) result = account;
            }
        }
        const char* words = pam_strerror(handle, result); // Linux-PAM allows no handle here
        const QString text = QString::fromLocal8Bit(words ? words : "");
        if (handle) pam_end(handle, result);
        report(result, text, std::nullopt);
    });
}

QString PamOwnerCheck::noPasswordSentence(std::optional<PasswordState> state) {
    if (state == PasswordState::locked)
        return QStringLiteral("Your account's password is locked, so the log opens without asking.");
    if (state == PasswordState::none)
        return QStringLiteral("This computer has no password, so the log opens without asking.");
    return QStringLiteral("This computer cannot check your password, so the log opens without asking.");
}

void PamOwnerCheck::attempted(const std::shared_ptr<Run>& run, int result, const QString& text,
                              std::optional<PasswordState> untypable) {
    if (run != m_run) return;
    if (run->cancelled) return finish(run, Outcome{Outcome::Kind::cancelled, {}});
    if (untypable) return finish(run, Outcome{Outcome::Kind::noPassword, noPasswordSentence(untypable)});
    // PAM let the account through without asking anything: it has no password to type.
    if (result == PAM_SUCCESS)
        return run->spoke ? finish(run, Outcome{Outcome::Kind::verified, {}})
                          : finish(run, Outcome{Outcome::Kind::noPassword,
                                                noPasswordSentence(PasswordState::none)});
    if (result == PAM_AUTH_ERR && run->answered && --run->triesLeft > 0) {
        run->notice = QStringLiteral("That password is not right. Try again.");
        attempt(run);
        return;
    }
    // PAM's own words are for the system log, not for the person.
    SystemLog::write(SystemLog::Level::notice,
                     QStringLiteral("owner check: PAM %1 (%2)").arg(result).arg(text.trimmed()));
    // PAM has no way to check the account; not when it only gave up because a question of its
    // was refused here.
    if (cannotCheck(result) && !run->refused)
        return finish(run, Outcome{Outcome::Kind::noPassword, noPasswordSentence(std::nullopt)});
    finish(run, Outcome{Outcome::Kind::failed, sentence(result)});
}

void PamOwnerCheck::finish(const std::shared_ptr<Run>& run, Outcome outcome) {
    m_run.reset();
    if (run->shown) m_shared->prompt->close();
    const QList<std::function<void(Outcome)>> waiters = run->waiters;
    for (const auto& done : waiters)
        done(outcome);
}
