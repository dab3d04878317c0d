/*
 * Prepares libcurl handles with common settings and runs one transfer at a time on the calling
 * thread, until it ends, fails or is cancelled. Handles from one session share its DNS cache and
 * TLS sessions, guarded by locks because transfers may run on several threads. A caller takes a
 * handle, adds its own options and passes it to perform(), which returns the HTTP status or throws
 * CoreError. Handles must be destroyed before their session, since libcurl refuses to free a share
 * that is still in use.
 */
#include "platform/HttpSession.h"

#include "records/Race.h"

#include <curl/curl.h>

#include <array>
#include <mutex>

namespace {

// Global to the process, so the flag is static and common to all sessions, unlike the one in
// Shared.
void initialiseCurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

} // namespace

// The share handle and the locks libcurl asks for around each kind of shared data.
struct HttpSession::Shared {
    std::once_flag made;
    CURLSH* share = nullptr;
    // One mutex per kind of data, indexed by curl_lock_data, so a DNS lookup does not wait for a
    // TLS session.
    std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;

    // The access mode is ignored: readers lock exclusively too, as a plain mutex has no shared
    // mode.
    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
        static_cast<Shared*>(self)->locks[size_t(data)].lock();
    }
    static void unlock(CURL*, curl_lock_data data, void* self) {
        static_cast<Shared*>(self)->locks[size_t(data)].unlock();
    }
};

// libcurl (and with it TLS) is loaded at the first transfer, not when the session is made: a session
// that never transfers anything costs nothing.
HttpSession::HttpSession() : m_shared(std::make_unique<Shared>()) {}

HttpSession::~HttpSession() {
    // Null when no handle was ever made. The cleanup may call the lock functions, so it must run
    // while m_shared is alive, as it is in the destructor's body.
    if (m_shared->share) curl_share_cleanup(m_shared->share);
}

CURLSH* HttpSession::share() const {
    // Threads that arrive together wait here until the share is complete. libcurl rejects option
    // changes on a share in use, so everything is set before the pointer is handed out.
    std::call_once(m_shared->made, [this] {
        initialiseCurlOnce();
        CURLSH* share = curl_share_init();
        curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &Shared::lock);
        curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &Shared::unlock);
        curl_share_setopt(share, CURLSHOPT_USERDATA, m_shared.get());
        curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
        curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
        m_shared->share = share;
    });
    return m_shared->share;
}

HttpSession& HttpSession::shared() {
    static HttpSession session;
    return session;
}

// Read when a handle is made, so handles that exist already keep their earlier setting.
void HttpSession::setCertificateAuthorities(const QString& pemFile) {
    m_authorities = pemFile.toUtf8();
}

void HttpSession::HandleDeleter::operator()(CURL* handle) const {
    curl_easy_cleanup(handle);
}

HttpSession::Handle HttpSession::handle(long idleSeconds) const {
    CURLSH* shared = share();
    Handle h(curl_easy_init());
    CURL* c = h.get();
    curl_easy_setopt(c, CURLOPT_SHARE, shared);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    // A redirect is not followed: its 3xx status comes back from perform() like any other.
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!m_authorities.isEmpty()) {
        curl_easy_setopt(c, CURLOPT_CAINFO, m_authorities.constData());
        // Clears libcurl's default certificate directory, so that it adds nothing to the chosen
        // file.
        curl_easy_setopt(c, CURLOPT_CAPATH, nullptr);
    }
    // Keeps libcurl from using signals for timeouts, which would disturb a program with several
    // threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, idleSeconds);
    // Idle limit: fewer than one byte per second over the whole window counts as no answer.
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    // With idleSeconds at 30, a connection not made in 30 seconds fails, and so does a transfer
    // that stalls that long. A slow one that keeps moving has no overall limit here.
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, idleSeconds);
    // Never pick up proxies or credentials from the environment or ~/.netrc for a signed request.
    curl_easy_setopt(c, CURLOPT_NETRC, long(CURL_NETRC_IGNORED));
    return h;
}

namespace {

// What a cancellation callback may touch after the transfer has ended: nothing but this record.
struct Wake {
    std::mutex lock;
    CURLM* multi = nullptr;
};

} // namespace

// An HTTP error is still a finished transfer: with the options from handle(), a 404 is returned as
// 404, and only transport failures and cancellation throw.
long HttpSession::perform(CURL* handle, const CancelToken* cancel) const {
    char errorText[CURL_ERROR_SIZE] = {0};
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, errorText);

    CURLM* multi = curl_multi_init();
    curl_multi_add_handle(multi, handle);
    auto wake = std::make_shared<Wake>();
    wake->multi = multi;
    if (cancel) {
        // The callback holds its own reference to the record, because the token may keep it after
        // this call has returned. It only wakes the poll; the loop's check of the token does the
        // cancelling.
        const_cast<CancelToken*>(cancel)->onCancel([wake] {
            std::lock_guard lock(wake->lock);
            if (wake->multi) curl_multi_wakeup(wake->multi);
        });
    }

    CURLcode result = CURLE_OK;
    bool finished = false;
    while (!finished) {
        if (cancel && cancel->cancelled()) {
            result = CURLE_ABORTED_BY_CALLBACK;
            break;
        }
        int running = 0;
        const CURLMcode mc = curl_multi_perform(multi, &running);
        if (mc != CURLM_OK) {
            result = CURLE_OUT_OF_MEMORY;
            break;
        }
        int queued = 0;
        while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
            if (message->msg == CURLMSG_DONE) {
                result = message->data.result;
                finished = true;
            }
        }
        if (finished || running == 0) break;
        // A wakeup sent just before this call makes it return at once, so a cancellation between
        // the check and the poll is not lost. The 1000 ms cap bounds each wait in any case.
        curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
    }
    {
        // Waits for a callback in the middle of its wakeup and turns later ones into no-ops. It
        // must come before the cleanup, or a callback could reach a freed multi handle.
        std::lock_guard lock(wake->lock);
        wake->multi = nullptr;
    }
    curl_multi_remove_handle(multi, handle);
    curl_multi_cleanup(multi);
    // The buffer is on this stack frame while the handle lives on, so the pointer must not stay
    // behind.
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, nullptr);

    if (result != CURLE_OK) throw CoreError(describe(result, errorText), CoreError::Domain::Transport, long(result));
    long status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    return status;
}

// Cancellation has its own text, ahead of any detail; then libcurl's message for this transfer is
// preferred, and its general text for the code is used when that is empty.
QString HttpSession::describe(int curlCode, const char* detail) {
    if (curlCode == CURLE_ABORTED_BY_CALLBACK) return QStringLiteral("The request was cancelled.");
    if (detail && *detail) return QString::fromUtf8(detail).trimmed();
    return QString::fromUtf8(curl_easy_strerror(CURLcode(curlCode)));
}
