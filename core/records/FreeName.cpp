#include "records/FreeName.h"

#include "records/PosixFile.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

namespace FreeName {

namespace {

constexpr int maxTries = 100'000;

// The longest start of `text` whose UTF-8 form takes at most `bytes` bytes, cut between whole
// characters (never inside a character or between the halves of a surrogate pair).
QString fitting(const QString& text, qsizetype bytes) {
    qsizetype used = 0, at = 0;
    while (at < text.size()) {
        const bool pair = text[at].isHighSurrogate() && at + 1 < text.size() && text[at + 1].isLowSurrogate();
        const qsizetype units = pair ? 2 : 1;
        const qsizetype size = QStringView(text).mid(at, units).toUtf8().size();
        if (used + size > bytes) break;
        used += size;
        at += units;
    }
    return text.left(at);
}

qsizetype utf8Size(const QString& text) {
    return text.toUtf8().size();
}

} // namespace

QString candidate(const QString& name, int n, int maxBytes) {
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const bool hasExtension = dot > 0 && dot != name.size() - 1;
    const QString stem = hasExtension ? name.left(dot) : name;
    const QString extension = hasExtension ? name.mid(dot) : QString(); // with its dot
    const QString number = n == 0 ? QString() : QLatin1Char('-') + QString::number(n);
    const QString whole = stem + number + extension;
    if (maxBytes <= 0 || utf8Size(whole) <= maxBytes) return whole;
    // The end of the stem goes; the number and the extension stay.
    const qsizetype room = maxBytes - utf8Size(number) - utf8Size(extension);
    if (room >= 1) return fitting(stem, room) + number + extension;
    // An extension too long to keep: the name is cut as a whole.
    return fitting(stem + extension, maxBytes - utf8Size(number)) + number;
}

int maxNameBytes(const QString& folder) {
    errno = 0;
    const long limit = ::pathconf(PosixFile::encode(folder).constData(), _PC_NAME_MAX);
    if (limit <= 0) return nameMax;
    return int(std::min<long>(limit, nameMax));
}

QString place(const QString& from, const QString& folder, const QString& name, int* error) {
    const QByteArray source = PosixFile::encode(from);
    int limit = maxNameBytes(folder);
    int err = EEXIST;
    for (int n = 0; n < maxTries; ++n) {
        const QString free = candidate(name, n, limit);
        const QString target = folder + QLatin1Char('/') + free;
        err = PosixFile::renameNoReplace(source, PosixFile::encode(target));
        if (err == 0) return target;
        // A file system that takes shorter names than it said: the same number, shorter.
        if (err == ENAMETOOLONG && utf8Size(free) > 16) {
            limit = int(utf8Size(free)) - 8;
            --n;
            continue;
        }
        if (err != EEXIST) break;
    }
    if (error) *error = err;
    return {};
}

} // namespace FreeName
