/*
 * Passes media reads to the shared MediaInfo with a time limit, and formats lengths as clock text.
 */
#include "records/Movie.h"

#include "platform/Clock.h"
#include "platform/MediaInfo.h"

#include <cmath>

namespace Movie {

static qint64 deadline() {
    // An absolute point on the boot clock, so each call to measure() or poster() gets its own full
    // limit.
    return Clock::bootTimeMs() + qint64(limitSeconds * 1000);
}

std::pair<QSizeF, std::optional<double>> measure(const QString& path, const std::atomic<bool>* stop) {
    const MediaInfo::Facts facts = MediaInfo::shared().measure(path, deadline(), stop);
    return {facts.size, facts.seconds};
}

std::optional<QImage> poster(const QString& path, double maxPixels) {
    return MediaInfo::shared().poster(path, maxPixels, deadline());
}

QString clock(double seconds) {
    const double rounded = std::round(seconds);
    // NaN, infinities and negatives become 0 before the cast, which is undefined for them. 3599.5
    // rounds to 3600 and gives "1:00:00".
    const qint64 s = std::isfinite(rounded) && rounded > 0 ? qint64(rounded) : 0;
    if (s < 3600) return QString::asprintf("%lld:%02lld", s / 60, s % 60);
    return QString::asprintf("%lld:%02lld:%02lld", s / 3600, (s % 3600) / 60, s % 60);
}

} // namespace Movie
