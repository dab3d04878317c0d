/*
 * Deals with support files that have outgrown their bound, in one of two ways. setAside() moves
 * the whole file to a free name built from asideName() and logs the outcome, moved or not. For
 * reading only the end, tail() fetches the bytes and readFromEnd() writes the log entry; neither
 * calls the other, so a caller that wants both must make both calls.
 */
#include "records/OversizeFile.h"

#include "records/FlightRecorder.h"
#include "records/FreeName.h"
#include "records/PosixFile.h"

#include <QFileInfo>

#include <algorithm>
#include <utility>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace OversizeFile {

QString asideName(const QString& path) {
    const QFileInfo info(path);
    // Only the last suffix moves behind the marker: "a.tar.gz" gives "a.tar-too-large.gz".
    const QString suffix = info.suffix().isEmpty() ? QString() : QLatin1Char('.') + info.suffix();
    return info.completeBaseName() + QStringLiteral("-too-large") + suffix;
}

QString setAside(const QString& path, qint64 size, qint64 bound) {
    const QFileInfo info(path);
    // This value is the one logged when the path is not a regular file, since FreeName::place() is
    // then not called.
    int error = EINVAL;
    // Only a file of ours goes aside: a link put under the name stays where it is.
    const QString to = PosixFile::kindOf(PosixFile::encode(path)) == PosixFile::Kind::regular
                           ? FreeName::place(path, info.path(), asideName(path), &error)
                           : QString();
    FlightRecorder::Fields fields{{QStringLiteral("file"), info.fileName()},
                                  {QStringLiteral("bytes"), QString::number(size)},
                                  {QStringLiteral("bound"), QString::number(bound)},
                                  {QStringLiteral("to"), to.isEmpty() ? QString() : QFileInfo(to).fileName()}};
    if (to.isEmpty()) fields.insert(QStringLiteral("error"), QString::fromLocal8Bit(std::strerror(error)));
    FlightRecorder::shared().record(QStringLiteral("support-file-set-aside"), fields);
    return to;
}

void readFromEnd(const QString& path, qint64 size, qint64 bound) {
    FlightRecorder::shared().record(QStringLiteral("support-file-read-from-end"),
                                    {{QStringLiteral("file"), QFileInfo(path).fileName()},
                                     {QStringLiteral("bytes"), QString::number(size)},
                                     {QStringLiteral("bound"), QString::number(bound)}});
}

std::optional<QByteArray> tail(int fd, qint64 bound, qint64* size) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return std::nullopt;
    if (size) *size = qint64(st.st_size);
    // A negative bound counts as 0, and a bound above the file's size takes the whole file.
    const qint64 want = std::min<qint64>(std::max<qint64>(bound, 0), qint64(st.st_size));
    const qint64 from = qint64(st.st_size) - want;
    // One byte more in front, where there is one: it tells whether the first line kept is whole.
    const qint64 start = from > 0 ? from - 1 : 0;
    // The length is fixed by the size taken above, so bytes appended since are not read; a file
    // that shrank gives fewer.
    std::optional<QByteArray> read = PosixFile::readAt(fd, start, qsizetype(qint64(st.st_size) - start));
    if (!read) return std::nullopt;
    QByteArray out = std::move(*read);
    if (from > 0) {
        // With "ab\ncd\nef\n" and a bound of 3, the extra byte is the newline before "ef", so
        // "ef\n" is whole and kept. With a bound of 4 the extra byte is "d", and everything up to
        // the next newline goes, which again leaves "ef\n".
        const bool whole = out.startsWith('\n');
        out.remove(0, 1);
        if (!whole) {
            const qsizetype nl = out.indexOf('\n');
            // Without a newline the bytes are all part of one cut line, and the result is empty.
            out.remove(0, nl < 0 ? out.size() : nl + 1);
        }
    }
    return out;
}

} // namespace OversizeFile
