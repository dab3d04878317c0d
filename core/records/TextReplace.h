#pragma once

#include <QString>
#include <QStringView>

// Plain-text replacement in one pass. QString::replace moves the rest of the text again for every
// batch of matches, which makes texts of several megabytes with many matches take quadratic time.
namespace TextReplace {

// Every occurrence of `before` (left to right, not overlapping) replaced by `after`.
QString all(QStringView text, QStringView before, QStringView after);

} // namespace TextReplace
