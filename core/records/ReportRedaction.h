#pragma once

#include <QString>

// Removes from event-log lines what could identify the user or their files before they travel in a
// problem report: values of fields that hold names, paths and addresses, web addresses, home folders,
// e-mail addresses and the default names of screenshots and screen recordings. Linear in the length
// of the text, also for lines of several megabytes.
namespace ReportRedaction {

// One line (or any text) redacted.
QString redact(const QString& text);

// The last `count` non-empty lines of `text`, each redacted, joined with "\n" (none after the last).
QString redactedTail(const QString& text, int count);

} // namespace ReportRedaction
