/*
 * Carries one shot to its destinations and turns each outcome into a Delivery with a sentence, a
 * code and a flight record. A set runs the clipboard first and alone, then starts the other kinds
 * side by side; each goes through Runner::race, whose work reaches deliver() and the function for
 * that kind, and a race without a result becomes timedOut(). One ShotFileOnce serves the whole
 * delivery. The blocking forms wait for the same start functions through waitFor(), while the
 * forms with a context get their result on the main thread. The rest words errors, sets time
 * limits and checks folders.
 */
#include "delivery/Router.h"

#include "delivery/Clipboard.h"
#include "delivery/PhotosDestination.h"
#include "delivery/RouterCopy.h"
#include "delivery/RouterPool.h"
#include "delivery/S3Uploader.h"
#include "platform/HttpSession.h"
#include "platform/MainThread.h"
#include "platform/NetworkState.h"
#include "platform/Pasteboard.h"
#include "platform/PhotoLibrary.h"
#include "platform/PictureReader.h"
#include "platform/PlatformWords.h"
#include "records/CoreError.h"
#include "records/FlightRecorder.h"
#include "records/Keychain.h"
#include "records/Paths.h"
#include "records/Race.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QMetaObject>
#include <QPointer>

#include <curl/curl.h>

#include <arpa/inet.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace Router {

namespace {

// How a failure sentence names a destination's folder: "Dropbox's folder", "iCloud Drive's folder",
// and for the Folder destination simply "The folder" (never "Folder's folder": a line that names the
// destination first would read "Folder: Folder's folder …").
QString folderOf(DestinationKind kind) {
    return kind == DestinationKind::folder ? QStringLiteral("The folder") : label(kind) + QStringLiteral("'s folder");
}

// A Transport error carries a curl result code, so the number is cast back before the switch. The
// certificate and handshake codes share one sentence, as the user could not tell them apart.
QString transportWords(const CoreError& error) {
    switch (CURLcode(error.code())) {
    case CURLE_OPERATION_TIMEDOUT:
        return QStringLiteral("The bucket did not answer in time.");
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
        return QStringLiteral("The Endpoint's address was not found. Check it in Settings → Destinations.");
    case CURLE_COULDNT_CONNECT:
        return QStringLiteral("The bucket could not be reached.");
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_USE_SSL_FAILED:
        return QStringLiteral("The bucket's secure connection failed.");
    default:
        // The text for the code alone: curl's detail may name the host or the address.
        return S3Uploader::oneLine(HttpSession::describe(int(error.code())));
    }
}

// The code is an errno value here. ENOENT is worded as the shot's file, not the folder, because
// folderProblem() has already looked at the folder before a copy starts.
QString fileWords(const CoreError& error, DestinationKind kind) {
    switch (error.code()) {
    case ENOENT:
        return QStringLiteral("The shot's file was not found.");
    case EPERM:
    case EACCES:
        return folderOf(kind) +
               PlatformWords::say(QStringLiteral(" cannot be written to. Check its permissions in Files."));
    case EROFS:
        return folderOf(kind) + QStringLiteral(" is on a read-only disk.");
    case ENOSPC:
        return QStringLiteral("The disk is full.");
    default:
        return S3Uploader::oneLine(error.reason());
    }
}

// Transfers that end this way may mean that no network is there at all.
bool mayBeOffline(const CoreError& error) {
    // The domain is checked first because numbers overlap between domains: 7 is
    // CURLE_COULDNT_CONNECT in curl, but E2BIG as an errno on Linux.
    if (error.domain() != CoreError::Domain::Transport) return false;
    switch (CURLcode(error.code())) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
        return true;
    default:
        return false;
    }
}

// A bucket on this computer is reached without any network.
bool isLocal(const QUrl& endpoint) {
    // Names are compared as text and addresses go to isLoopback(); no name is looked up, so this
    // works without a network too.
    const QString host = endpoint.host();
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0 ||
        host.endsWith(QLatin1String(".localhost"), Qt::CaseInsensitive))
        return true;
    return isLoopback(host);
}

} // namespace

bool isLoopback(const QString& host) {
    QByteArray text = host.toLatin1();
    const bool bracketed = text.size() >= 2 && text.startsWith('[') && text.endsWith(']');
    if (bracketed) text = text.mid(1, text.size() - 2);
    // inet_pton() reads up to the first null byte, so text with one inside would be judged by its
    // beginning alone.
    if (text.contains('\0')) return false;
    if (text.contains(':')) {
        // An IPv6 address; its zone, if any, names an interface of this computer.
        if (const qsizetype zone = text.indexOf('%'); zone >= 0) text.truncate(zone);
        struct in6_addr address = {};
        if (::inet_pton(AF_INET6, text.constData(), &address) != 1) return false;
        if (IN6_IS_ADDR_LOOPBACK(&address)) return true;
        return IN6_IS_ADDR_V4MAPPED(&address) && address.s6_addr[12] == 127;
    }
    if (bracketed) return false; // brackets hold only IPv6 addresses
    struct in_addr address = {};
    return ::inet_pton(AF_INET, text.constData(), &address) == 1 && (ntohl(address.s_addr) >> 24) == 127;
}

