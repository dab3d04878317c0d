#pragma once

#include <QImage>
#include <QSizeF>
#include <QString>

#include <atomic>
#include <optional>
#include <utility>

// Helpers for recordings: their displayed size and length, a poster frame, and the clock text of
// a length. Each reading call works on the calling thread for at most limitSeconds.
namespace Movie {

constexpr double limitSeconds = 5.0;

// The displayed pixel size of the first video stream ((0, 0) when it cannot be found) and the
// length in seconds (absent when it is not a number). `stop`, when given, ends the read early.
std::pair<QSizeF, std::optional<double>> measure(const QString& path,
                                                 const std::atomic<bool>* stop = nullptr);

// One frame (half-way, but never later than 1 s), turned for display and scaled down to fit a
// square of `maxPixels` on each side; nothing when it cannot be read in time.
std::optional<QImage> poster(const QString& path, double maxPixels);

// "m:ss" under an hour, else "h:mm:ss"; the seconds rounded, halves away from zero.
QString clock(double seconds);

} // namespace Movie
