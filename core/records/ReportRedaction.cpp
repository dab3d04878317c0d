#include "records/ReportRedaction.h"

#include <QDir>
#include <QList>
#include <QRegularExpression>
#include <QStringList>

#include <algorithm>
#include <utility>

namespace ReportRedaction {

namespace {

// Members of these keys with a string value lose their value: `"key":"…"` becomes
// `"key":"[redacted]"`. The double quote before the key keeps a key such as "filename" out.
const QList<std::pair<QRegularExpression, QString>>& memberPatterns() {
    static const QList<std::pair<QRegularExpression, QString>> patterns = [] {
        QList<std::pair<QRegularExpression, QString>> list;
        for (const char* key : {"name", "detail", "path", "to", "moved-to", "key", "url", "location", "file"}) {
            const QString quoted = QLatin1Char('"') + QLatin1String(key);
            // The value may hold escaped characters. The quantifiers are possessive (nothing inside
            // a string can end it but an unescaped quote, so giving back never helps) and a value
            // left open at the end of the text counts too: the engine never backtracks per
            // character, and a line cut short cannot carry its value out.
            list.append({QRegularExpression(QRegularExpression::escape(quoted)
                                                + QStringLiteral(R"(":"(?:[^"\\]++|\\.)*+(?:"|\\?\z))"),
                                            QRegularExpression::DotMatchesEverythingOption),
                          quoted + QLatin1String("\":\"[redacted]\"")});
        }
        return list;
    }();
    return patterns;
}

QString homeFolder() {
    const QString home = QDir::homePath();
    return (home.isEmpty() || home == QLatin1String("/")) ? QString() : home;
}

} // namespace

QString redact(const QString& line) {
    static const QRegularExpression webAddress(QStringLiteral(R"(https?://[^"\s]+)"));
    // Any user's home folder, macOS's and Linux's.
    static const QRegularExpression userHome(QStringLiteral(R"(/(?:Users|home)/[^/"\s]+)"));
    // A match starts where the previous one ended (\G) or at the start of a run of address
    // characters: the leftmost match always does, and no attempt rescans a run from its middle.
    static const QRegularExpression email(
        QStringLiteral(R"((?:\G|(?<![A-Za-z0-9._%+-]))[A-Za-z0-9._%+-]++@[A-Za-z0-9.-]+\.[A-Za-z]{2,})"));
    static const QRegularExpression shotName(QStringLiteral(
        R"(Screen(?:shot| Recording) [0-9]{4}-[0-9]{2}-[0-9]{2} at [0-9.]+ ?[AP]M(?: \([0-9]+\))?\.[A-Za-z0-9]+)"));

    QString text = line;
    text.replace(QLatin1String("\\/"), QLatin1String("/"));
    for (const auto& [pattern, replacement] : memberPatterns()) text.replace(pattern, replacement);
    text.replace(webAddress, QStringLiteral("[url]"));
    if (const QString home = homeFolder(); !home.isEmpty()) text.replace(home, QStringLiteral("~"));
    text.replace(userHome, QStringLiteral("~"));
    text.replace(email, QStringLiteral("[email]"));
    text.replace(shotName, QStringLiteral("[shot]"));
    return text;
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
