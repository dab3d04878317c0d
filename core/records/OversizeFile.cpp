#include "records/OversizeFile.h"

#include "records/FlightRecorder.h"
#include "records/FreeName.h"
#include "records/PosixFile.h"

#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace OversizeFile {

QString asideName(const QString& path) {
    const QFileInfo info(path);
    const QString suffix = info.suffix().isEmpty() ? QString() : QLatin1Char('.') + info.suffix();
    return info.completeBaseName() + QStringLiteral("-too-large") + suffix;
}

QString setAside(const QString& path, qint64 size, qint64 bound) {
    const QFileInfo info(path);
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
    const qint64 want = std::min<qint64>(std::max<qint64>(bound, 0), qint64(st.st_size));
    const off_t from = off_t(st.st_size - want);
    QByteArray out(qsizetype(want), Qt::Uninitialized);
    qsizetype got = 0;
    while (got < out.size()) {
        const ssize_t n = ::pread(fd, out.data() + got, size_t(out.size() - got), from + got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) break; // cut short meanwhile
        got += n;
    }
    out.truncate(got);
    if (from > 0) {
        // Unless the byte before the bytes read ends a line, their first line is cut.
        char before = '\n';
        ssize_t n;
        do {
            n = ::pread(fd, &before, 1, from - 1);
        } while (n < 0 && errno == EINTR);
        if (n != 1 || before != '\n') {
            const qsizetype nl = out.indexOf('\n');
            out.remove(0, nl < 0 ? out.size() : nl + 1);
        }
    }
    return out;
}

} // namespace OversizeFile
