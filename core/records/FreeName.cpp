#include "records/FreeName.h"

#include "records/PosixFile.h"

#include <cerrno>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

namespace FreeName {

namespace {

constexpr int maxTries = 100'000;

} // namespace

QString candidate(const QString& name, int n) {
    if (n == 0) return name;
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot <= 0 || dot == name.size() - 1) return name + QLatin1Char('-') + QString::number(n);
    return name.left(dot) + QLatin1Char('-') + QString::number(n) + name.mid(dot);
}

QString place(const QString& from, const QString& folder, const QString& name, int* error) {
    const QByteArray source = PosixFile::encode(from);
    int err = EEXIST;
    for (int n = 0; n < maxTries; ++n) {
        const QString target = folder + QLatin1Char('/') + candidate(name, n);
        err = PosixFile::renameNoReplace(source, PosixFile::encode(target));
        if (err == 0) return target;
        if (err != EEXIST) break;
    }
    if (error) *error = err;
    return {};
}

} // namespace FreeName
