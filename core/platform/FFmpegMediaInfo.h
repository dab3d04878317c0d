#pragma once

#include "platform/MediaInfo.h"

#include <QByteArray>

// The FFmpeg-backed implementation (libavformat, libavcodec, libswscale). Only the helper program
// vantrel-media (and the tests) link it; the application reads recordings through that program.
// The deadline and the stop flag are checked inside FFmpeg's reads and its interrupt callback.
class FFmpegMediaInfo final : public MediaInfo {
public:
    FFmpegMediaInfo();

    Facts measure(const QString& path, qint64 deadlineMs, const std::atomic<bool>* stop = nullptr) override;
    std::optional<QImage> poster(const QString& path, double maxPixels, qint64 deadlineMs,
                                 const std::atomic<bool>* stop = nullptr) override;

    // The same reads from the regular file open as `fd` (read from its start; the descriptor stays
    // the caller's). `name`, the file's name, only helps recognise the container.
    Facts measure(int fd, const QByteArray& name, qint64 deadlineMs, const std::atomic<bool>* stop = nullptr);
    std::optional<QImage> poster(int fd, const QByteArray& name, double maxPixels, qint64 deadlineMs,
                                 const std::atomic<bool>* stop = nullptr);
};
