#include "records/Shot.h"

#include "records/Movie.h"
#include "records/Settle.h"

#include <QFile>
#include <QImageReader>
#include <QTimeZone>
#include <QUuid>

#include <cmath>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct FileFacts {
    qint64 bytes = 0;
    std::optional<QDateTime> born;
};

// The size and birth time of a regular file, without following a link.
std::optional<FileFacts> examine(const QByteArray& native) {
    struct statx sx {};
    if (::statx(AT_FDCWD, native.constData(), AT_SYMLINK_NOFOLLOW, STATX_TYPE | STATX_SIZE | STATX_BTIME,
                &sx) != 0)
        return std::nullopt;
    if (!(sx.stx_mask & STATX_TYPE) || !S_ISREG(sx.stx_mode) || !(sx.stx_mask & STATX_SIZE))
        return std::nullopt;
    FileFacts facts;
    facts.bytes = qint64(sx.stx_size);
    if ((sx.stx_mask & STATX_BTIME) && (sx.stx_btime.tv_sec != 0 || sx.stx_btime.tv_nsec != 0))
        facts.born = QDateTime::fromMSecsSinceEpoch(
            qint64(sx.stx_btime.tv_sec) * 1000 + sx.stx_btime.tv_nsec / 1'000'000, Qt::UTC);
    return facts;
}

// A picture's pixel size from its header; (0, 0) when it cannot be had. The file is opened without
// following a link and without blocking, and only a regular file is read.
QSizeF pictureSize(const QByteArray& native) {
    const int fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return {};
    struct stat st {};
    QSizeF size(0, 0);
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        QFile file;
        if (file.open(fd, QIODevice::ReadOnly, QFileDevice::DontCloseHandle)) {
            QImageReader reader(&file);
            const QSize found = reader.size();
            if (found.isValid() && found.width() > 0 && found.height() > 0) size = QSizeF(found);
        }
    }
    ::close(fd);
    return size;
}

} // namespace

std::optional<Shot> Shot::read(const QString& path) {
    const QByteArray native = QFile::encodeName(path);
    const std::optional<FileFacts> facts = examine(native);
    if (!facts) return std::nullopt;

    Shot shot;
    shot.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    shot.url = path;
    shot.capturedAt = facts->born.value_or(QDateTime::currentDateTimeUtc());
    shot.bytes = facts->bytes;
    if (Settle::isMovie(path)) {
        const auto [size, seconds] = Movie::measure(path);
        shot.isMovie = true;
        shot.pixelSize = size;
        shot.duration = seconds;
    } else {
        shot.pixelSize = pictureSize(native);
    }
    return shot;
}

Shot Shot::reread() const {
    const std::optional<Shot> fresh = read(url);
    if (!fresh) return *this;
    Shot shot = *this;
    shot.pixelSize = fresh->pixelSize;
    shot.bytes = fresh->bytes;
    shot.isMovie = fresh->isMovie;
    shot.duration = fresh->duration;
    return shot;
}

QString Shot::caption() const {
    QString text;
    if (duration) text += Movie::clock(*duration) + QStringLiteral(" \u00B7 ");
    const qint64 w = std::isfinite(pixelSize.width()) ? qint64(pixelSize.width()) : 0;
    const qint64 h = std::isfinite(pixelSize.height()) ? qint64(pixelSize.height()) : 0;
    if (w != 0)
        text +=
            QString::number(w) + QStringLiteral(" \u00D7 ") + QString::number(h) + QStringLiteral(" \u00B7 ");
    return text + byteCount(bytes);
}

QString Shot::byteCount(qint64 bytes) {
    if (bytes == 0) return QStringLiteral("Zero KB");
    if (bytes == 1) return QStringLiteral("1 byte");
    if (bytes < 1000 && bytes > -1000) return QString::number(bytes) + QStringLiteral(" bytes");
    // Kilobytes without decimals, megabytes with one, larger units with two; trailing zeros go.
    static const char* const units[] = {"KB", "MB", "GB", "TB", "PB", "EB"};
    static const int decimals[] = {0, 1, 2, 2, 2, 2};
    double value = double(bytes) / 1000.0;
    int unit = 0;
    for (;;) {
        const double scale = std::pow(10.0, decimals[unit]);
        const double shown = std::round(value * scale) / scale;
        if (std::abs(shown) < 1000.0 || unit == 5) {
            QString number = QString::number(shown, 'f', decimals[unit]);
            if (number.contains(QLatin1Char('.'))) {
                while (number.endsWith(QLatin1Char('0')))
                    number.chop(1);
                if (number.endsWith(QLatin1Char('.'))) number.chop(1);
            }
            return number + QLatin1Char(' ') + QLatin1String(units[unit]);
        }
        value /= 1000.0;
        ++unit;
    }
}
