#pragma once

#include "platform/MediaInfo.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

// MediaInfo through the helper program vantrel-media (tools/media), found beside the running program.
// FFmpeg and its codecs never enter this process, and a recording that crashes the reader takes only
// the helper down: its answer then counts as "nothing known".
//
// The recording is opened here (a regular file; a FIFO or device is refused without waiting) and
// handed to the helper as its standard input, so the helper is given no path to follow. The helper
// is killed once the deadline passes or `*stop` turns true.
//
//   vantrel-media measure <deadline> <name>              prints "<width> <height> <seconds>"
//   vantrel-media poster <deadline> <max-pixels> <name>  writes "<width> <height>\n" and the pixels
//
// <deadline> is on Clock::bootTimeMs(); <name> is the file's name, used only to recognise the
// container; <seconds> is "-" when the length is not a number; the pixels are 4 bytes each (Qt's
// RGB32), row after row. Any other outcome (no frame, a crash) exits non-zero.
class MediaTool final : public MediaInfo {
public:
    // vantrel-media beside the running program.
    MediaTool();
    explicit MediaTool(QString program);

    Facts measure(const QString& path, qint64 deadlineMs, const std::atomic<bool>* stop = nullptr) override;
    std::optional<QImage> poster(const QString& path, double maxPixels, qint64 deadlineMs,
                                 const std::atomic<bool>* stop = nullptr) override;

    // The helper's answers, as the caller reads them back: nothing when the text is not one.
    static std::optional<Facts> parseFacts(const QByteArray& output);
    static std::optional<QImage> parsePoster(const QByteArray& output);

    // The largest poster, in bytes of pixels, that is read back from the helper.
    static constexpr qint64 posterLimit = 256LL << 20;

private:
    // Runs the helper on the file with `arguments` (after the command) and gives what it printed
    // when it exited 0; at most `limit` bytes are read.
    std::optional<QByteArray> run(const QString& path, const QByteArray& command, QList<QByteArray> arguments,
                                  qint64 limit, qint64 deadlineMs, const std::atomic<bool>* stop) const;

    QString m_program;
};
