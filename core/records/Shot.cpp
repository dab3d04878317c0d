/*
 * Builds a shot's record from a file on disk, refreshes it later, and words its caption. Reading
 * opens the file once for its dates, size and origin, then measures it as a recording or a picture
 * depending on its extension.
 */
#include "records/Shot.h"

#include "platform/PictureReader.h"
#include "records/Movie.h"
#include "records/Settle.h"

#include <QTimeZone>
#include <QUuid>

#include <cmath>

std::optional<Shot> Shot::read(const QString& path) {
    std::shared_ptr<const ShotFile> file;
    try {
        file = ShotFile::open(path);
    } catch (const CoreError&) {
        return std::nullopt;
    }

    Shot shot;
    shot.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    shot.url = path;
    // The file's birth time when it is known, otherwise the moment of reading.
    shot.capturedAt = file->bornMs() ? QDateTime::fromMSecsSinceEpoch(*file->bornMs(), Qt::UTC)
                                     : QDateTime::currentDateTimeUtc();
    shot.bytes = file->size();
    shot.origin = file->origin();
    if (Settle::isMovie(path)) {
        const auto [size, seconds] = Movie::measure(path);
        shot.isMovie = true;
        shot.pixelSize = size;
        shot.duration = seconds;
    } else if (const QSize found = PictureReader::size(*file); found.isValid()) {
        shot.pixelSize = QSizeF(found);
    }
    return shot;
}

// Starts from a copy of this shot and takes over only what the file's contents decide. The id and
// capturedAt stay, because read makes a new id each time and may fall back to the current time. A
// file that cannot be opened leaves the shot unchanged.
Shot Shot::reread() const {
    const std::optional<Shot> fresh = read(url);
    if (!fresh) return *this;
    Shot shot = *this;
    shot.pixelSize = fresh->pixelSize;
    shot.bytes = fresh->bytes;
    shot.isMovie = fresh->isMovie;
    shot.duration = fresh->duration;
    shot.origin = fresh->origin;
    return shot;
}

QString Shot::caption() const {
    QString text;
    if (duration) text += Movie::clock(*duration) + QStringLiteral(" \u00B7 ");
    // Converting an infinite or NaN width to an integer is undefined, so such a value counts as 0.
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
        // The rounded figure is tested, not the raw one, so "1000 KB" cannot appear: 999600 bytes
        // is 999.6, rounds to 1000, moves on to 0.9996 MB and shows as "1 MB". Unit 5 is the last,
        // so the loop ends there whatever the size.
        if (std::abs(shown) < 1000.0 || unit == 5) {
            QString number = QString::number(shown, 'f', decimals[unit]);
            // Without this test the zeros of a whole number would go too, and "100" would become
            // "1".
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
