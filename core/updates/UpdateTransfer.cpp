/*
 * Performs the updater's GET requests on curl handles taken from an HttpSession, either into
 * memory under a size cap or into a new file of a known length. Both entry points build a Sink
 * whose closures decide which bytes to accept, then pass it to one shared loop that walks
 * redirects, applies the deadline and turns curl errors into sentences. A closure that refuses
 * bytes first leaves its reason in the sink, and the loop prefers that reason to curl's own error.
 * The helpers for free space, lateness and address checks keep no state.
 */
#include "updates/UpdateTransfer.h"

#include "platform/Clock.h"
#include "platform/HttpSession.h"
#include "records/CoreError.h"
#include "records/PosixFile.h"
#include "records/Race.h"

#include <QFile>

#include <curl/curl.h>

#include <algorithm>
#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace UpdateTransfer {

namespace {

// The fallback keeps the error sentences readable when the address has no host part.
QString hostOf(const QUrl& url) {
    return url.host().isEmpty() ? QStringLiteral("the update server") : url.host();
}

// RemoveUserInfo keeps a user name or password in the address out of the message.
[[noreturn]] void insecure(const QUrl& url) {
    throw CoreError(QStringLiteral("The update address ") + url.toDisplayString(QUrl::RemoveUserInfo) +
                        QStringLiteral(" is not a secure (https) address, so nothing was loaded from it."),
                    CoreError::Domain::Transport);
}

// Other 3xx answers, such as 304, are not followed: follow() treats them like any status besides
// 200 and throws.
bool isRedirect(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// One request's sink: a body kept only for the final (non-redirect) answer.
struct Sink {
    // Set again for each hop, because callback() reads the status of the request now running from
    // it.
    CURL* handle = nullptr;
    std::function<bool(const char*, size_t)> write; // false stops the transfer
    // Becomes true at the first body bytes of a 200 answer, so it stays false when such an answer
    // has an empty body; download() relies on that.
    bool started = false;
    std::function<void(CURL*)> onStart; // at the first byte of the body
    QString stopped;                    // why the sink stopped the transfer

    // libcurl takes a return value other than the byte count as a write error and ends the
    // transfer. Dropped bodies therefore still report their full count, while a refusal by write
    // reports 0.
    static size_t callback(char* data, size_t size, size_t count, void* self) {
        auto* sink = static_cast<Sink*>(self);
        const size_t bytes = size * count;
        long status = 0;
        curl_easy_getinfo(sink->handle, CURLINFO_RESPONSE_CODE, &status);
        if (status != 200) return bytes; // a redirect's or an error's body is dropped
        if (!sink->started) {
            sink->started = true;
            // onStart has no return value to stop with. It can set stopped, which the write just
            // below sees before it stores anything.
            if (sink->onStart) sink->onStart(sink->handle);
        }
        return sink->write(data, bytes) ? bytes : 0;
    }
};

// How close to the limit a timed-out transfer counts as one that ran out of it.
constexpr qint64 limitSlackMs = 1000;

// Runs GET requests from `url` until an answer that is not a redirect, all of them within `limit`;
// returns its status.
long follow(HttpSession& session, QUrl url, Sink& sink, const CancelToken* cancel, const Limit& limit) {
    // Keeps the first address for the late sentence, since url moves on with each redirect.
    const QUrl asked = url;
    // One moment shared by every hop, so redirects cannot stretch the limit: with 120000 ms
    // allowed and 30000 used by the first request, the second gets 90000.
    const qint64 deadline = limit.ms > 0 ? Clock::bootTimeMs() + limit.ms : 0;
    for (int hop = 0;; ++hop) {
        if (!isSecure(url)) insecure(url);
        HttpSession::Handle handle = session.handle();
        const QByteArray address = url.toEncoded();
        // At least 1 ms is passed because curl reads a timeout of 0 as no timeout, which would
        // unbind a hop that starts after the deadline.
        if (deadline > 0)
            curl_easy_setopt(handle.get(), CURLOPT_TIMEOUT_MS,
                             long(std::max<qint64>(1, deadline - Clock::bootTimeMs())));
        curl_easy_setopt(handle.get(), CURLOPT_URL, address.constData());
        curl_easy_setopt(handle.get(), CURLOPT_PROTOCOLS_STR, "https");
        curl_easy_setopt(handle.get(), CURLOPT_HTTPGET, 1L);
        curl_easy_setopt(handle.get(), CURLOPT_WRITEFUNCTION, &Sink::callback);
        curl_easy_setopt(handle.get(), CURLOPT_WRITEDATA, &sink);
        sink.handle = handle.get();
        long status = 0;
        try {
            status = session.perform(handle.get(), cancel);
        } catch (const CoreError& error) {
            // Comes before the curl codes are looked at: a refusal by the sink reaches this point
            // as a plain write error, which would hide the real reason.
            if (!sink.stopped.isEmpty()) throw CoreError(sink.stopped, CoreError::Domain::Transport);
            // libcurl's own reckoning of the limit may end it a moment before this clock's.
            if (deadline > 0 && Clock::bootTimeMs() >= deadline - limitSlackMs &&
                error.code() == CURLE_OPERATION_TIMEDOUT)
                throw CoreError(lateSentence(limit.what, asked, limit.ms), CoreError::Domain::Transport,
                                error.code());
            if (error.code() == CURLE_ABORTED_BY_CALLBACK)
                throw CoreError(QStringLiteral("The update was cancelled."), CoreError::Domain::Transport,
                                error.code());
            // Once body bytes have arrived, or curl reports a short body, the host was clearly
            // reached, so the sentence speaks of a broken download and not of a failed connection.
            if (sink.started || error.code() == CURLE_PARTIAL_FILE)
                throw CoreError(QStringLiteral("The download from ") + hostOf(url) +
                                    QStringLiteral(" stopped part way (") + error.sentence() +
                                    QStringLiteral(")."),
                                CoreError::Domain::Transport, error.code());
            throw CoreError(QStringLiteral("Could not reach ") + hostOf(url) + QStringLiteral(": ") +
                                error.sentence(),
                            CoreError::Domain::Transport, error.code());
        }
        if (!isRedirect(status)) {
            if (status != 200)
                throw CoreError(hostOf(url) + QStringLiteral(" answered with status ") +
                                    QString::number(status) + QLatin1Char('.'),
                                CoreError::Domain::Transport, status);
            return status;
        }
        char* next = nullptr;
        // curl is not told to follow redirects itself; it reports here the address it would have
        // gone to, or null when the answer named none. The string belongs to the handle, so it is
        // copied into target while the handle lives.
        curl_easy_getinfo(handle.get(), CURLINFO_REDIRECT_URL, &next);
        // Hops 0 to 4 may redirect and hop 5 may not, which makes five redirects and at most six
        // requests.
        if (!next || hop + 1 > maxRedirects)
            throw CoreError(hostOf(url) + QStringLiteral(" sent the request on too often or to nowhere."),
                            CoreError::Domain::Transport, status);
        const QUrl target(QString::fromUtf8(next), QUrl::StrictMode);
        // Checked here as well as at the top of the loop so that the sentence can name the host
        // that sent the redirect. The check at the top thus fails just for the address the caller
        // gave.
        if (!isSecure(target))
            throw CoreError(hostOf(url) +
                                QStringLiteral(" sent the request on to an address that is not secure (") +
                                (target.scheme().isEmpty() ? QStringLiteral("no scheme") : target.scheme()) +
                                QStringLiteral("), so it was not followed."),
                            CoreError::Domain::Transport, status);
        url = target;
    }
}

} // namespace

qint64 freeBytes(const QString& path) {
    struct statvfs disk {};
    if (::statvfs(QFile::encodeName(path).constData(), &disk) != 0) return -1;
    // f_bavail counts the blocks open to unprivileged users, in units of f_frsize, so blocks
    // reserved for root are left out.
    return qint64(disk.f_bavail) * qint64(disk.f_frsize);
}

QString roomRefusal(qint64 neededBytes, qint64 freeBytes) {
    if (freeBytes < 0 || neededBytes <= freeBytes - spareRoom) return {};
    const auto megabytes = [](qint64 bytes) {
        return QString::number(double(bytes) / 1e6, 'f', 1) + QStringLiteral(" MB");
    };
    return QStringLiteral("There is not enough free space to download the update: it needs ") +
           megabytes(neededBytes + spareRoom) + QStringLiteral(" and the disk has ") +
           megabytes(std::max<qint64>(freeBytes, 0)) + QStringLiteral(" free.");
}

// Rounds up to whole seconds and uses minutes just for exact multiples: 1500 ms gives "2 seconds",
// 90000 gives "90 seconds" and 120000 gives "2 minutes".
QString lateSentence(const QString& what, const QUrl& url, qint64 limitMs) {
    const qint64 seconds = std::max<qint64>(1, (limitMs + 999) / 1000);
    const QString span = seconds % 60 == 0 ? QString::number(seconds / 60) +
                                                 (seconds == 60 ? QStringLiteral(" minute") : QStringLiteral(" minutes"))
                                           : QString::number(seconds) +
                                                 (seconds == 1 ? QStringLiteral(" second") : QStringLiteral(" seconds"));
    return what + hostOf(url) + QStringLiteral(" did not arrive within ") + span + QLatin1Char('.');
}

bool isSecure(const QUrl& url) {
    return url.isValid() && url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 &&
           !url.host().isEmpty();
}

QByteArray fetch(HttpSession& session, const QUrl& url, qint64 maxBytes, const CancelToken* cancel,
                 const Limit& limit) {
    QByteArray body;
    Sink sink;
    sink.write = [&](const char* data, size_t size) {
        // Tested before appending, so body never grows past maxBytes, even when one chunk would
        // cross the cap.
        if (body.size() + qint64(size) > maxBytes) {
            sink.stopped = hostOf(url) + QStringLiteral(" sent more than expected.");
            return false;
        }
        body.append(data, qsizetype(size));
        return true;
    };
    follow(session, url, sink, cancel, limit);
    return body;
}

void download(HttpSession& session, const QUrl& url, const QString& path, qint64 length,
              const Progress& progress, const CancelToken* cancel,
              const std::function<qint64(const QString&)>& free, const Limit& limit) {
    const auto freeNow = [&] { return free ? free(path) : freeBytes(path); };
    // O_EXCL makes an existing file, or a symbolic link at that path, an error. The file is
    // created before the room check because statvfs needs a path that exists, so a refusal leaves
    // an empty file behind.
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) throw CoreError::posix(errno, path);
    // Closes the descriptor on every way out, including the throws below; it does not remove the
    // file.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};

