#pragma once

#include "records/SettingsRecords.h"

#include <QString>

#include <exception>

// Delivery of shots to their destinations, and the wording of every failure met on the way.
namespace Router {

// One user-facing sentence for an error met while delivering to a destination of `kind`:
// the bucket's refusals in one line, the photo library's own wording, transport failures of the
// upload, file-system failures (named after the destination's folder where that is the cause), else
// the error's own text in one line.
QString words(const std::exception& error, DestinationKind kind);

// The error's domain and number as one text, e.g. "curl 7", "posix 13", "photos 3311" or
// "VantrelCore.S3Uploader.Failure 1".
QString code(const std::exception& error);

} // namespace Router
