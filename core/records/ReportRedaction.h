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

// Paths and file names removed from a text wherever they stand, not only in the fields that
// redact() empties: an absolute path or one under "~" (through later words that go on with a "/",
// as in "/mnt/My Shots/a.png") becomes "[path]"; a word that names a picture, a recording, a PDF or a
// text file by its extension becomes "[file]". A bare "/" or "~" stays. Linear in the length.
QString withoutPaths(const QString& text);

} // namespace ReportRedaction
