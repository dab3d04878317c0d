/*
 * Posts one report over HTTPS with curl and turns what comes back into an identifier or a readable
 * reason. post() lends curl two callbacks, receive() for the answer's body and watch() for
 * silence, whose state lives in post()'s own frame until the transfer returns. Both can end a
 * transfer on purpose, which reaches post() as an exception, so their flags tell such an end from
 * a real transport error. read() then needs nothing but the Result, and uses shortened() to keep
 * the service's own words brief.
 */
#include "reports/ReportRequest.h"

#include "reports/ReportBuilder.h"
#include "reports/ReportProblem.h"

#include "platform/Clock.h"
#include "platform/HttpSession.h"
#include "records/CoreError.h"

#include <curl/curl.h>

#include <memory>

namespace ReportProblem::Request {

namespace {

// What the body callback sees of the answer while it arrives.
struct Receiving {
    CURL* handle = nullptr;
    Answer answer;
    bool statusRead = false;
    bool stopped = false; // the callback ended the transfer on purpose: a 3xx, or too long a body
};

// Returning fewer bytes than were offered makes curl end the transfer. The status is asked for
// once, at the first piece of body, when the headers are already in. An answer without a body
// never gets here, so post() also takes the status from perform().
size_t receive(char* data, size_t size, size_t count, void* user) {
    auto* r = static_cast<Receiving*>(user);
    const size_t bytes = size * count;
    if (!r->statusRead) {
        curl_easy_getinfo(r->handle, CURLINFO_RESPONSE_CODE, &r->answer.status);
        r->statusRead = true;
    }
    if (r->answer.status >= 300 && r->answer.status < 400) {
        r->stopped = true;
        return 0;
    }
    // Tested before appending, so the kept body never passes the limit: with 65,000 bytes held, a
    // piece of 536 still fits the 65,536, while one of 537 ends the transfer and leaves the
    // 65,000.
    if (r->answer.body.size() + qsizetype(bytes) > answerLimit) {
        r->answer.cutOff = true;
        r->stopped = true;
        return 0;
    }
    r->answer.body.append(data, qsizetype(bytes));
    return bytes;
}

// The idle limit, kept to the second: curl's own low-speed check averages over several seconds and
// would let a silent server hold a request for longer.
struct IdleWatch {
    qint64 limitMs = 0;
    qint64 lastMove = 0;
    curl_off_t moved = 0;
    bool expired = false;
};

// A change in the sum of both directions counts as progress. With a limit of 20,000 ms and the
// last move at 5,000, a call at 24,999 goes on and one at 25,000 returns 1, which makes curl
// abort.
int watch(void* user, curl_off_t, curl_off_t down, curl_off_t, curl_off_t up) {
    auto* w = static_cast<IdleWatch*>(user);
    const qint64 now = Clock::bootTimeMs();
    if (down + up != w->moved) {
        w->moved = down + up;
        w->lastMove = now;
        return 0;
    }
    if (now - w->lastMove < w->limitMs) return 0;
    w->expired = true;
    return 1;
}

struct HeaderListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

} // namespace

// Tabs are refused as well, being below 0x20.
bool isHeaderSafe(const QString& value) {
    for (const QChar c : value)
        if (c.unicode() < 0x20 || c.unicode() == 0x7f) return false;
    return true;
}

QString shortened(const QString& error) {
    QString plain;
    plain.reserve(qMin(error.size(), errorLength * 2));
    bool blank = false;
    for (qsizetype i = 0; i < error.size(); ++i) {
        const QChar c = error.at(i);
        if (c.isSpace() || c.category() == QChar::Other_Control) {
            // A blank is only remembered here and written before the next visible character, so
            // runs shrink to one and none is left at either end: "  bad \n token " becomes "bad
            // token".
            blank = !plain.isEmpty();
            continue;
        }
        if (plain.size() > errorLength) break; // enough to know it is cut
        if (blank) plain += QLatin1Char(' ');
        blank = false;
        plain += c;
    }
    if (plain.size() <= errorLength) return plain;
    // Cut at the last boundary between characters as a reader sees them that leaves room for the "…".
    QString kept = bounded(plain, errorLength - 1);
    // The cut keeps at most 149 characters, which leaves one for the "…"; a blank left at the cut
    // is dropped so that the mark follows a word.
    while (kept.endsWith(QLatin1Char(' ')))
        kept.chop(1);
    return kept + QChar(0x2026);
}

// The listed codes have fixed sentences and ignore the detail; any other code gets the session's
// own description, made from the detail.
QString describe(long curlCode, const QString& detail) {
    switch (curlCode) {
    case CURLE_OPERATION_TIMEDOUT:
        return QStringLiteral("The request timed out.");
    case CURLE_COULDNT_CONNECT:
        return QStringLiteral("Could not connect to the server.");
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
        return QStringLiteral("A server with the specified hostname could not be found.");
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
        return QStringLiteral(
            "An SSL error has occurred and a secure connection to the server cannot be made.");
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
        return QStringLiteral("unsupported URL");
    case CURLE_GOT_NOTHING:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE:
        return QStringLiteral("The network connection was lost.");
    default: {
        const QByteArray bytes = detail.toUtf8();
        return HttpSession::describe(int(curlCode), bytes.constData());
    }
    }
}

Result post(const QUrl& endpoint, const QString& token, const QByteArray& body, HttpSession& session,
            long limitSeconds, const CancelToken* cancel) {
    Result result;
    // Refused before a handle is taken, with the same sentence curl's own protocol error would
    // get.
    if (!endpoint.isValid() || endpoint.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) != 0) {
        result.transportError = describe(CURLE_UNSUPPORTED_PROTOCOL, {});
        return result;
    }
    HttpSession::Handle handle = session.handle(limitSeconds);
    CURL* c = handle.get();
    if (!c) {
        result.transportError = describe(CURLE_FAILED_INIT, {});
        return result;
    }
    const QByteArray url = endpoint.toEncoded();
    curl_easy_setopt(c, CURLOPT_URL, url.constData());
    // Only https, here and for any redirection (none is followed): the token never travels in clear.
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    // curl keeps this pointer without copying the bytes, so the body must stay alive and unchanged
    // until perform() returns.
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.constData());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(body.size()));

    std::unique_ptr<curl_slist, HeaderListDeleter> headers;
    const auto add = [&headers](const QByteArray& line) {
        curl_slist* grown = curl_slist_append(headers.get(), line.constData());
        // A successful append returns the list that already holds the old entries, so the old
        // pointer is released first; resetting directly would free entries still in use. The list
        // must also outlive the transfer, as curl does not copy it.
        if (grown) {
            (void)headers.release();
            headers.reset(grown);
        }
    };
    add("Content-Type: application/json");
    add("X-OV-App-Token: " + token.toUtf8());
    add("Expect:"); // one round trip: no "100-continue" wait before the body
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());

    Receiving receiving;
    receiving.handle = c;
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &receive);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &receiving);

    IdleWatch idle;
    idle.limitMs = qint64(limitSeconds) * 1000;
    // Starting from the present time makes connecting count towards the limit; from zero, the
    // first call could already look expired.
    idle.lastMove = Clock::bootTimeMs();
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &watch);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &idle);
    // curl calls the progress function only when this option is off.
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);

    try {
        receiving.answer.status = session.perform(c, cancel);
        result.answer = receiving.answer;
    } catch (const CoreError& e) {
        // The order matters: a transfer stopped by receive() still has a usable status and counts
        // as an answer, and an expired watch is told as a timeout rather than as the bare abort
        // that curl reports.
        if (receiving.stopped)
            result.answer = receiving.answer;
        else if (idle.expired)
            result.transportError = describe(CURLE_OPERATION_TIMEDOUT, {});
        else
            result.transportError = describe(e.code(), e.sentence());
    }
    if (result.answer && result.answer->status >= 300 && result.answer->status < 400)
        result.answer->body.clear();
    return result;
}

Outcome read(const Result& result) {
    if (!result.answer)
        return {std::nullopt, QStringLiteral("Could not reach ") + serviceName + QStringLiteral(" (") +
                                  result.transportError + QStringLiteral(").")};
    const Answer& a = result.answer.value();
    const QString answered =
        serviceName + QStringLiteral(" answered ") + QString::number(a.status) + QLatin1Char('.');
    // Redirections and cut-off bodies are settled before any parsing. A 2xx answer without an
    // identifier goes on to the error text, so 200 with the error "busy" gives "Orvane said:
    // busy.", while 500 with an empty body gives "Orvane answered 500."
    if ((a.status >= 300 && a.status < 400) || a.cutOff) return {std::nullopt, answered};
    if (a.status >= 200 && a.status < 300)
        if (const std::optional<QString> id = Builder::reportID(a.body)) return {id, {}};
    if (const std::optional<QString> error = Builder::member(a.body, QStringLiteral("error"))) {
        const QString said = shortened(*error);
        if (!said.isEmpty()) return {std::nullopt, serviceName + QStringLiteral(" said: ") + said + QLatin1Char('.')};
    }
    return {std::nullopt, answered};
}

} // namespace ReportProblem::Request
