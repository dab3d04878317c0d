#pragma once

#include "delivery/RouterPool.h"
#include "records/AppSettings.h"
#include "records/Delivery.h"
#include "records/SettingsRecords.h"
#include "records/Shot.h"
#include "records/ShotFile.h"

#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUrl>

#include <exception>
#include <functional>
#include <optional>

class CancelToken;

// Delivery of shots to their destinations, and the wording of every failure met on the way. No
// delivery ever throws: every outcome is a Delivery. The operations that deliver block their
// caller; call them off the main thread (the clipboard's steps go to the main thread by themselves),
// or use the forms that hand the result back to the main thread, which hold no thread while they
// wait: the work runs on the router's bounded threads (RouterPool) and the time limits on one
// thread of their own.
//
// A shot's file is opened once per delivery (ShotFile): every destination reads that descriptor, so
// a file swapped at the shot's address after it arrived is never delivered, and a named pipe never
// hangs a destination.
namespace Router {

// The time limit of one destination, and the transfer rate the Link destination's limit assumes.
inline constexpr double timeoutSeconds = 90.0;
inline constexpr double linkBytesPerSecond = 250'000.0;
inline constexpr double linkLimitMaxSeconds = 3600.0;

// The limit of one destination for a shot of `bytes` bytes: 90 seconds; for Link one second per
// 250,000 bytes, at least 90 seconds and at most one hour.
double limit(DestinationKind kind, qint64 bytes);

// One destination's work, without a time limit and without a "delivery" record: the clipboard, a
// photo library, a folder, Dropbox, iCloud Drive or the Link upload. `cancel` asks it to stop; a
// stopped Link upload never writes its address to the clipboard. The second form reads the shot
// through `file`, shared with the shot's other destinations.
Delivery deliver(const Shot& shot, DestinationKind kind, const AppSettings& settings,
                 const CancelToken* cancel = nullptr);
Delivery deliver(const Shot& shot, DestinationKind kind, const AppSettings& settings,
                 const CancelToken* cancel, const ShotFileOnce& file);

// The lane of the router's threads that a destination's work runs in: Link uploads have their own,
// bounded to RouterPool::linkUploads at once.
RouterPool::Lane lane(DestinationKind kind);

// How the bounded deliveries run a destination. The standard runner does the real work under
// Race::start on the router's threads; tests put fakes in its place.
struct Runner {
    using Operation = std::function<Delivery(const CancelToken&)>;

    // One destination's work (standard: the single-destination deliver above).
    std::function<Delivery(const Shot&, DestinationKind, const AppSettings&, const CancelToken&,
                           const ShotFileOnce&)>
        work;
    // The private road's work: adds the shot to the Hidden album and gives the detail, or throws.
    std::function<QString(const Shot&, const AppSettings&, const CancelToken&, const ShotFileOnce&)> hide;
    // Starts `operation` (the work of a destination of `kind`) with a time limit and returns at
    // once; `done` gets its result, or nothing when the limit came first (the operation is then told
    // to stop and whatever it gives later is dropped). `done` runs exactly once, on any thread.
    std::function<void(DestinationKind kind, double seconds, Operation operation,
                       std::function<void(std::optional<Delivery>)> done)>
        race;

