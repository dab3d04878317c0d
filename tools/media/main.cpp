// vantrel-media: measures one recording, or draws its poster frame, with FFmpeg, for an application
// that keeps FFmpeg (and whatever a damaged recording does to it) out of its own process.
//
//   vantrel-media measure <deadline> <name>              < recording
//   vantrel-media poster <deadline> <max-pixels> <name>  < recording
//
// The recording is the regular file open as standard input; <name> is its file name, used only to
// recognise the container; <deadline> is the moment (milliseconds on CLOCK_BOOTTIME) to give up.
// measure prints "<width> <height> <seconds>" (seconds "-" when the length is not a number) and exits
// 0; poster writes "<width> <height>\n" and the pixels, 4 bytes each (Qt's RGB32), row after row, and
// exits 0, or exits 1 with nothing written when there is no frame. Wrong arguments exit 2. Nothing is
// ever written to standard error.

#include "platform/FFmpegMediaInfo.h"
#include "records/PosixFile.h"

#include <QByteArray>
#include <QtGlobal>

#include <cmath>
#include <unistd.h>

namespace {

std::optional<qint64> deadline(const char* text) {
    bool ok = false;
    const qint64 value = QByteArray(text).toLongLong(&ok);
    return ok ? std::optional<qint64>(value) : std::nullopt;
}

QByteArray number(double value) {
    return QByteArray::number(value, 'g', 17);
}

} // namespace

int main(int argc, char** argv) {
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    const QByteArray command = argc > 1 ? QByteArray(argv[1]) : QByteArray();
    FFmpegMediaInfo ffmpeg;

    if (command == "measure" && argc == 4) {
        const std::optional<qint64> until = deadline(argv[2]);
        if (!until) return 2;
        const MediaInfo::Facts facts = ffmpeg.measure(0, QByteArray(argv[3]), *until);
        const QByteArray seconds =
            facts.seconds && !std::isnan(*facts.seconds) ? number(*facts.seconds) : QByteArrayLiteral("-");
        const QByteArray line =
            number(facts.size.width()) + ' ' + number(facts.size.height()) + ' ' + seconds + '\n';
        return PosixFile::writeAll(1, line) == 0 ? 0 : 1;
    }

    if (command == "poster" && argc == 5) {
        const std::optional<qint64> until = deadline(argv[2]);
        bool ok = false;
        const double maxPixels = QByteArray(argv[3]).toDouble(&ok);
        if (!until || !ok) return 2;
        const std::optional<QImage> frame = ffmpeg.poster(0, QByteArray(argv[4]), maxPixels, *until);
        if (!frame || frame->isNull()) return 1;
        const QImage image = frame->convertToFormat(QImage::Format_RGB32);
        QByteArray out = QByteArray::number(image.width()) + ' ' + QByteArray::number(image.height()) + '\n';
        out.reserve(out.size() + qsizetype(image.width()) * image.height() * 4);
        for (int y = 0; y < image.height(); ++y)
            out.append(reinterpret_cast<const char*>(image.constScanLine(y)), qsizetype(image.width()) * 4);
        return PosixFile::writeAll(1, out) == 0 ? 0 : 1;
    }

    return 2;
}
