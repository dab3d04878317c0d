#include "delivery/Router.h"

#include "delivery/Clipboard.h"
#include "delivery/MainThread.h"
#include "delivery/PhotosDestination.h"
#include "delivery/RouterCopy.h"
#include "delivery/RouterPool.h"
#include "delivery/S3Uploader.h"
#include "platform/HttpSession.h"
#include "platform/Pasteboard.h"
#include "records/CoreError.h"
#include "records/FlightRecorder.h"
#include "records/Keychain.h"
#include "records/Paths.h"
#include "records/Race.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMetaObject>
#include <QPointer>

#include <curl/curl.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace Router {

namespace {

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
        return S3Uploader::oneLine(error.sentence());
    }
}

QString fileWords(const CoreError& error, DestinationKind kind) {
    switch (error.code()) {
    case ENOENT:
        return QStringLiteral("The shot's file was not found.");
    case EPERM:
    case EACCES:
        return label(kind) +
               QStringLiteral("'s folder cannot be written to. Check its permissions in Finder.");
    case EROFS:
        return label(kind) + QStringLiteral("'s folder is on a read-only disk.");
    case ENOSPC:
        return QStringLiteral("The disk is full.");
    default:
        return S3Uploader::oneLine(error.sentence());
    }
}

} // namespace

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
        return S3Uploader::oneLine(core->sentence());
    }
}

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
    return "VantrelCore.CoreError " + number;
}

} // namespace Router