// The order matters: an exception that is no CoreError has just its text, a bucket's answer brings
// its own sentence, and PhotosDestination::words() gives nothing for other domains, which lets the
// switch decide. `kind` is used for file errors alone, to name the right folder.
QString words(const std::exception& error, DestinationKind kind) {
    const auto* core = dynamic_cast<const CoreError*>(&error);
    if (!core) return S3Uploader::oneLine(QString::fromUtf8(error.what()));
    if (core->domain() == CoreError::Domain::Bucket) return S3Uploader::oneLine(core->sentence());
    if (const std::optional<QString> sentence = PhotosDestination::words(*core)) return *sentence;
    switch (core->domain()) {
    case CoreError::Domain::Transport:
        return transportWords(*core);
    case CoreError::Domain::Posix:
        return fileWords(*core, kind);
    default:
        return S3Uploader::oneLine(core->reason());
    }
}

// The offline sentence needs three things together: a transfer error that fits, an endpoint that
// is not on this computer, and a NetworkState that says offline. A bucket on localhost that
// refuses the connection therefore still reads "The bucket could not be reached."
QString uploadWords(const std::exception& error, const QUrl& endpoint) {
    const auto* core = dynamic_cast<const CoreError*>(&error);
    if (core && mayBeOffline(*core) && !isLocal(endpoint) && NetworkState::shared().isOffline())
        return offlineSentence;
    return words(error, DestinationKind::link);
}

// Gives the short code that is recorded beside the sentence. recordedError() compares against the
// Bucket text below, so the two must be changed together.
QString code(const std::exception& error) {
    const auto* core = dynamic_cast<const CoreError*>(&error);
    if (!core) return QStringLiteral("std::exception 0");
    const QString number = QString::number(core->code());
    switch (core->domain()) {
    case CoreError::Domain::Bucket:
        return QStringLiteral("VantrelCore.S3Uploader.Failure 1");
    case CoreError::Domain::Photos:
        // The destination's own failures carry no number; the library's errors carry theirs.
        return core->code() == 0 ? QStringLiteral("VantrelCore.PhotosDestination.Failure 1")
                                 : "photos " + number;
    case CoreError::Domain::Transport:
        return "curl " + number;
    case CoreError::Domain::Posix:
        return "posix " + number;
    case CoreError::Domain::Json:
        return "json " + number;
    case CoreError::Domain::Keychain:
        return "keychain " + number;
    case CoreError::Domain::Other:
        break;
    }
    // Domain::Other ends here, as does a domain that the switch does not list.
    return "VantrelCore.CoreError " + number;
}

} // namespace Router

