#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <optional>

class CancelToken;
class HttpSession;

// One problem report posted to the report service, and the outcome read from its answer.
namespace ReportProblem::Request {

// The most bytes of an answer body that are kept; a longer answer is cut off and not read as JSON.
inline constexpr qsizetype answerLimit = 64 * 1024;

struct Answer {
    long status = 0;     // the HTTP status; 0 when the answer was not HTTP
    QByteArray body;     // empty for a redirection (3xx): its body is never read
    bool cutOff = false; // the body was longer than answerLimit
};

// What became of a request: an answer, or the sentence of the transport error that came instead.
struct Result {
    std::optional<Answer> answer;
    QString transportError;
};

// POSTs `body` to `endpoint` with "Content-Type: application/json" and "X-OV-App-Token: <token>",
// https only, following no redirection; fails as timed out after `limitSeconds` without progress.
// Blocks the calling (worker) thread until the answer is complete. The status is taken before the
// body: the body of a 3xx answer is skipped. `cancel` (optional) ends the transfer at once, as a
// transport error. Never throws.
Result post(const QUrl& endpoint, const QString& token, const QByteArray& body, HttpSession& session,
            long limitSeconds, const CancelToken* cancel = nullptr);

// The most characters of the service's own error text that a reason carries.
inline constexpr qsizetype errorLength = 150;

// The outcome of a result: the report identifier, or the reason it was not sent:
//   "Orvane said: <error>." when the answer is a JSON object with a text "error" (as shortened()
//   gives it; an error with nothing to show counts as none);
//   "Orvane answered <status>." for any other answer without an identifier, and every 3xx;
//   "Could not reach Orvane (<what went wrong>)." when no answer came.
struct Outcome {
    std::optional<QString> id;
    QString reason;
};
Outcome read(const Result& result);

// The service's error text as a reason shows and records it: every run of white space and control
// characters one blank, no blanks at the ends, and no more than errorLength characters: a longer
// text is cut between two characters as a reader sees them and ends with "…".
QString shortened(const QString& error);

// The sentence of a transport error, by its curl error number.
QString describe(long curlCode, const QString& detail);

// True when a header value can be sent as it is: no line breaks or other control characters.
bool isHeaderSafe(const QString& value);

} // namespace ReportProblem::Request
