#pragma once

#include "records/CoreError.h"

#include <QByteArray>
#include <QString>

#include <memory>

class CancelToken;
typedef void CURL;
typedef void CURLSH;

// The HTTP client of the core, over libcurl. Transfers run on the calling (worker) thread and block
// it until they end; a CancelToken aborts a transfer at once. Every transfer made through a session
// has the same safe ground rules: http and https only, no redirects followed, certificate and host
// name checks on, and an idle limit instead of a limit on the whole transfer. A session shares name
// look-ups and TLS sessions between its transfers; it may be used from several threads at once.
class HttpSession {
public:
    // Seconds without a single byte moving after which a transfer fails as timed out.
    static constexpr long defaultIdleSeconds = 60;

    HttpSession();
    ~HttpSession();
    HttpSession(const HttpSession&) = delete;
    HttpSession& operator=(const HttpSession&) = delete;

    // The process-wide session that deliveries use.
    static HttpSession& shared();

    // Trusts only the certificate authorities in this PEM file for the session's transfers, instead
    // of the system's; an empty path goes back to the system's. Set it before the first transfer
    // (tests use it to trust a server certificate made at test time).
    void setCertificateAuthorities(const QString& pemFile);

    struct HandleDeleter {
        void operator()(CURL* handle) const;
    };
    using Handle = std::unique_ptr<CURL, HandleDeleter>;

    // A new transfer handle with the session's ground rules; the caller sets the URL, method,
    // headers and callbacks.
    Handle handle(long idleSeconds = defaultIdleSeconds) const;

    // Runs the transfer to its end. Returns the HTTP status (0 when the answer was not HTTP).
    // Throws CoreError (domain Transport, code the curl error number) when the transfer fails,
    // including when `cancel` is cancelled while it runs (CURLE_ABORTED_BY_CALLBACK).
    long perform(CURL* handle, const CancelToken* cancel = nullptr) const;

    // The sentence of a transport error with the given curl error number.
    static QString describe(int curlCode, const char* detail = nullptr);

private:
    // The share handle, made (and libcurl loaded) at the first call.
    CURLSH* share() const;

    struct Shared;
    std::unique_ptr<Shared> m_shared;
    QByteArray m_authorities;
};
