#pragma once

// A look at running processes through /proc: the descendants of a process with their names, and
// whether a process still runs (a zombie no longer does).
#include <QDir>
#include <QFile>
#include <QList>
#include <QString>

#include <optional>

#include <sys/types.h>

namespace Processes {

struct Process {
    pid_t pid = 0;
    pid_t parent = 0;
    QString name; // the command name the kernel keeps (at most 15 characters)
    char state = '?';
};

inline std::optional<Process> read(pid_t pid) {
    QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    const QByteArray line = file.readAll();
    // "pid (name) state ppid ...": the name may hold spaces and parentheses; it ends at the last ')'.
    const qsizetype open = line.indexOf('('), close = line.lastIndexOf(')');
    if (open < 0 || close < open) return std::nullopt;
    const QList<QByteArray> rest = line.mid(close + 2).split(' ');
    if (rest.size() < 2 || rest[0].isEmpty()) return std::nullopt;
    return Process{pid, pid_t(rest[1].toInt()), QString::fromUtf8(line.mid(open + 1, close - open - 1)),
                   rest[0].at(0)};
}

inline QList<Process> all() {
    QList<Process> out;
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool number = false;
        const int pid = entry.toInt(&number);
        if (!number) continue;
        if (const std::optional<Process> p = read(pid)) out << *p;
    }
    return out;
}

// Every process below `root`, children before grandchildren.
inline QList<Process> descendants(pid_t root) {
    const QList<Process> everyone = all();
    QList<Process> out;
    QList<pid_t> parents{root};
    while (!parents.isEmpty()) {
        const pid_t parent = parents.takeFirst();
        for (const Process& p : everyone)
            if (p.parent == parent) {
                out << p;
                parents << p.pid;
            }
    }
    return out;
}

// True while `pid` runs: it exists and is not a zombie waiting to be reaped.
inline bool running(pid_t pid) {
    const std::optional<Process> p = read(pid);
    return p && p->state != 'Z' && p->state != 'X';
}

} // namespace Processes
