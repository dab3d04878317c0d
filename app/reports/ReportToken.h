#pragma once

#include <QString>

// The report service's application token, a setting of the installation rather than of the source:
// the environment variable VANTREL_REPORT_TOKEN, else the file "report-token" in Vantrel's
// configuration folder ($XDG_CONFIG_HOME/vantrel). It is sent only in the report request's token
// header; nothing here ever logs or shows it.
namespace ReportToken {

inline constexpr const char* environmentName = "VANTREL_REPORT_TOKEN";

// The token's shape: 40 characters, a three-character prefix of letters and digits, "_", eleven
// lower-case letters, "_" and 24 lower-case hexadecimal digits.
bool isWellFormed(const QString& token);

// <XDG config home>/vantrel/report-token
QString filePath();

// Moves the token from the environment into the process, so that no program started later inherits
// it, and wipes its value from the environment's memory, which /proc/<pid>/environ shows for the
// whole run however the variable is removed; with none in the environment, the process holds none.
// Call first thing in main, before any other thread runs.
void adopt();

// The token this process took from its environment, for the copy it starts after an update (which
// gets it over a pipe of its own, never through an environment or a command line); empty when the
// token comes from the file, which the new copy reads itself, or there is none.
QByteArray handOver();
// In a copy started after an update: takes the token handed over by the copy before it, unless
// this process has one from its own environment. Anything not well formed is ignored.
void receive(const QByteArray& handedOver);

// The environment's token, else the one adopted from it, else the file's, blanks and line breaks
// around it removed; empty when there is none or it is not well formed.
QString current();

} // namespace ReportToken
