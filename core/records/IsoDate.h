#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

// The one ISO 8601 form the core writes and reads: internet date-time, whole seconds.
namespace IsoDate {
// UTC at whole seconds with the suffix "Z", e.g. 2026-03-01T09:15:02Z.
QString format(const QDateTime& when);
// Accepts "YYYY-MM-DDTHH:MM:SS" followed by "Z" or a "+HH:MM"/"-HH:MM" offset; nothing else.
std::optional<QDateTime> parse(const QString& text);
// format() with every ":" replaced by "-", for file names.
QString fileStamp(const QDateTime& when);
} // namespace IsoDate
