#pragma once

#include <QImage>
#include <QSizeF>
#include <QString>

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>

// What the core needs to know about a recording: the displayed pixel size of its first video
// stream, its duration and one still frame. The real implementation reads the file with FFmpeg
// (FFmpegMediaInfo), in the helper program vantrel-media (MediaTool) so that FFmpeg is never loaded
// into the application and a recording that crashes it takes only the helper down; tests may install
// a double with replaceShared().
//
// Every call works on the calling thread and gives up once `deadlineMs` (on Clock::bootTimeMs())
// has passed or `*stop` turns true, so an abandoned call stops working instead of running on in the
// background.
class MediaInfo {
public:
    struct Facts {
        QSizeF size{0, 0};             // (0, 0) when unknown
        std::optional<double> seconds; // absent when the length is not a number
        bool operator==(const Facts&) const = default;
    };

    virtual ~MediaInfo() = default;

    virtual Facts measure(const QString& path, qint64 deadlineMs,
                          const std::atomic<bool>* stop = nullptr) = 0;

    // The frame at posterTime(duration), rotated as the file asks for display and scaled down
    // to fit a square of `maxPixels` on each side.
    virtual std::optional<QImage> poster(const QString& path, double maxPixels, qint64 deadlineMs,
                                         const std::atomic<bool>* stop = nullptr) = 0;

    // The helper program's implementation, unless a test installed another one.
    static MediaInfo& shared();
    // Installs `info` as shared() (nullptr restores the helper program's). For tests.
    static void replaceShared(MediaInfo* info);

    // A stored frame of width × height turned by a display matrix (nine entries as FFmpeg keeps
    // them: a, b, u, c, d, v, x, y, w; a-d in 16.16 fixed point). The result is the absolute extent
    // of the transformed rectangle, each side rounded to the nearest whole pixel, halves away from
    // zero. Without a matrix the size is only rounded.
    static QSizeF displayedSize(QSizeF stored, const std::optional<std::array<int32_t, 9>>& matrix);

    // The time of the poster frame: half the duration, but 0 when that is negative or not a number
    // (also when the duration is unknown) and never later than 1 s.
    static double posterTime(std::optional<double> seconds);
};