namespace Router {

namespace {

const QString settingsHint = QStringLiteral("Settings → Destinations.");

Delivery failed(DestinationKind kind, const QString& error, std::optional<QString> code = std::nullopt) {
    return Delivery(kind, false, std::nullopt, error, std::move(code));
}

Delivery failed(DestinationKind kind, const std::exception& error, DestinationKind wordingKind) {
    return Delivery(kind, false, std::nullopt, words(error, wordingKind), code(error));
}

// The path with the home folder written as "~".
QString tildePath(const QString& path) {
    const QString home = QDir::cleanPath(QDir::homePath());
    if (home.size() > 1 && Paths::isInside(path, home)) return QStringLiteral("~") + path.mid(home.size());
    return path;
}

// The real path of `path`: links and dot segments resolved in the longest leading part that exists,
// the rest appended as written.
QString realPath(const QString& path) {
    QString head = QDir::cleanPath(path);
    QString rest;
    for (;;) {
        const QString real = QFileInfo(head).canonicalFilePath();
        if (!real.isEmpty()) return QDir::cleanPath(real + rest);
        const qsizetype slash = head.lastIndexOf(u'/');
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
    return label(kind) + QStringLiteral("'s folder is not a full path. Choose one in ") + settingsHint;
}

Delivery deliverClipboard(const Shot& shot, const AppSettings& settings, const CancelToken* cancel) {
    const std::optional<bool> copied =
        MainThread::call<bool>([&] { return Clipboard::copy(shot.url, settings.clipboardForm); }, cancel);
    if (copied.value_or(false)) return Delivery(DestinationKind::clipboard, true);
    return failed(DestinationKind::clipboard, QStringLiteral("The file is not a picture or a recording."));
}

Delivery deliverPhotos(const Shot& shot, const AppSettings& settings) {
    try {
        const QString detail =
            PhotosDestination::add(shot.url, settings.destination(DestinationKind::photos).album, false);
        return Delivery(DestinationKind::photos, true, detail);
    } catch (const std::exception& error) {
        return failed(DestinationKind::photos, error, DestinationKind::photos);
    }
}

Delivery deliverToFolder(const Shot& shot, DestinationKind kind, const AppSettings& settings) {
    const DestinationSettings destination = settings.destination(kind);
    if (!destination.folderPath)
        return failed(kind,
                      label(kind) + QStringLiteral(" has no folder yet. Choose one in ") + settingsHint);
    const QString folder = destination.folderURL()->toLocalFile();
    // "~name" of a user that does not exist stays relative too.
    const bool unexpanded =
        destination.folderPath->startsWith(u'~') &&
        QDir::cleanPath(folder) == QDir::cleanPath(QDir::current().absoluteFilePath(*destination.folderPath));
    if (isIndefinite(*destination.folderPath) || unexpanded)
        return failed(kind, indefiniteSentence(kind), QStringLiteral("folder"));
    if (const std::optional<QString> problem = folderProblem(folder, kind))
        return failed(kind, *problem, QStringLiteral("folder"));
    try {
        return Delivery(kind, true, copy(shot.url, folder));
    } catch (const std::exception& error) {
        return failed(kind, error, kind);
    }
}

// Opens the shot's file to learn early that it cannot be read; the upload streams it from disk.
void checkReadable(const QString& path) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) throw CoreError::posix(errno, path);
    struct stat st {};
    const int err = ::fstat(fd, &st) != 0 ? errno
                    : S_ISREG(st.st_mode) ? 0
                    : S_ISDIR(st.st_mode) ? EISDIR
                                          : EINVAL;
    ::close(fd);
    if (err) throw CoreError::posix(err, path);
}

Delivery deliverLink(const Shot& shot, const AppSettings& settings, const CancelToken* cancel) {
    const DestinationKind kind = DestinationKind::link;
    const LinkSettings& link = settings.link;
    if (!link.isConfigured())
        return failed(kind, QStringLiteral("Link has no bucket yet. Set one up in ") + settingsHint);
    const std::optional<QUrl> endpoint = LinkSettings::webURL(link.endpoint);
    if (!endpoint)
        return failed(
            kind, QStringLiteral("The Endpoint is not a web address. It starts with https://. Fix it in ") +
                      settingsHint);
    const std::optional<QString> secret = Keychain::read(Keychain::linkSecret);
    if (!secret || secret->isEmpty())
        return failed(kind, QStringLiteral("Link has no secret access key. Enter it in ") + settingsHint);
    try {
        checkReadable(shot.url);
    } catch (const std::exception& error) {
        return failed(kind, error, kind);
    }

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
    request.body = S3Uploader::Body::file(shot.url);
    request.date = QDateTime::currentDateTimeUtc();

    const std::optional<QUrl> address = S3Uploader::publicURL(link.publicBaseURL, key);
    const QString addressText = address ? address->toString(QUrl::FullyEncoded) : QString();
    if (!address || !LinkSettings::webURL(addressText))
        return failed(kind,
                      QStringLiteral("The Public address is not a web address. It starts with https://. "
                                     "Fix it in ") +
                          settingsHint);

    const std::optional<qint64> noted =
        MainThread::call<qint64>([] { return Pasteboard::general().changeCount(); }, cancel);
    if (!noted) return timedOut(kind, limit(kind, shot.bytes));

    try {
        S3Uploader::upload(request, HttpSession::shared(), cancel);
    } catch (const std::exception& error) {
        return failed(kind, error, kind);
    }

    // A stopped delivery has been reported as timed out already: its address must not replace
    // whatever the user copied since.
    MainThread::run(
        [&] {
            if (cancel && cancel->cancelled()) return;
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

int position(DestinationKind kind) {
    const auto cases = allCases<DestinationKind>();
    return int(std::find(cases.begin(), cases.end(), kind) - cases.begin());
}

} // namespace

double limit(DestinationKind kind, qint64 bytes) {
    if (kind != DestinationKind::link) return timeoutSeconds;
    return std::clamp(double(bytes) / linkBytesPerSecond, timeoutSeconds, linkLimitMaxSeconds);
}

Delivery deliver(const Shot& shot, DestinationKind kind, const AppSettings& settings,
                 const CancelToken* cancel) {
    switch (kind) {
    case DestinationKind::clipboard:
        return deliverClipboard(shot, settings, cancel);
    case DestinationKind::photos:
        return deliverPhotos(shot, settings);
    case DestinationKind::folder:
    case DestinationKind::dropbox:
    case DestinationKind::icloud:
        return deliverToFolder(shot, kind, settings);
    case DestinationKind::link:
        return deliverLink(shot, settings, cancel);
    }
    return failed(kind, QStringLiteral("Unknown destination."));
}

Runner Runner::standard() {
    Runner runner;
    runner.work = [](const Shot& shot, DestinationKind kind, const AppSettings& settings,
                     const CancelToken& cancel) { return deliver(shot, kind, settings, &cancel); };
    runner.hide = [](const Shot& shot, const AppSettings& settings, const CancelToken&) {
        return PhotosDestination::add(shot.url, settings.destination(DestinationKind::photos).album, true);
    };
    runner.race = [](double seconds, std::function<Delivery(const CancelToken&)> operation) {
        return Race::timeout<Delivery>(seconds, std::move(operation), [](std::function<void()> job) {
            RouterPool::shared().start(std::move(job));
        });
    };
    return runner;
}

Delivery deliverBounded(const Shot& shot, DestinationKind kind, const AppSettings& settings,
                        const Runner& runner) {
    const double seconds = limit(kind, shot.bytes);
    const auto work = runner.work;
    std::optional<Delivery> result =
        runner.race(seconds, [work, shot, kind, settings](const CancelToken& cancel) {
            return work(shot, kind, settings, cancel);
        });
    const Delivery delivery = result ? *result : timedOut(kind, seconds);
    record(delivery, rawValue(kind));
    return delivery;
}

Delivery deliverPrivately(const Shot& shot, const AppSettings& settings, const Runner& runner) {
    const DestinationKind kind = DestinationKind::photos;
    const auto hide = runner.hide;
    std::optional<Delivery> result =
        runner.race(timeoutSeconds, [hide, shot, settings](const CancelToken& cancel) {
            try {
                return Delivery(DestinationKind::photos, true, hide(shot, settings, cancel));
            } catch (const std::exception& error) {
                return failed(DestinationKind::photos, error, DestinationKind::photos);
            }
        });
    const Delivery delivery = result ? *result : timedOut(kind, timeoutSeconds);
    record(delivery, QStringLiteral("photos-hidden"));
    return delivery;
}

QList<Delivery> deliver(const Shot& shot, const QSet<DestinationKind>& kinds, const AppSettings& settings,
                        const Runner& runner) {
    QList<Delivery> list;
    if (kinds.contains(DestinationKind::clipboard))
        list.append(deliverBounded(shot, DestinationKind::clipboard, settings, runner));

    QList<DestinationKind> others;
    for (const DestinationKind kind : allCases<DestinationKind>())
        if (kind != DestinationKind::clipboard && kinds.contains(kind)) others.append(kind);
    if (others.isEmpty()) return list;

    struct Gathered {
        std::mutex lock;
        std::condition_variable arrived;
        QList<Delivery> finished; // in finishing order
    };
    auto gathered = std::make_shared<Gathered>();
    for (const DestinationKind kind : others) {
        RouterPool::shared().start([gathered, shot, kind, settings, runner] {
            Delivery delivery = deliverBounded(shot, kind, settings, runner);
            std::lock_guard lock(gathered->lock);
            gathered->finished.append(std::move(delivery));
            gathered->arrived.notify_all();
        });
    }
    std::unique_lock lock(gathered->lock);
    gathered->arrived.wait(lock, [&] { return gathered->finished.size() == others.size(); });
    QList<Delivery> finished = gathered->finished;
    lock.unlock();

    std::stable_sort(finished.begin(), finished.end(), [](const Delivery& a, const Delivery& b) {
        return position(a.kind) < position(b.kind);
    });
    list.append(finished);
    return list;
}

void deliver(const Shot& shot, const QSet<DestinationKind>& kinds, const AppSettings& settings,
             QObject* context, std::function<void(QList<Delivery>)> done, const Runner& runner) {
    QPointer<QObject> receiver(context);
    RouterPool::shared().start([shot, kinds, settings, runner, receiver, done = std::move(done)] {
        QList<Delivery> list = deliver(shot, kinds, settings, runner);
        QCoreApplication* app = QCoreApplication::instance();
        if (!app) return;
        QMetaObject::invokeMethod(
            app,
            [receiver, done, list = std::move(list)] {
                if (receiver) done(list);
            },
            Qt::QueuedConnection);
    });
}

Delivery timedOut(DestinationKind kind, double seconds) {
    const double n = std::round(seconds); // halves away from zero
    const QString time = n < 120 ? QString::number(qint64(n)) + QStringLiteral(" seconds")
                                 : QString::number(qint64(n) / 60) + QStringLiteral(" minutes");
    return Delivery(kind, false, std::nullopt,
                    label(kind) + QStringLiteral(" did not answer in ") + time + u'.',
                    QStringLiteral("timeout"));
}

void record(const Delivery& delivery, const QString& kind) {
    QString detail;
    switch (delivery.kind) {
    case DestinationKind::folder:
    case DestinationKind::dropbox:
    case DestinationKind::icloud:
    case DestinationKind::link:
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
                                     {"error", delivery.error.value_or(QString())},
                                     {"code", delivery.code.value_or(QString())}});
}

std::optional<QString> folderProblem(const QString& folder, DestinationKind kind) {
    if (isIndefinite(folder)) return indefiniteSentence(kind);
    const QString target = QDir::cleanPath(folder);
    const QString real = realPath(target);
    for (const QString& protectedFolder : {Paths::inbox(), Paths::recent()}) {
        const QString plain = QDir::cleanPath(protectedFolder);
        const QString protectedReal = realPath(plain);
        if (Paths::isInside(target, plain) || Paths::isInside(real, protectedReal))
            return label(kind) +
                   QStringLiteral("'s folder is inside Vantrel's own folders. Choose another in ") +
                   settingsHint;
    }
    const QFileInfo info(target);
    if (info.exists()) {
        if (info.isDir()) return std::nullopt;
        return label(kind) + QStringLiteral("'s folder is a file, not a folder. Choose another in ") +
               settingsHint;
    }
    if (QFileInfo(info.absolutePath()).isDir()) return std::nullopt;
    const QString shown = tildePath(target);
    switch (kind) {
    case DestinationKind::icloud:
        return QStringLiteral(
                   "iCloud Drive's folder is not on this Mac (%1). Turn iCloud Drive on, or choose another "
                   "folder in ")
                   .arg(shown) +
               settingsHint;
    case DestinationKind::dropbox:
        return QStringLiteral(
                   "Dropbox's folder is not on this Mac (%1). Open Dropbox, or choose another folder in ")
                   .arg(shown) +
               settingsHint;
    default:
        return QStringLiteral(
                   "The folder is not on this Mac (%1). Connect the drive, or choose another folder in ")
                   .arg(shown) +
               settingsHint;
    }
}

QString contentType(const QString& file) {
    static const QHash<QString, QString> types{
        {"png", "image/png"},  {"jpg", "image/jpeg"},      {"jpeg", "image/jpeg"}, {"tiff", "image/tiff"},
        {"tif", "image/tiff"}, {"pdf", "application/pdf"}, {"heic", "image/heic"}, {"gif", "image/gif"},
        {"bmp", "image/bmp"},  {"mov", "video/quicktime"}, {"mp4", "video/mp4"},   {"m4v", "video/mp4"},
    };
    return types.value(QFileInfo(file).suffix().toLower(), QStringLiteral("application/octet-stream"));
}

} // namespace Router
