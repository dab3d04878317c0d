#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

// The report saved as a text file on the user's Desktop when it could not be sent, or for the
// e-mail road.
namespace ReportProblem::Desktop {

// The Desktop folder as the XDG user-dirs file names it (what `xdg-user-dir DESKTOP` prints), else
// ~/Desktop.
QString folder();

// "<appName>-report-<yyyy-MM-dd-HHmm>.txt" in the local time of `when`.
QString fileName(const QString& appName, const QDateTime& when);

// Writes `text` as UTF-8 into a new file on the Desktop (made when missing) under fileName(), or,
// when that name is taken, "-2", "-3", ... before the extension: an earlier report is never
// replaced. The file appears complete or not at all. Returns its path, or nothing on any failure.
std::optional<QString> save(const QString& text, const QString& appName, const QDateTime& when);

} // namespace ReportProblem::Desktop
