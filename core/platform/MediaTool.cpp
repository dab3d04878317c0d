/*
 * Answers questions about a recording by running a helper program on it and turning the bytes it
 * prints back into values. Both queries go through run(), which opens the file, hands its
 * descriptor to the child and returns output only after exit code 0. The static parsers then check
 * that output strictly before building a result. A failure at any of these steps comes out as
 * default facts or as no image, without a reason.
 */
#include "platform/MediaTool.h"

#include "platform/ChildProgram.h"
#include "platform/Clock.h"
#include "platform/Module.h"
#include "records/PosixFile.h"

#include <QDir>
#include <QFile>

#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Closes the recording once the helper has been given it.
struct Closer {
    int fd;
    ~Closer() {
        if (fd >= 0) ::close(fd);
    }
};

bool expired(qint64 deadlineMs, const std::atomic<bool>* stop) {
    return (stop && stop->load()) || Clock::bootTimeMs() >= deadlineMs;
}

QByteArray number(double value) {
    // 17 significant digits are enough for a double to survive the trip through text unchanged.
    return QByteArray::number(value, 'g', 17);
}

// A whole number from the helper: digits only, at most `most`.
std::optional<qint64> whole(const QByteArray& text, qint64 most) {
    // The length cap keeps toLongLong() far from overflow, and the empty text must be refused here
    // because the digit loop would let it pass.
    if (text.isEmpty() || text.size() > 12) return std::nullopt;
    for (char c : text)
        if (c < '0' || c > '9') return std::nullopt;
    const qint64 value = text.toLongLong();
    return value <= most ? std::optional<qint64>(value) : std::nullopt;
}

} // namespace

MediaTool::MediaTool() : MediaTool(QDir(Module::programFolder()).filePath(QStringLiteral("vantrel-media"))) {}

MediaTool::MediaTool(QString program) : m_program(std::move(program)) {}

MediaInfo::Facts MediaTool::measure(const QString& path, qint64 deadlineMs, const std::atomic<bool>* stop) {
    const std::optional<QByteArray> output = run(path, "measure", {}, 4096, deadlineMs, stop);
    if (!output) return {};
    return parseFacts(*output).value_or(Facts{});
}

std::optional<QImage> MediaTool::poster(const QString& path, double maxPixels, qint64 deadlineMs,
                                        const std::atomic<bool>* stop) {
    if (std::isnan(maxPixels)) maxPixels = 0;
    // The extra 64 bytes leave room for the size line, which parsePoster() accepts at up to 33
    // bytes with its line break, so a poster of exactly posterLimit bytes still fits.
    const std::optional<QByteArray> output =
        run(path, "poster", {number(maxPixels)}, posterLimit + 64, deadlineMs, stop);
    if (!output) return std::nullopt;
    return parsePoster(*output);
}

std::optional<MediaInfo::Facts> MediaTool::parseFacts(const QByteArray& output) {
    const QList<QByteArray> fields = output.trimmed().split(' ');
    // split() keeps empty fields, so a doubled blank between two numbers makes four fields and the
    // answer is refused.
    if (fields.size() != 3) return std::nullopt;
    bool wide = false, high = false;
    const double width = fields[0].toDouble(&wide), height = fields[1].toDouble(&high);
    if (!wide || !high || !std::isfinite(width) || !std::isfinite(height) || width < 0 || height < 0)
        return std::nullopt;
    Facts facts;
    facts.size = QSizeF(width, height);
    if (fields[2] != "-") {
        bool ok = false;
        const double seconds = fields[2].toDouble(&ok);
        if (!ok || std::isnan(seconds)) return std::nullopt;
        facts.seconds = seconds;
    }
    return facts;
}

std::optional<QImage> MediaTool::parsePoster(const QByteArray& output) {
    const qsizetype lineEnd = output.indexOf('\n');
    if (lineEnd < 0 || lineEnd > 32) return std::nullopt;
    const QList<QByteArray> fields = output.left(lineEnd).split(' ');
    if (fields.size() != 2) return std::nullopt;
    const std::optional<qint64> width = whole(fields[0], 1 << 16), height = whole(fields[1], 1 << 16);
    if (!width || !height || *width < 1 || *height < 1) return std::nullopt;
    // With sides of at most 65536 the product stays within 2^34, so it cannot overflow qint64. The
    // exact length match keeps the row copies below inside the output: "2 1" and a line break must
    // be followed by 8 bytes.
    const qint64 bytes = *width * *height * 4;
    if (bytes > posterLimit || output.size() - lineEnd - 1 != bytes) return std::nullopt;
    QImage image(int(*width), int(*height), QImage::Format_RGB32);
    if (image.isNull()) return std::nullopt;
    const char* pixels = output.constData() + lineEnd + 1;
    const size_t row = size_t(*width) * 4;
    for (int y = 0; y < image.height(); ++y)
        std::memcpy(image.scanLine(y), pixels + size_t(y) * row, row);
    return image;
}

std::optional<QByteArray> MediaTool::run(const QString& path, const QByteArray& command,
                                         QList<QByteArray> arguments, qint64 limit, qint64 deadlineMs,
                                         const std::atomic<bool>* stop) const {
    if (expired(deadlineMs, stop)) return std::nullopt;

    // Non-blocking so that a FIFO or device cannot hold the open; only regular files are read.
    const QByteArray native = QFile::encodeName(path);
    // Held until this function returns, so the descriptor stays open for the whole child run and
    // is closed on each way out.
    const Closer file{PosixFile::openRegular(native, O_RDONLY)};
    if (file.fd < 0) return std::nullopt;

    // Fixed places for every argument; the file's name last, only as a hint for the probe.
    const qsizetype slash = native.lastIndexOf('/');
    const QByteArray name = slash >= 0 ? native.mid(slash + 1) : native;
    // Prepending the deadline first and the command second puts the command in front: a poster of
    // 640 becomes "poster", deadline, "640", name.
    arguments.prepend(QByteArray::number(deadlineMs));
    arguments.prepend(command);
    arguments.append(name);
    std::function<bool()> stopped;
    if (stop) stopped = [stop] { return stop->load(); };
    const std::optional<ChildProgram::Ended> ended =
        ChildProgram::run(m_program, std::move(arguments), file.fd, limit, deadlineMs, stopped);
    if (!ended || ended->exitCode != 0) return std::nullopt;
    return ended->output;
}
