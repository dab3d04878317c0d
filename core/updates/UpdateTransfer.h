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

// A bound on the whole of a transfer, redirects and all, on the clock that runs through suspend: a
// server that sends a byte now and then never trips the idle limit, and is cut off at this one.
struct Limit {
    qint64 ms = 0; // 0: no bound beyond the idle limit
    QString what;  // what is fetched, leading the sentence of a transfer cut off ("The update feed from ")
};

// "<what><host> did not arrive within 2 minutes.": the sentence of a transfer cut off at its limit.
QString lateSentence(const QString& what, const QUrl& url, qint64 limitMs);

// The body of `url`, at most `maxBytes` long (a longer answer fails), within `limit`.
QByteArray fetch(HttpSession& session, const QUrl& url, qint64 maxBytes, const CancelToken* cancel = nullptr,
                 const Limit& limit = {});

struct Progress {
    std::function<void(quint64 bytes)> expected; // called once, when the length is known
    std::function<void(quint64 bytes)> received; // called with each chunk's size
};

// What a download leaves free on its disk, beside the whole of the stated length.
inline constexpr qint64 spareRoom = 64LL * 1024 * 1024;
// How often, in bytes written, a download looks at the free space again.
inline constexpr qint64 roomCheckBytes = 1024 * 1024;

// The bytes free for this user on the disk that holds `path`; negative when unknown.
qint64 freeBytes(const QString& path);

// The sentence that refuses a download of `neededBytes` more onto a disk with `freeBytes` free
// (negative: unknown); empty when they fit with spareRoom to spare.
QString roomRefusal(qint64 neededBytes, qint64 freeBytes);

// Downloads `url` into the new file `path` (created with mode 0600; an existing file is an error).
// `length` is the size the feed states: a longer answer is cut off at once and fails, a shorter one
// fails at its end, as does a server that states another length. The disk must hold what is still
// to come and spareRoom more: looked at (through `free`, given the file's path; freeBytes when
// empty) before the request and every roomCheckBytes written, and the download stops when it would
// not. The whole download ends at `limit`. Returns nothing; throws on failure and leaves whatever was
// written for the caller to remove.
void download(HttpSession& session, const QUrl& url, const QString& path, qint64 length,
              const Progress& progress, const CancelToken* cancel = nullptr,
              const std::function<qint64(const QString&)>& free = {}, const Limit& limit = {});

} // namespace UpdateTransfer