    // The whole update must fit, with room to spare, before anything is asked for.
    if (const QString refusal = roomRefusal(length, freeNow()); !refusal.isEmpty())
        throw CoreError(refusal, CoreError::Domain::Other);

    quint64 written = 0;
    quint64 sinceRoomCheck = 0;
    Sink sink;
    sink.onStart = [&](CURL* handle) {
        curl_off_t stated = -1;
        curl_easy_getinfo(handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &stated);
        // curl gives -1 when the server states no length. That is let through, and the byte counts
        // in write and after follow() then do the checking.
        if (stated >= 0 && stated != length) {
            sink.stopped = hostOf(url) + QStringLiteral(" offers ") + QString::number(stated) +
                           QStringLiteral(" bytes where the update feed says ") + QString::number(length) +
                           QStringLiteral(".");
        }
        if (progress.expected) progress.expected(quint64(length));
    };
    sink.write = [&](const char* data, size_t size) {
        if (!sink.stopped.isEmpty()) return false;
        // Tested before writing, so the file never holds more than length bytes.
        if (written + size > quint64(length)) {
            sink.stopped = hostOf(url) + QStringLiteral(" sent more than the ") + QString::number(length) +
                           QStringLiteral(" bytes the update feed says.");
            return false;
        }
        if (const int err = PosixFile::writeAll(fd, data, size)) {
            sink.stopped = CoreError::posix(err, path).sentence();
            return false;
        }
        written += size;
        sinceRoomCheck += size;
        // Another program may be filling the disk too: what is still to come must keep fitting.
        if (sinceRoomCheck >= quint64(roomCheckBytes)) {
            sinceRoomCheck = 0;
            // Asks just for the bytes still to come, since those already written have come off the
            // free space.
            if (const QString refusal = roomRefusal(length - qint64(written), freeNow()); !refusal.isEmpty()) {
                sink.stopped = refusal;
                return false;
            }
        }
        if (progress.received) progress.received(quint64(size));
        return true;
    };
    follow(session, url, sink, cancel, limit);
    // A 200 answer with an empty body never starts the sink, so the expected size is announced
    // here instead.
    if (!sink.started && progress.expected) progress.expected(quint64(length));
    if (written != quint64(length))
        throw CoreError(QStringLiteral("The download from ") + hostOf(url) +
                            QStringLiteral(" stopped after ") + QString::number(written) +
                            QStringLiteral(" of ") + QString::number(length) + QStringLiteral(" bytes."),
                        CoreError::Domain::Transport);
    // Makes the system push the data to the disk before success is reported, so a late write error
    // still surfaces as a failure.
    if (::fsync(fd) != 0) throw CoreError::posix(errno, path);
}

} // namespace UpdateTransfer
