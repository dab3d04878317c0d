/*
 * Sorts file names into pictures, recordings and others by extension, and judges from a series of
 * size samples whether a file has stopped growing. The functions keep nothing between calls; the
 * caller gathers the samples.
 */
#include "records/Settle.h"

namespace Settle {

const QSet<QString>& imageExtensions() {
    static const QSet<QString> set{"png", "jpg", "jpeg", "tiff", "tif", "pdf", "heic", "gif", "bmp"};
    return set;
}

const QSet<QString>& movieExtensions() {
    static const QSet<QString> set{"mov", "mp4", "m4v"};
    return set;
}

QString extension(const QString& nameOrPath) {
    const QString last = nameOrPath.section(QLatin1Char('/'), -1);
    // The last dot counts, and only within the last component: "/a.b/shot.old.PNG" gives "png".
    const qsizetype dot = last.lastIndexOf(QLatin1Char('.'));
    // A name that is only a leading dot and a word (".profile") has no extension.
    if (dot <= 0) return {};
    return last.mid(dot + 1).toLower();
}

bool isCandidate(const QString& name) {
    if (name.startsWith(QLatin1Char('.'))) return false;
    if (name.endsWith(QLatin1String(".tmp")) || name.endsWith(QLatin1String(".part"))) return false;
    const QString ext = extension(name);
    return imageExtensions().contains(ext) || movieExtensions().contains(ext);
}

bool isMovie(const QString& nameOrPath) {
    return movieExtensions().contains(extension(nameOrPath));
}

Verdict verdict(const History& sizes, int quiet) {
    if (sizes.empty()) return Verdict::notYet;
    const Sample& newest = sizes.back();
    if (!newest) {
        // Without any earlier size the file may simply not have appeared yet, so that is not gone.
        for (const Sample& s : sizes)
            if (s) return Verdict::gone;
        return Verdict::notYet;
    }
    // The length is checked before the subtraction below, which would otherwise wrap around as
    // unsigned.
    if (*newest <= 0 || quiet < 1 || sizes.size() < size_t(quiet)) return Verdict::notYet;
    // With quiet 2 and sizes 100, 250, 250 the loop starts at index 1 and finds both equal.
    for (size_t i = sizes.size() - size_t(quiet); i < sizes.size(); ++i)
        if (sizes[i] != newest) return Verdict::notYet;
    return Verdict::ready;
}

} // namespace Settle
