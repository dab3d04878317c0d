#pragma once

#include "reports/ReportFacts.h"

#include <QByteArray>
#include <QString>

#include <optional>

// The wire format of a problem report and the plain text that is copied, saved and mailed.
namespace ReportProblem::Builder {

// The most bytes of a request body; longer diagnostics are shortened from the front to fit.
inline constexpr qsizetype bodyLimit = 256'000;
// Shortened diagnostics of this many characters or fewer are dropped altogether.
inline constexpr qsizetype shortestDiagnostics = 64;

// The request body: a compact JSON object of nine texts with its keys sorted, forward slashes
// written "\/", in UTF-8 ("appName", "bundleId", "version", "build", "macOS", "machine", "installId",
// "text" with blanks and line breaks trimmed at both ends, "diagnostics"). Above bodyLimit bytes the
// diagnostics lose characters (whole user-perceived characters) from the front behind the marker
// "[… <count> earlier characters trimmed to fit …]\n" until it fits, or are dropped when what is left
// is shortestDiagnostics characters or fewer; with no diagnostics left the body goes as it is.
QByteArray body(const QString& text, const QString& appName, const QString& installID,
                const QString& diagnostics, const Facts& facts);

// The body as body() writes it, with the diagnostics as given: no shortening.
QByteArray encode(const QString& text, const QString& appName, const QString& installID,
                  const QString& diagnostics, const Facts& facts);

// The text member `key` of an answer body that is a JSON object; nothing otherwise.
std::optional<QString> member(const QByteArray& answer, const QString& key);
// The report identifier: the answer's text member "id".
std::optional<QString> reportID(const QByteArray& answer);

// The report as plain text:
//   <appName> problem report
//   Version   <version> (<build>)
//   System    <system>
//   Computer  <machine>
//   Install   <install id>
//
//   What happened:
//   <text, trimmed>
//
//   ===== diagnostics =====
//   <diagnostics, whole>
QString reportText(const QString& text, const QString& appName, const QString& installID,
                   const QString& diagnostics, const Facts& facts);

// The number of user-perceived characters (extended grapheme clusters) of `text`.
qsizetype characterCount(const QString& text);
// `text` without its first `count` user-perceived characters.
QString dropCharacters(const QString& text, qsizetype count);

} // namespace ReportProblem::Builder
