#pragma once

#include "records/AppSettings.h"
#include "records/Delivery.h"
#include "records/SettingsRecords.h"
#include "records/Shot.h"

#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

#include <exception>
#include <functional>
#include <optional>

class CancelToken;

// Delivery of shots to their destinations, and the wording of every failure met on the way. No
// delivery ever throws: every outcome is a Delivery. The operations that deliver block their
// caller; call them off the main thread (the clipboard's steps go to the main thread by themselves),
// or use the form that hands the result back to the main thread.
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
// stopped Link upload never writes its address to the clipboard.
Delivery deliver(const Shot& shot, DestinationKind kind, const AppSettings& settings,
                 const CancelToken* cancel = nullptr);

// How the bounded deliveries run a destination. The standard runner does the real work under
// Race::timeout on the router's threads; tests put fakes in its place.
struct Runner {
    // One destination's work (standard: the single-destination deliver above).
    std::function<Delivery(const Shot&, DestinationKind, const AppSettings&, const CancelToken&)> work;
    // The private road's work: adds the shot to the Hidden album and gives the detail, or throws.
    std::function<QString(const Shot&, const AppSettings&, const CancelToken&)> hide;
    // Runs `operation` with a time limit: its result, or nothing when the limit came first (the
    // operation is then told to stop and whatever it gives later is dropped).
    std::function<std::optional<Delivery>(double seconds,
                                          std::function<Delivery(const CancelToken&)> operation)>
        race;

    static Runner standard();
};

// Every kind of the set: the clipboard first and alone, then all others at the same time, each
// within its limit and recorded; the result lists one Delivery per kind in destination order,
// whatever order they finish in. An empty set gives an empty list.
QList<Delivery> deliver(const Shot& shot, const QSet<DestinationKind>& kinds, const AppSettings& settings,
                        const Runner& runner = Runner::standard());

// The same on the router's threads; `done` runs on the main thread with the list, unless `context`
// (an object of the main thread) is gone by then.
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

// The failed Delivery of a destination that did not answer within `seconds`:
// "<Label> did not answer in 90 seconds." / "... in 3 minutes.", code "timeout".
Delivery timedOut(DestinationKind kind, double seconds);

// Writes one "delivery" record (kind, ok, detail, error, code). The detail of a file or Link
// delivery is "ok" or empty, never a path or an address.
void record(const Delivery& delivery, const QString& kind);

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

} // namespace Router
