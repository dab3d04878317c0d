#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <functional>

class CancelToken;
class HttpSession;

// The updater's HTTPS transfers over the HTTP adapter: only https addresses, redirects followed
// (at most five) only to other https addresses, and only a 200 answer counts. Failures throw
// CoreError with a sentence that names the host.
namespace UpdateTransfer {

inline constexpr int maxRedirects = 5;

// Whether the updater may fetch from `url`: an https address with a host.
bool isSecure(const QUrl& url);

// The body of `url`, at most `maxBytes` long (a longer answer fails).
QByteArray fetch(HttpSession& session, const QUrl& url, qint64 maxBytes, const CancelToken* cancel = nullptr);

struct Progress {
    std::function<void(quint64 bytes)> expected; // called once, when the length is known
    std::function<void(quint64 bytes)> received; // called with each chunk's size
};

// Downloads `url` into the new file `path` (created with mode 0600; an existing file is an error).
// `length` is the size the feed states: a longer answer is cut off at once and fails, a shorter one
// fails at its end, as does a server that states another length. Returns nothing; throws on failure
// and leaves whatever was written for the caller to remove.
void download(HttpSession& session, const QUrl& url, const QString& path, qint64 length,
              const Progress& progress, const CancelToken* cancel = nullptr);

} // namespace UpdateTransfer