    static Runner standard();
};

// Every kind of the set: the clipboard first and alone, then all others at the same time, each
// within its limit and recorded; the result lists one Delivery per kind in destination order,
// whatever order they finish in. An empty set gives an empty list.
QList<Delivery> deliver(const Shot& shot, const QSet<DestinationKind>& kinds, const AppSettings& settings,
                        const Runner& runner = Runner::standard());

// The same without holding a thread while it waits: the work runs on the router's threads and
// `done` runs on the main thread with the list, unless `context` (an object of the main thread) is
// gone by then.
void deliver(const Shot& shot, const QSet<DestinationKind>& kinds, const AppSettings& settings,
             QObject* context, std::function<void(QList<Delivery>)> done,
             const Runner& runner = Runner::standard());

// One destination within its limit, recorded as "delivery" with the kind's raw value.
Delivery deliverBounded(const Shot& shot, DestinationKind kind, const AppSettings& settings,
                        const Runner& runner = Runner::standard());

// A private shot into the photo library's Hidden album within 90 seconds: a Delivery of kind
// photos, recorded as "delivery" with kind "photos-hidden".
Delivery deliverPrivately(const Shot& shot, const AppSettings& settings,
                          const Runner& runner = Runner::standard());

// The same without holding a thread; `done` runs on the main thread, unless `context` is gone by
// then.
void deliverPrivately(const Shot& shot, const AppSettings& settings, QObject* context,
                      std::function<void(Delivery)> done, const Runner& runner = Runner::standard());

// The failed Delivery of a destination that did not answer within `seconds`:
// "<Label> did not answer in 90 seconds." / "... in 3 minutes.", code "timeout".
Delivery timedOut(DestinationKind kind, double seconds);

// Writes one "delivery" record (kind, ok, detail, error, code). The detail of a file or Link
// delivery is "ok" or empty, never a path or an address; the error holds no path, no address and
// nothing of the bucket's own text (recordedError).
void record(const Delivery& delivery, const QString& kind);

// The delivery's error as the record keeps it: a folder named in a sentence is left out, and of the
// bucket's answers only our own words are kept ("The bucket answered 400.").
QString recordedError(const Delivery& delivery);

// Why `folder` may never be chosen for the destination `kind`, or nothing: a path that is empty or
// not absolute, or a folder inside the inbox or the kept copies (also through links). Whether the
// folder exists does not matter here.
std::optional<QString> folderRefusal(const QString& folder, DestinationKind kind);

// Why `folder` cannot take a shot for the destination `kind`, or nothing: a path that is empty or
// not absolute, a folder inside the inbox or the kept copies (also through links), a file in its
// place, or a folder whose parent is missing too.
std::optional<QString> folderProblem(const QString& folder, DestinationKind kind);

// The content type of an upload, from the file's extension.
QString contentType(const QString& file);

// One user-facing sentence for an error met while delivering to a destination of `kind`:
// the bucket's refusals in one line, the photo library's own wording, transport failures of the
// upload, file-system failures (named after the destination's folder where that is the cause), else
// the error's own text in one line.
QString words(const std::exception& error, DestinationKind kind);

// The error's domain and number as one text, e.g. "curl 7", "posix 13", "photos 3311" or
// "VantrelCore.S3Uploader.Failure 1".
QString code(const std::exception& error);

// The sentence for an upload to the bucket at `endpoint` that failed: words() for kind link, except
// that a transfer that could not reach a bucket elsewhere while this computer is offline
// (NetworkState) says so.
QString uploadWords(const std::exception& error, const QUrl& endpoint);

// Whether `host`, as QUrl::host() gives it, is an address of this computer's loopback: IPv4
// 127.0.0.0/8 in dotted form, IPv6 ::1 in any spelling (also in brackets or with a zone) and the
// IPv4-mapped ::ffff:127.x.y.z. Names, "localhost" among them, are not addresses.
bool isLoopback(const QString& host);

// What an upload that failed because this computer is offline says.
inline const QString offlineSentence =
    QStringLiteral("This computer is offline, so the shot was not uploaded.");

// What a Link delivery says when the keyring is locked, so the secret access key could not be read
// (a delivery never asks the keyring to unlock).
inline const QString lockedSentence = QStringLiteral(
    "Link could not read its secret access key because the keyring is locked. Unlock the keyring, "
    "then send the shot again.");

// What a Link delivery says when the keyring could not be reached or did not answer, so the secret
// access key could not be read.
inline const QString keyringSilentSentence = QStringLiteral(
    "Link could not read its secret access key because the keyring did not answer. Check that the "
    "keyring runs, then send the shot again.");

} // namespace Router
