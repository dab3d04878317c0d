#pragma once

// The peak resident memory of this process, from /proc, for checks and benchmarks of streaming.
#include <QByteArray>
#include <QFile>
#include <QString>

namespace PeakMemory {

// The peak resident memory in KiB of the process whose status file is `status` ("/proc/<pid>/status");
// -1 when it does not say.
inline long peakKiBIn(const QString& status) {
    QFile file(status);
    if (!file.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : file.readAll().split('\n'))
        if (line.startsWith("VmHWM:")) return line.mid(6).trimmed().split(' ').first().toLong();
    return -1;
}

// The peak resident memory in KiB since the last reset; -1 when /proc does not say.
inline long peakKiB() {
    return peakKiBIn(QStringLiteral("/proc/self/status"));
}

// The peak resident memory in KiB of another process of the test's own.
inline long peakKiBOf(qint64 pid) {
    return peakKiBIn(QStringLiteral("/proc/%1/status").arg(pid));
}

// Starts a new peak at the present resident size.
inline void reset() {
    QFile refs("/proc/self/clear_refs");
    if (refs.open(QIODevice::WriteOnly)) refs.write("5");
}

} // namespace PeakMemory
