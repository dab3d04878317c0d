#pragma once

// The peak resident memory of this process, from /proc, for checks and benchmarks of streaming.
#include <QByteArray>
#include <QFile>

namespace PeakMemory {

// The peak resident memory in KiB since the last reset; -1 when /proc does not say.
inline long peakKiB() {
    QFile status("/proc/self/status");
    if (!status.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:")) return line.mid(6).trimmed().split(' ').first().toLong();
    return -1;
}

// Starts a new peak at the present resident size.
inline void reset() {
    QFile refs("/proc/self/clear_refs");
    if (refs.open(QIODevice::WriteOnly)) refs.write("5");
}

} // namespace PeakMemory
