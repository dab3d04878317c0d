/*
 * Builds a report in two forms, JSON for sending and plain text for reading, and picks text
 * members out of a JSON answer. body() is a loop around encode(): it measures the finished bytes,
 * since escaping and UTF-8 make the size hard to foretell, and shortens the diagnostics until they
 * fit. Lengths to cut are counted in user-perceived characters, so no visible character is split.
 */
#include "reports/ReportBuilder.h"

#include "platform/SystemInfo.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QTextBoundaryFinder>

#include <algorithm>

namespace ReportProblem::Builder {

namespace {

// Padded to ten characters, so the values line up in column 11.
QString label(const char* name) {
    // "Version" gets three blanks; a name longer than ten is not cut and would push its value to
    // the right.
    return QString::fromLatin1(name).leftJustified(10, QLatin1Char(' '));
}

QString marker(qsizetype cut) {
    return QStringLiteral("[\u2026 ") + QString::number(cut) +
           QStringLiteral(" earlier characters trimmed to fit \u2026]\n");
}

} // namespace

qsizetype characterCount(const QString& text) {
    if (text.isEmpty()) return 0;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype count = 0;
    // The finder starts at 0 and returns each following boundary, the end included, then -1: "ab"
    // gives 1, 2, -1 and counts 2.
    while (finder.toNextBoundary() > 0)
        ++count;
    return count;
}

QString dropCharacters(const QString& text, qsizetype count) {
    if (count <= 0) return text;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype at = 0;
    for (qsizetype i = 0; i < count; ++i) {
        at = finder.toNextBoundary();
        // Fewer than `count` characters in the text: nothing is left.
        if (at < 0) return {};
    }
    return text.mid(at);
}

QByteArray encode(const QString& text, const QString& appName, const QString& installID,
                  const QString& diagnostics, const Facts& facts) {
    QJsonObject object;
    object.insert(QStringLiteral("appName"), appName);
    object.insert(QStringLiteral("bundleId"), facts.bundleID);
    object.insert(QStringLiteral("version"), facts.version);
    object.insert(QStringLiteral("build"), facts.build);
    object.insert(QStringLiteral("macOS"), facts.system);
    object.insert(QStringLiteral("machine"), facts.machine);
    object.insert(QStringLiteral("installId"), installID);
    object.insert(QStringLiteral("text"), text.trimmed());
    object.insert(QStringLiteral("diagnostics"), diagnostics);
    // QJsonObject keeps its keys sorted; the compact writer leaves "/" alone, and every "/" of its
    // output lies inside a string (no key has one), where "\/" means the same.
    const QByteArray json = QJsonDocument(object).toJson(QJsonDocument::Compact);
    QByteArray out;
    // Room for one backslash per slash, so the loop appends without growing the buffer.
    out.reserve(json.size() + json.count('/'));
    for (const char c : json) {
        if (c == '/') out.append('\\');
        out.append(c);
    }
    return out;
}

QByteArray body(const QString& text, const QString& appName, const QString& installID,
                const QString& diagnostics, const Facts& facts) {
    QString d = diagnostics;
    for (;;) {
        const QByteArray bytes = encode(text, appName, installID, d, facts);
        // An empty encoding is handed on as it is, not taken for a body that fits.
        if (bytes.isEmpty()) return {};
        if (bytes.size() <= bodyLimit || d.isEmpty()) return bytes;
        const qsizetype n = characterCount(d);
        // Each character takes at least one byte, so cutting as many characters as there are bytes
        // too many is enough; the 1024 spare bytes make room for the marker. With 300,000 bytes
        // and 250,000 characters the choice is between 25,000 and 300,000 - 254,976 = 45,024, so
        // 45,024 go.
        const qsizetype cut = std::min(n, std::max(n / 10, bytes.size() - (bodyLimit - 1024)));
        const QString shortened = marker(cut) + dropCharacters(d, cut);
        // The marker counts too: with a five-digit number it has 46 characters, so 18 or fewer
        // remaining ones are dropped with it. Empty diagnostics end the loop on the next round.
        d = characterCount(shortened) > shortestDiagnostics ? shortened : QString();
    }
}

std::optional<QString> member(const QByteArray& answer, const QString& key) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(answer, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) return std::nullopt;
    const QJsonValue value = document.object().value(key);
    // A missing key and a number both give nothing, while an empty text is returned as a value.
    if (!value.isString()) return std::nullopt;
    return value.toString();
}

std::optional<QString> reportID(const QByteArray& answer) {
    return member(answer, QStringLiteral("id"));
}

QString reportText(const QString& text, const QString& appName, const QString& installID,
                   const QString& diagnostics, const Facts& facts) {
    return appName + QStringLiteral(" problem report\n") + label("Version") + facts.version +
           QStringLiteral(" (") + facts.build + QStringLiteral(")\n") + label("System") + facts.system +
           QLatin1Char('\n') + label("Computer") +
           // The request keeps the fallback's words; the file a person reads says plainly what is missing.
           (facts.machine == SystemInfo::unknownModel ? QStringLiteral("model not known") : facts.machine) +
           QLatin1Char('\n') + label("Install") +
           installID + QStringLiteral("\n\nWhat happened:\n") + text.trimmed() +
           QStringLiteral("\n\n===== diagnostics =====\n") + diagnostics;
}

} // namespace ReportProblem::Builder
