/*
 * Makes small test videos and reads back their first frame by running the ffmpeg command. Both
 * clip makers describe a generated picture as lavfi input and hand it to one shared encoding step,
 * which adds the rotation tag when asked. Each ffmpeg run blocks the caller until it ends, and
 * failure comes back as false or a null image.
 */
#include "Clips.h"

#include <QFile>
#include <QProcess>

namespace Clips {

static bool run(const QStringList& arguments) {
    QProcess ffmpeg;
    ffmpeg.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    ffmpeg.start(QStringLiteral("ffmpeg"), QStringList{"-nostdin", "-v", "error", "-y"} + arguments);
    // Also false when ffmpeg could not be started, so a missing program fails at once rather than
    // after two minutes.
    if (!ffmpeg.waitForFinished(120'000)) {
        ffmpeg.kill();
        ffmpeg.waitForFinished();
        return false;
    }
    return ffmpeg.exitStatus() == QProcess::NormalExit && ffmpeg.exitCode() == 0;
}

// Encodes into `path`, through a plain first encode and a tagging copy when turned.
static bool encode(const QStringList& input, const QString& path, int rotate) {
    const QStringList codec{"-c:v", "mpeg4", "-q:v", "2", "-pix_fmt", "yuv420p"};
    if (rotate == 0) return run(input + codec + QStringList{path});
    const QString plain = path + ".plain.mp4";
    // The second run copies the stream without encoding it again, and is skipped if the first
    // fails.
    const bool ok =
        run(input + codec + QStringList{plain}) &&
        run({"-i", plain, "-c", "copy", "-metadata:s:v:0", "rotate=" + QString::number(rotate), path});
    QFile::remove(plain);
    return ok;
}

bool make(const QString& path, int width, int height, double seconds, int rotate) {
    const QString source =
        QStringLiteral("testsrc=size=%1x%2:rate=10:duration=%3").arg(width).arg(height).arg(seconds);
    return encode({"-f", "lavfi", "-i", source}, path, rotate);
}

bool makeSplit(const QString& path, int side, double seconds, int rotate) {
    // With side 64, each colour is 64x64 and hstack joins them into a 128x64 picture.
    const QString tail = QStringLiteral(":size=%1x%1:rate=10:duration=%2").arg(side).arg(seconds);
    return encode({"-f", "lavfi", "-i", "color=red" + tail, "-f", "lavfi", "-i", "color=blue" + tail,
                   "-filter_complex", "hstack"},
                  path, rotate);
}

QImage frame(const QString& path) {
    const QString png = path + ".frame.png";
    QImage image;
    if (run({"-i", path, "-frames:v", "1", png})) image.load(png);
    QFile::remove(png);
    return image;
}

} // namespace Clips
