#pragma once

#include <QImage>
#include <QString>

// Small recordings made at test time with the ffmpeg command.
namespace Clips {

// Encodes `seconds` of a test pattern of width × height at 10 frames a second into `path` (the
// container follows the extension). A non-zero `rotate` tags the video stream with that display
// rotation in degrees. True when ffmpeg succeeded.
bool make(const QString& path, int width, int height, double seconds, int rotate = 0);

// A clip whose left half is red and right half blue, `side` × `side` per half.
bool makeSplit(const QString& path, int side, double seconds, int rotate = 0);

// The first frame as the ffmpeg command shows it (turned for display); null on failure.
QImage frame(const QString& path);

} // namespace Clips