namespace Router {

namespace {

// Closes the sentences that send the user to Settings, full stop included, so the text before it
// ends in a blank and nothing follows it.
const QString settingsHint = QStringLiteral("Settings → Destinations.");

// The code is more than a label: "folder" makes recordedError() cut the path out of the sentence,
// so a failure that shows a folder must pass it.
Delivery failed(DestinationKind kind, const QString& error, std::optional<QString> code = std::nullopt) {
    return Delivery(kind, false, std::nullopt, error, std::move(code));
}

// `wordingKind` picks the folder that a file error names; the Delivery itself belongs to `kind`.
Delivery failed(DestinationKind kind, const std::exception& error, DestinationKind wordingKind) {
    return Delivery(kind, false, std::nullopt, words(error, wordingKind), code(error));
}

// The path with the home folder written as "~".
QString tildePath(const QString& path) {
    // A home of "/" is left out by the size test, since shortening by it would turn /data into
    // ~data. With the home /home/me, /home/me/Shots becomes ~/Shots.
    const QString home = QDir::cleanPath(QDir::homePath());
    if (home.size() > 1 && Paths::isInside(path, home)) return QStringLiteral("~") + path.mid(home.size());
    return path;
}

// The real path of `path`: links and dot segments resolved in the longest leading part that exists,
// the rest appended as written.
QString realPath(const QString& path) {
    // Each round moves the last part of head to rest until head exists. With /data/link pointing
    // to /mnt/x, /data/link/new/a is tried, then /data/link/new, then /data/link, which gives
    // /mnt/x; rest is "/new/a" by then, and the result is /mnt/x/new/a.
    QString head = QDir::cleanPath(path);
    QString rest;
    for (;;) {
        // canonicalFilePath() gives an empty string for a path that does not exist, which is what
        // drives the loop on.
        const QString real = QFileInfo(head).canonicalFilePath();
        if (!real.isEmpty()) return QDir::cleanPath(real + rest);
        const qsizetype slash = head.lastIndexOf(u'/');
        // No slash is left but the leading one, or none at all, so no leading part below the root
        // exists and there is no link to resolve.
        if (slash <= 0) return QDir::cleanPath(path);
        rest.prepend(head.mid(slash));
        head = head.left(slash);
    }
}

// A folder path the user gave that names no definite folder: empty, or relative (which would
// silently mean the working folder).
bool isIndefinite(const QString& folderPath) {
    return !(folderPath.startsWith(u'/') || folderPath.startsWith(u'~'));
}

QString indefiniteSentence(DestinationKind kind) {
    return folderOf(kind) + QStringLiteral(" is not a full path. Choose one in ") + settingsHint;
}

// The shot's file as every destination of one delivery shares it; a failure to open it fails the
// destination that asked, worded for it.
std::shared_ptr<const ShotFile> opened(const ShotFileOnce& file) {
    return file.get();
}

Delivery deliverClipboard(const AppSettings& settings, const CancelToken* cancel, const ShotFileOnce& file) {
    const DestinationKind kind = DestinationKind::clipboard;
    const QString notAPicture = QStringLiteral("The file is not a picture or a recording.");
    // The file is read and its header checked here, off the main thread; the main thread only puts
    // the prepared forms on the clipboard.
    std::optional<Clipboard::Contents> contents;
    QString unreadable;
    try {
        contents = Clipboard::contentsFor(*opened(file), settings.clipboardForm, &unreadable);
    } catch (const CoreError& error) {
        // These two reasons tell what happened to the shot's file, so they reach the user as they
        // are. Another CoreError from reading is worded as a file that is not a picture.
        if (error.reason() == ShotFile::replacedSentence() || error.reason() == ShotFile::changedSentence())
            return failed(kind, error.reason());
        return failed(kind, notAPicture);
    }
    // contentsFor() can explain an empty result through `unreadable`; without such an explanation
    // the general sentence stands in.
    if (!contents) return failed(kind, unreadable.isEmpty() ? notAPicture : unreadable);
    // Delivered only when it reached where other programs read; some clipboards say so a moment
    // after the copy, and that is waited for here, off the main thread.
    std::optional<Clipboard::Put> put;
    const std::optional<QString> problem = Clipboard::putAndSettle(*contents, cancel, &put);
    // `put` is tested before `put->taken` is read, as it is empty when nothing was put. A problem
    // found while settling comes before a plain refusal because its sentence says more.
    if (!put) return failed(kind, notAPicture);
    if (problem) return failed(kind, *problem);
    if (!put->taken) return failed(kind, Clipboard::refusedSentence());
    return Delivery(kind, true);
}

// A picture that the photo library could not read is said so by its format, where that is known.
Delivery photosFailed(const std::exception& error, const std::shared_ptr<const ShotFile>& file) {
    const DestinationKind kind = DestinationKind::photos;
    const auto* core = dynamic_cast<const CoreError*>(&error);
    // `file` is null when the shot could not be opened at all. The header is read just for
    // invalidResource, and the Delivery keeps the library's code, so the record still shows which
    // error was behind the friendlier sentence.
    if (file && core && core->domain() == CoreError::Domain::Photos &&
        core->code() == PhotoLibrary::invalidResource) {
        const QString problem = PictureReader::problemFor(file->head(4096));
        if (!problem.isEmpty()) return failed(kind, problem, code(error));
    }
    return failed(kind, error, kind);
}

Delivery deliverPhotos(const AppSettings& settings, const ShotFileOnce& file) {
    // Declared outside the try so that the handler can read the header of a file that was opened.
    // It stays null when opened() itself threw.
    std::shared_ptr<const ShotFile> shotFile;
    try {
        shotFile = opened(file);
        const QString detail =
            PhotosDestination::add(shotFile, settings.destination(DestinationKind::photos).album, false);
        return Delivery(DestinationKind::photos, true, detail);
    } catch (const std::exception& error) {
        return photosFailed(error, shotFile);
    }
}

Delivery deliverToFolder(DestinationKind kind, const AppSettings& settings, const ShotFileOnce& file) {
    const DestinationSettings destination = settings.destination(kind);
    // The path must be known to be there before the lines below dereference it and the URL made
    // from it.
    if (!destination.folderPath)
        return failed(kind,
                      label(kind) + QStringLiteral(" has no folder yet. Choose one in ") + settingsHint);
    const QString folder = destination.folderURL()->toLocalFile();
    // "~name" of a user that does not exist stays relative too.
    const bool unexpanded =
        destination.folderPath->startsWith(u'~') &&
        QDir::cleanPath(folder) == QDir::cleanPath(QDir::current().absoluteFilePath(*destination.folderPath));
    // With the working folder /work, a path ~nobody/Shots that was not expanded comes out as
    // /work/~nobody/Shots, the value the comparison above looks for. Without this test the shot
    // would go below the working folder.
    if (isIndefinite(*destination.folderPath) || unexpanded)
        return failed(kind, indefiniteSentence(kind), QStringLiteral("folder"));
    // Checked before the shot is opened, so a bad folder is reported even when the shot's file has
    // a problem too.
    if (const std::optional<QString> problem = folderProblem(folder, kind))
        return failed(kind, *problem, QStringLiteral("folder"));
    try {
        return Delivery(kind, true, copy(*opened(file), folder));
    } catch (const std::exception& error) {
        return failed(kind, error, kind);
    }
}

// Settings, secret, file and public address are all checked before the upload, so a mistake in
// them fails without leaving an object in the bucket. After that come the note of the clipboard's
// state, the upload and the copying of the address.
Delivery deliverLink(const Shot& shot, const AppSettings& settings, const CancelToken* cancel,
                     const ShotFileOnce& file) {
    const DestinationKind kind = DestinationKind::link;
    const LinkSettings& link = settings.link;
    if (!link.isConfigured())
        return failed(kind, QStringLiteral("Link has no bucket yet. Set one up in ") + settingsHint);
    const std::optional<QUrl> endpoint = LinkSettings::webURL(link.endpoint);
    if (!endpoint)
        return failed(
            kind, QStringLiteral("The Endpoint is not a web address. It starts with https://. Fix it in ") +
                      settingsHint);
    // The keyring answers on its own thread, without asking the person, within its bound: a locked
    // keyring, or one that does not answer, fails the delivery at once.
    const std::optional<Keychain::Found> found =
        Keychain::find(Keychain::linkSecret, cancel, Keychain::Asking::never);
    // No answer at all is worded as a timeout. An answer without text is a different case, a
    // missing secret, and is handled below after the locked and failed ones.
    if (!found) return timedOut(kind, limit(kind, shot.bytes));
    if (found->locked) return failed(kind, lockedSentence);
    if (found->failed) return failed(kind, keyringSilentSentence);
    const std::optional<QString>& secret = found->text;
    if (!secret || secret->isEmpty())
        return failed(kind, QStringLiteral("Link has no secret access key. Enter it in ") + settingsHint);
    std::shared_ptr<const ShotFile> shotFile;
    try {
        // Opened before the request is built, because the request's body reads from this same open
        // file.
        shotFile = opened(file);
    } catch (const std::exception& error) {
        return failed(kind, error, kind);
    }

    // The key is dated by the capture and ends in the file's suffix in lower case, so a shot named
    // a.PNG gets "png".
    const QString key =
        S3Uploader::objectKey(link.prefix, shot.capturedAt, QFileInfo(shot.url).suffix().toLower());
    S3Uploader::Request request;
    request.endpoint = *endpoint;
    request.bucket = S3Uploader::trimBlanks(link.bucket);
    request.region = link.effectiveRegion();
    request.key = key;
    request.accessKeyID = S3Uploader::trimBlanks(link.accessKeyID);
    request.secretAccessKey = *secret;
    request.contentType = contentType(shot.url);
    request.body = S3Uploader::Body::file(shotFile);
    // The request carries the present moment, not the capture's: S3 refuses a signed request whose
    // date is too far from its own clock, and a shot may be delivered long after it was taken.
    request.date = QDateTime::currentDateTimeUtc();

    // Built from the same key as the request, so it points at the object about to be uploaded. The
    // encoded text is what gets checked, since that text is also copied and reported.
    const std::optional<QUrl> address = S3Uploader::publicURL(link.publicBaseURL, key);
    const QString addressText = address ? address->toString(QUrl::FullyEncoded) : QString();
    if (!address || !LinkSettings::webURL(addressText))
        return failed(kind,
                      QStringLiteral("The Public address is not a web address. It starts with https://. "
                                     "Fix it in ") +
                          settingsHint);

    // Noted before the upload starts, so that anything copied while it runs shows up as a change
    // afterwards. The pasteboard is asked on the main thread; an empty result means the call gave
    // no answer, and that is reported as a timeout.
    const std::optional<qint64> noted =
        MainThread::call<qint64>([] { return Pasteboard::general().changeCount(); }, cancel);
    if (!noted) return timedOut(kind, limit(kind, shot.bytes));

    try {
        S3Uploader::upload(request, HttpSession::shared(), cancel);
    } catch (const std::exception& error) {
        // Built by hand because uploadWords() needs the endpoint to tell a missing network from a
        // bucket on this computer; failed() would use words().
        return Delivery(kind, false, std::nullopt, uploadWords(error, *endpoint), code(error));
    }

    // A stopped delivery has been reported as timed out already: its address must not replace
    // whatever the user copied since.
    MainThread::run(
        [&] {
            if (cancel && cancel->cancelled()) return;
            // Whatever was copied during the upload stays on the clipboard. The delivery still
            // succeeds, and its detail carries the address.
            if (Pasteboard::general().unchangedSince(*noted)) {
                Clipboard::copyText(addressText);
            } else {
                FlightRecorder::shared().record(QStringLiteral("link-not-copied"),
                                                {{"why", "the clipboard changed during the upload"}});
            }
        },
        cancel);
    return Delivery(kind, true, addressText);
}

// The rank of a kind in allCases(), used for sorting. A kind that is not in the list would get the
// list's size and sort last.
int position(DestinationKind kind) {
    const auto cases = allCases<DestinationKind>();
    return int(std::find(cases.begin(), cases.end(), kind) - cases.begin());
}

// Starts `work` and waits on this thread for what it hands to its completion.
template <class T> T waitFor(const std::function<void(std::function<void(T)>)>& work) {
    struct Waiting {
        std::mutex lock;
        std::condition_variable finished;
        std::optional<T> result;
    };
    // Shared with the completion, which may still be inside notify_all() when the waiting thread
    // returns. Held on this stack alone, the lock and the condition could be gone by then.
    auto waiting = std::make_shared<Waiting>();
    work([waiting](T result) {
        std::lock_guard lock(waiting->lock);
        waiting->result = std::move(result);
        waiting->finished.notify_all();
    });
    std::unique_lock lock(waiting->lock);
    // The predicate covers a completion that ran before the wait began, as well as spurious
    // wake-ups. There is no time limit here: `work` must call its completion, or this thread waits
    // for good.
    waiting->finished.wait(lock, [&] { return waiting->result.has_value(); });
    return std::move(*waiting->result);
}

// Hands `result` to `done` on the main thread, unless `receiver` is gone by then.
template <class T>
void handBack(const QPointer<QObject>& receiver, const std::function<void(T)>& done, T result) {
    QCoreApplication* app = QCoreApplication::instance();
    // Without an application object there is no main event loop to post to, and the result is
    // dropped.
    if (!app) return;
    // Posted to the application, not to the receiver, so the receiver is looked at when the call
    // runs. Being queued, `done` runs from the event loop and not inside the caller, even when
    // that is on the main thread.
    QMetaObject::invokeMethod(
        app,
        [receiver, done, result = std::move(result)] {
            if (receiver) done(result);
        },
        Qt::QueuedConnection);
}

// One destination within its limit, recorded; `done` gets the Delivery on any thread.
void startBounded(const Shot& shot, DestinationKind kind, const AppSettings& settings, const Runner& runner,
                  const std::shared_ptr<ShotFileOnce>& file, std::function<void(Delivery)> done) {
    const double seconds = limit(kind, shot.bytes);
    // The operation holds copies of the shot, the settings and the shared file, because it may
    // still be running after the limit has passed and the caller has gone on.
    runner.race(
        kind, seconds,
        [work = runner.work, shot, kind, settings, file](const CancelToken& cancel) {
            return work(shot, kind, settings, cancel, *file);
        },
        [kind, seconds, done = std::move(done)](std::optional<Delivery> result) {
            const Delivery delivery = result ? *result : timedOut(kind, seconds);
            // Recorded before it is handed on, so the entry exists by the time `done` reacts to
            // it.
            record(delivery, rawValue(kind));
            done(delivery);
        });
}

// Every kind of the set, the clipboard first and alone; `done` gets the list in destination order.
void startSet(const Shot& shot, const QSet<DestinationKind>& kinds, const AppSettings& settings,
              const Runner& runner, std::function<void(QList<Delivery>)> done) {
    // One shared file for the whole set: the clipboard and the other kinds work from the same
    // opening of the shot.
    auto file = std::make_shared<ShotFileOnce>(shot);
    QList<DestinationKind> others;
    for (const DestinationKind kind : allCases<DestinationKind>())
        if (kind != DestinationKind::clipboard && kinds.contains(kind)) others.append(kind);

    // Runs after the clipboard's Delivery is in, or at once when the set has no clipboard. `first`
    // is passed on whether that Delivery succeeded or not, so a clipboard failure does not stop
    // the others.
    auto startOthers = [shot, settings, runner, file, others, done](QList<Delivery> first) {
        // With nothing to start, no completion would come to call `done`. An empty set ends here
        // with an empty list.
        if (others.isEmpty()) {
            done(first);
            return;
        }
        struct Gathered {
            std::mutex lock;
            QList<Delivery> finished; // in finishing order
        };
        auto gathered = std::make_shared<Gathered>();
        for (const DestinationKind kind : others) {
            startBounded(
                shot, kind, settings, runner, file, [gathered, first, others, done](Delivery delivery) {
                    QList<Delivery> all;
                    {
                        // Completions may come on different threads. Adding and counting under one
                        // lock means that a single completion sees the full size: of three kinds,
                        // the first two leave with sizes 1 and 2, and the third goes on. The list
                        // is copied out so that `done` runs without the lock.
                        std::lock_guard lock(gathered->lock);
                        gathered->finished.append(std::move(delivery));
                        if (gathered->finished.size() != others.size()) return;
                        all = gathered->finished;
                    }
                    std::stable_sort(all.begin(), all.end(), [](const Delivery& a, const Delivery& b) {
                        return position(a.kind) < position(b.kind);
                    });
                    done(first + all);
                });
        }
    };
    if (kinds.contains(DestinationKind::clipboard))
        startBounded(shot, DestinationKind::clipboard, settings, runner, file,
                     [startOthers](Delivery delivery) { startOthers({delivery}); });
    else
        startOthers({});
}

// The private road; `done` gets the Delivery on any thread.
void startPrivately(const Shot& shot, const AppSettings& settings, const Runner& runner,
                    std::function<void(Delivery)> done) {
    auto file = std::make_shared<ShotFileOnce>(shot);
    runner.race(
        DestinationKind::photos, timeoutSeconds,
        [hide = runner.hide, shot, settings, file](const CancelToken& cancel) {
            // `hide` reports failure by throwing, while the race wants a Delivery, so exceptions
            // are turned into one here.
            try {
                return Delivery(DestinationKind::photos, true, hide(shot, settings, cancel, *file));
            } catch (const std::exception& error) {
                std::shared_ptr<const ShotFile> shotFile;
                try {
                    // Asked for again so that photosFailed() can look at the header. If the file
                    // does not open, the pointer stays null and the first error is worded plainly.
                    shotFile = file->get();
                } catch (const CoreError&) {
                }
                return photosFailed(error, shotFile);
            }
        },
        [done = std::move(done)](std::optional<Delivery> result) {
            const Delivery delivery = result ? *result : timedOut(DestinationKind::photos, timeoutSeconds);
            // Recorded under its own name, which keeps private deliveries apart from ordinary ones
            // to Photos.
            record(delivery, QStringLiteral("photos-hidden"));
            done(delivery);
        });
}

} // namespace

double limit(DestinationKind kind, qint64 bytes) {
    if (kind != DestinationKind::link) return timeoutSeconds;
    // The time grows with the size between two bounds. A file of 2 × timeoutSeconds ×
    // linkBytesPerSecond bytes gets 2 × timeoutSeconds, unless linkLimitMaxSeconds is lower; a
    // small or empty file gets timeoutSeconds. std::clamp needs the lower bound to be no greater
    // than the upper.
    return std::clamp(double(bytes) / linkBytesPerSecond, timeoutSeconds, linkLimitMaxSeconds);
}

// Link, whose limit grows with the file, has a lane of its own; every other kind shares the
// general one.
RouterPool::Lane lane(DestinationKind kind) {
    return kind == DestinationKind::link ? RouterPool::Lane::link : RouterPool::Lane::general;
}

Delivery deliver(const Shot& shot, DestinationKind kind, const AppSettings& settings,
                 const CancelToken* cancel, const ShotFileOnce& file) {
    switch (kind) {
    case DestinationKind::clipboard:
        return deliverClipboard(settings, cancel, file);
    case DestinationKind::photos:
        return deliverPhotos(settings, file);
    case DestinationKind::folder:
    case DestinationKind::dropbox:
    case DestinationKind::icloud:
        return deliverToFolder(kind, settings, file);
    case DestinationKind::link:
        return deliverLink(shot, settings, cancel, file);
    }
    return failed(kind, QStringLiteral("Unknown destination."));
}

Delivery deliver(const Shot& shot, DestinationKind kind, const AppSettings& settings,
                 const CancelToken* cancel) {
    // The temporary ShotFileOnce lives until the call has returned, so this form opens the shot
    // for itself and shares it with no other delivery.
    return deliver(shot, kind, settings, cancel, ShotFileOnce(shot));
}

Runner Runner::standard() {
    Runner runner;
    runner.work = [](const Shot& shot, DestinationKind kind, const AppSettings& settings,
                     const CancelToken& cancel,
                     const ShotFileOnce& file) { return deliver(shot, kind, settings, &cancel, file); };
    runner.hide = [](const Shot&, const AppSettings& settings, const CancelToken&, const ShotFileOnce& file) {
        // The final true makes it a hidden add, for which add() disregards the album name. The
        // file is opened inside this call, so a failure to open it is thrown to startPrivately()
        // like the others.
        return PhotosDestination::add(file.get(), settings.destination(DestinationKind::photos).album, true);
    };
    runner.race = [](DestinationKind kind, double seconds, Operation operation,
                     std::function<void(std::optional<Delivery>)> done) {
        Race::start<Delivery>(
            seconds, std::move(operation), std::move(done),
            [kind](std::function<void()> job) { RouterPool::shared().start(std::move(job), lane(kind)); });
    };
    return runner;
}

// Blocks the calling thread until the Delivery is in and recorded.
Delivery deliverBounded(const Shot& shot, DestinationKind kind, const AppSettings& settings,
                        const Runner& runner) {
    auto file = std::make_shared<ShotFileOnce>(shot);
    return waitFor<Delivery>([&](std::function<void(Delivery)> done) {
        startBounded(shot, kind, settings, runner, file, std::move(done));
    });
}

Delivery deliverPrivately(const Shot& shot, const AppSettings& settings, const Runner& runner) {
    return waitFor<Delivery>(
        [&](std::function<void(Delivery)> done) { startPrivately(shot, settings, runner, std::move(done)); });
}

void deliverPrivately(const Shot& shot, const AppSettings& settings, QObject* context,
                      std::function<void(Delivery)> done, const Runner& runner) {
    // The context must be a live object: with null, or once it is destroyed, the delivery still
    // runs and is recorded, but `done` is not called.
    QPointer<QObject> receiver(context);
    startPrivately(shot, settings, runner, [receiver, done = std::move(done)](Delivery delivery) {
        handBack(receiver, done, delivery);
    });
}

QList<Delivery> deliver(const Shot& shot, const QSet<DestinationKind>& kinds, const AppSettings& settings,
                        const Runner& runner) {
    return waitFor<QList<Delivery>>([&](std::function<void(QList<Delivery>)> done) {
        startSet(shot, kinds, settings, runner, std::move(done));
    });
}

void deliver(const Shot& shot, const QSet<DestinationKind>& kinds, const AppSettings& settings,
             QObject* context, std::function<void(QList<Delivery>)> done, const Runner& runner) {
    QPointer<QObject> receiver(context);
    // The list arrives on whichever thread finished last, and handBack() takes it to the main
    // thread.
    startSet(shot, kinds, settings, runner, [receiver, done = std::move(done)](QList<Delivery> list) {
        handBack(receiver, done, std::move(list));
    });
}

Delivery timedOut(DestinationKind kind, double seconds) {
    const double n = std::round(seconds); // halves away from zero
    // The change of unit looks at the rounded number: 119.4 gives "119 seconds", and 119.5 rounds
    // to 120 and gives "2 minutes". Minutes are whole and cut off, so 179 also gives "2 minutes".
    const QString time = n < 120 ? QString::number(qint64(n)) + QStringLiteral(" seconds")
                                 : QString::number(qint64(n) / 60) + QStringLiteral(" minutes");
    return Delivery(kind, false, std::nullopt,
                    label(kind) + QStringLiteral(" did not answer in ") + time + u'.',
                    QStringLiteral("timeout"));
}

// Gives the sentence as it may be recorded. The code chooses the rule, and a sentence with another
// code is returned unchanged.
QString recordedError(const Delivery& delivery) {
    QString error = delivery.error.value_or(QString());
    const QString code = delivery.code.value_or(QString());
    if (code == QLatin1String("folder")) {
        // "The folder is not on this computer (~/Shots). Connect ...": the folder stays out of the record.
        const qsizetype open = error.indexOf(QLatin1String(" ("));
        const qsizetype close = error.lastIndexOf(QLatin1String(")."));
        // Removes from the blank before the bracket up to the closing bracket and keeps the full
        // stop: "computer (~/Shots). Connect" becomes "computer. Connect". Searching for the end
        // from the back copes with a folder name that itself contains ")." in the middle.
        if (open >= 0 && close > open) error.remove(open, close + 1 - open);
    } else if (code == QLatin1String("VantrelCore.S3Uploader.Failure 1")) {
        // Of the bucket's answers only our own words: the status, and the sentence for a code we know.
        static const QRegularExpression answered(QStringLiteral("^(The bucket answered \\d+\\.)(?: (.*))?$"));
        // For "The bucket answered 403. Some text" the first capture is "The bucket answered 403."
        // and the second "Some text", which is put back just when isOwnDetail() knows it.
        if (const QRegularExpressionMatch match = answered.match(error); match.hasMatch()) {
            const QString detail = match.captured(2);
            error = match.captured(1);
            if (S3Uploader::isOwnDetail(detail)) error += u' ' + detail;
        } else if (error.startsWith(QLatin1String("No answer from "))) {
            // The rest of the sentence is replaced, so what stood after "from" does not reach the
            // record.
            error = QStringLiteral("No answer from the bucket.");
        }
    }
    return error;
}

void record(const Delivery& delivery, const QString& kind) {
    QString detail;
    switch (delivery.kind) {
    case DestinationKind::folder:
    case DestinationKind::dropbox:
    case DestinationKind::icloud:
    case DestinationKind::link:
        // The detail of these kinds is where the shot went, a place on disk or a web address, so
        // the record gets a plain "ok" instead.
        detail = delivery.ok ? QStringLiteral("ok") : QString();
        break;
    case DestinationKind::clipboard:
    case DestinationKind::photos:
        detail = delivery.detail.value_or(QString());
        break;
    }
    FlightRecorder::shared().record(QStringLiteral("delivery"),
                                    {{"kind", kind},
                                     {"ok", delivery.ok ? "true" : "false"},
                                     {"detail", detail},
                                     {"error", recordedError(delivery)},
                                     {"code", delivery.code.value_or(QString())}});
}

// Tells whether the folder may be chosen at all, without asking whether it exists. Nothing means
// it is not refused.
std::optional<QString> folderRefusal(const QString& folder, DestinationKind kind) {
    if (isIndefinite(folder)) return indefiniteSentence(kind);
    const QString target = QDir::cleanPath(folder);
    const QString real = realPath(target);
    for (const QString& protectedFolder : {Paths::inbox(), Paths::recent()}) {
        const QString plain = QDir::cleanPath(protectedFolder);
        const QString protectedReal = realPath(plain);
        // Compared as written and again with links resolved. A folder /data/in that links to the
        // inbox differs from it as written, but its real path lies inside and is refused.
        if (Paths::isInside(target, plain) || Paths::isInside(real, protectedReal))
            return folderOf(kind) + QStringLiteral(" is inside Vantrel's own folders. Choose another in ") +
                   settingsHint;
    }
    return std::nullopt;
}

std::optional<QString> folderProblem(const QString& folder, DestinationKind kind) {
    // Comes before the look at the disk, so one of the program's own folders is refused even
    // though it exists and could be written to.
    if (std::optional<QString> refusal = folderRefusal(folder, kind)) return refusal;
    const QString target = QDir::cleanPath(folder);
    const QFileInfo info(target);
    if (info.exists()) {
        if (info.isDir()) return std::nullopt;
        return folderOf(kind) + QStringLiteral(" is a file, not a folder. Choose another in ") + settingsHint;
    }
    // With just the last part missing this is no problem: /home/me/Shots passes when /home/me is a
    // folder.
    if (QFileInfo(info.absolutePath()).isDir()) return std::nullopt;
    // The nearest folder above that is there: a file in its place means the folder can never be
    // made, wherever the drive is.
    for (QString above = info.absolutePath(); !above.isEmpty();) {
        // For /mnt/usb/Shots/a with only /mnt present, the walk goes up through Shots and usb,
        // stops at the folder /mnt and ends in the sentences below. Were /mnt/usb a file, that
        // file would be named as being in the way.
        const QFileInfo there(above);
        if (there.exists()) {
            if (!there.isDir())
                return folderOf(kind) +
                       QStringLiteral(" cannot be made: a file is in the way (%1). Choose another in ")
                           .arg(tildePath(above)) +
                       settingsHint;
            break;
        }
        const QString parent = QFileInfo(above).absolutePath();
        // The root is its own parent, so this ends the walk when nothing on the way up exists.
        if (parent == above) break;
        above = parent;
    }
    // The sentences below put the path between " (" and ").", the marks by which recordedError()
    // finds and removes it. Another form would let the path into the record.
    const QString shown = tildePath(target);
    switch (kind) {
    case DestinationKind::icloud:
        // The path goes in after say() has worked on the sentence, so a folder name is not
        // reworded with it.
        return PlatformWords::say(
                   QStringLiteral("iCloud Drive's folder is not on this computer (%1). Turn iCloud "
                                  "Drive on, or choose another folder in "))
                   .arg(shown) +
               settingsHint;
    case DestinationKind::dropbox:
        return PlatformWords::say(
                   QStringLiteral("Dropbox's folder is not on this computer (%1). Open Dropbox, or "
                                  "choose another folder in "))
                   .arg(shown) +
               settingsHint;
    default:
        return PlatformWords::say(QStringLiteral("The folder is not on this computer (%1). Connect the "
                                                 "drive, or choose another folder in "))
                   .arg(shown) +
               settingsHint;
    }
}

// Goes by the text after the last dot, in any case, and does not open the file: "Shot 1.JPG" gives
// image/jpeg. A missing or unlisted suffix gives the general binary type.
QString contentType(const QString& file) {
    static const QHash<QString, QString> types{
        {"png", "image/png"},  {"jpg", "image/jpeg"},      {"jpeg", "image/jpeg"}, {"tiff", "image/tiff"},
        {"tif", "image/tiff"}, {"pdf", "application/pdf"}, {"heic", "image/heic"}, {"gif", "image/gif"},
        {"bmp", "image/bmp"},  {"mov", "video/quicktime"}, {"mp4", "video/mp4"},   {"m4v", "video/mp4"},
    };
    return types.value(QFileInfo(file).suffix().toLower(), QStringLiteral("application/octet-stream"));
}

} // namespace Router
