#pragma once

#include "reports/ReportProblem.h"
#include "reports/ReportReview.h"

#include <QString>

#include <optional>

struct AppSettings;

// The application's side of problem reports: the kit's configuration, the install identifier sent
// with every report, the diagnostics attached to it, and a text staged for the next report window.
namespace Reports {

// The application's configuration, built on first use and kept for the life of the process.
const ReportProblem::Config& config();
// A configuration as config() builds it, made afresh (its token read now).
ReportProblem::Config make();

// The placeholder of the empty report editor.
inline const QString example =
    QStringLiteral("EX: I pressed the computer's screenshot keys and the card never appeared.");

// The identifier of this installation, kept in "install-id" of the support folder: the file's text
// without blanks and line breaks around it; when that is missing or empty, a new lower-case UUID,
// written to the file (a failure to write is ignored). Never empty.
QString installID();

// The diagnostics attached to a report, from the live settings:
//   Build     v<version> (<build>) <commit>
//   Routing   on|off, thumbnail hidden|shown, card <seconds>s <corner>
//   Defaults  <destinations on by default, sorted, joined with ", ">
//   Keep      recent <days>d, log <days>d, lock on|off
//
//   ===== diagnostics.jsonl =====
//   <the event log's last 400 non-empty lines, redacted, without paths or file names, or "(none)">
QString snapshot();
QString snapshot(const AppSettings& settings);

} // namespace Reports
