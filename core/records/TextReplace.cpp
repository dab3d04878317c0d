/*
 * Builds a new string from the gaps between matches, so inserted text is never searched again.
 */
#include "records/TextReplace.h"

namespace TextReplace {

QString all(QStringView text, QStringView before, QStringView after) {
    // An empty match would never move `from` forward, and the loop would not end.
    if (before.isEmpty()) return text.toString();
    qsizetype at = text.indexOf(before);
    if (at < 0) return text.toString();
    QString out;
    out.reserve(text.size());
    qsizetype from = 0;
    for (; at >= 0; at = text.indexOf(before, from)) {
        out.append(text.mid(from, at - from));
        out.append(after);
        from = at + before.size();
    }
    out.append(text.mid(from));
    return out;
}

} // namespace TextReplace
