#include "records/ReportRedaction.h"

#include "records/TextReplace.h"

#include <QDir>
#include <QRegularExpression>
#include <QStringList>

#include <algorithm>
#include <utility>

namespace ReportRedaction {

namespace {

// The value of every member `"key":"…"` with a string value (which may hold escaped characters)
// becomes "[redacted]"; the double quote before the key keeps a key such as "filename" out. This is
// the expression `"key":"(?:[^"\\]|\\.)*"` applied left to right, scanned by hand: the engine counts
// every escaped character of a value against its match limit and, past it, would report no match
// and leave a long value in the clear.
QString redactMember(const QString& text, const QString& key) {
    const QString prefix = QLatin1Char('"') + key + QLatin1String("\":\"");
    const QStringView view(text);
    QString out;
    qsizetype copied = 0;
    for (qsizetype at = view.indexOf(prefix); at >= 0;) {
        // Scan the string value; `end` becomes its closing quote, or -1 where the pattern fails.
        qsizetype i = at + prefix.size();
        qsizetype end = -1;
        bool atTextEnd = false;
        while (i < view.size()) {
            const QChar c = view.at(i);
            if (c == QLatin1Char('"')) {
                end = i;
                break;
            }
            if (c == QLatin1Char('\\')) {
                if (i + 1 == view.size() || view.at(i + 1) == QLatin1Char('\n')) break;   // "." takes no line feed
                i += 2;
                continue;
            }
            ++i;
        }
        atTextEnd = end < 0 && i >= view.size() - 1;
        if (end < 0) {
            // No quote ends the value. Any later member of this key would have its opening quote
            // inside the scanned stretch, where this scan would have ended, so none can match
            // before the point where the scan stopped.
            if (atTextEnd) break;
            at = view.indexOf(prefix, at + 1);
            continue;
        }
        out.append(view.mid(copied, at - copied));
        out.append(prefix);
        out.append(QLatin1String("[redacted]\""));
        copied = end + 1;
        at = view.indexOf(prefix, copied);
    }
    if (copied == 0) return text;
    out.append(view.mid(copied));
    return out;
}

QString homeFolder() {
    const QString home = QDir::homePath();
    return (home.isEmpty() || home == QLatin1String("/")) ? QString() : home;
}

} // namespace

QString redact(const QString& line) {
    static const QRegularExpression webAddress(QStringLiteral(R"(https?://[^"\s]+)"));
    // Any user's home folder, under /Users or /home.
    static const QRegularExpression userHome(QStringLiteral(R"(/(?:Users|home)/[^/"\s]+)"));
    // A match starts where the previous one ended (\G) or at the start of a run of address
    // characters: the leftmost match always does, and no attempt rescans a run from its middle.
    static const QRegularExpression email(
        QStringLiteral(R"((?:\G|(?<![A-Za-z0-9._%+-]))[A-Za-z0-9._%+-]++@[A-Za-z0-9.-]+\.[A-Za-z]{2,})"));
    static const QRegularExpression shotName(QStringLiteral(
        R"(Screen(?:shot| Recording) [0-9]{4}-[0-9]{2}-[0-9]{2} at [0-9.]+ ?[AP]M(?: \([0-9]+\))?\.[A-Za-z0-9]+)"));

    QString text = TextReplace::all(line, u"\\/", u"/");
    for (const char* key : {"name", "detail", "path", "to", "moved-to", "key", "url", "location", "file"})
        text = redactMember(text, QLatin1String(key));
    text.replace(webAddress, QStringLiteral("[url]"));
    if (const QString home = homeFolder(); !home.isEmpty()) text = TextReplace::all(text, home, u"~");
    text.replace(userHome, QStringLiteral("~"));
    text.replace(email, QStringLiteral("[email]"));
    text.replace(shotName, QStringLiteral("[shot]"));
    return text;
}

namespace {

// Characters that end a path or a word: blanks, JSON's quotes and escapes, brackets and separators.
bool stops(QChar c) {
    if (c.isSpace()) return true;
    switch (c.unicode()) {
    case '"':
    case '\\':
    case '\'':
    case '(':
    case ')':
    case '[':
    case ']':
    case '{':
    case '}':
    case '<':
    case '>':
    case ',':
    case ';':
        return true;
    default:
        return false;
    }
}

bool namesAFile(QStringView word) {
    static const QStringList extensions = {
        QStringLiteral("png"),  QStringLiteral("jpg"),  QStringLiteral("jpeg"), QStringLiteral("heic"),
        QStringLiteral("heif"), QStringLiteral("tif"),  QStringLiteral("tiff"), QStringLiteral("gif"),
        QStringLiteral("bmp"),  QStringLiteral("webp"), QStringLiteral("avif"), QStringLiteral("mov"),
        QStringLiteral("mp4"),  QStringLiteral("m4v"),  QStringLiteral("webm"), QStringLiteral("mkv"),
        QStringLiteral("avi"),  QStringLiteral("pdf"),  QStringLiteral("txt")};
    const qsizetype dot = word.lastIndexOf(QLatin1Char('.'));
    if (dot <= 0 || dot == word.size() - 1) return false;
    const QStringView extension = word.mid(dot + 1);
    for (const QString& known : extensions)
        if (extension.compare(known, Qt::CaseInsensitive) == 0) return true;
    return false;
}

// The end of a path starting at `from` (a "/" or "~/" at the start of a word): up to the first stop
// character, continued over each following " word" that holds a "/" (but does not begin a path of
// its own), without a full stop at its end.
qsizetype pathEnd(QStringView text, qsizetype from) {
    qsizetype end = from;
    while (end < text.size() && !stops(text.at(end)))
        ++end;
    while (end < text.size() && text.at(end) == QLatin1Char(' ')) {
        qsizetype next = end + 1;
        bool slash = false;
        for (; next < text.size() && !stops(text.at(next)); ++next)
            if (text.at(next) == QLatin1Char('/')) slash = true;
        // A word that starts with "/" or "~/" is a path of its own.
        const bool ownPath = next > end + 1 && (text.at(end + 1) == QLatin1Char('/') ||
                                                (text.at(end + 1) == QLatin1Char('~') && end + 2 < next &&
                                                 text.at(end + 2) == QLatin1Char('/')));
        if (!slash || ownPath) break;
        end = next;
    }
    while (end > from + 1 && text.at(end - 1) == QLatin1Char('.'))
        --end;
    return end;
}

// Replaces every word (a run between stop characters and "/") that namesAFile(), with a full stop at
// its end kept out.
QString withoutFileNames(const QString& text) {
    const QStringView view(text);
    QString out;
    out.reserve(text.size());
    qsizetype i = 0;
    while (i < view.size()) {
        const QChar c = view.at(i);
        if (stops(c) || c == QLatin1Char('/')) {
            out.append(c);
            ++i;
            continue;
        }
        qsizetype end = i;
        while (end < view.size() && !stops(view.at(end)) && view.at(end) != QLatin1Char('/'))
            ++end;
        qsizetype word = end;
        while (word > i && view.at(word - 1) == QLatin1Char('.'))
            --word;
        if (namesAFile(view.mid(i, word - i))) {
            out.append(QLatin1String("[file]"));
            out.append(view.mid(word, end - word));
        } else {
            out.append(view.mid(i, end - i));
        }
        i = end;
    }
    return out;
}

} // namespace

QString withoutPaths(const QString& text) {
    const QStringView view(text);
    QString out;
    out.reserve(text.size());
    qsizetype i = 0;
    while (i < view.size()) {
        const bool wordStart = i == 0 || stops(view.at(i - 1)) || view.at(i - 1) == QLatin1Char('=');
        const QChar c = view.at(i);
        qsizetype body = -1; // where the path's first name begins
        if (wordStart && c == QLatin1Char('/'))
            body = i + 1;
        else if (wordStart && c == QLatin1Char('~') && i + 1 < view.size() &&
                 view.at(i + 1) == QLatin1Char('/'))
            body = i + 2;
        if (body >= 0 && body < view.size() && !stops(view.at(body)) && view.at(body) != QLatin1Char('/')) {
            const qsizetype end = pathEnd(view, i);
            out.append(QLatin1String("[path]"));
            i = end;
            continue;
        }
        out.append(c);
        ++i;
    }
    return withoutFileNames(out);
}

QString redactedTail(const QString& text, int count) {
    if (count <= 0) return {};
    const QStringList lines = text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    const qsizetype first = std::max<qsizetype>(0, lines.size() - count);
    QStringList kept;
    kept.reserve(lines.size() - first);
    for (qsizetype i = first; i < lines.size(); ++i) kept.append(redact(lines.at(i)));
    return kept.join(QLatin1Char('\n'));
}

} // namespace ReportRedaction
