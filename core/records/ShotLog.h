#pragma once

#include <QByteArray>
#include <QString>

// The Shot Log, "shots.jsonl" in the support folder.
class ShotLog {
public:
    // Replaces `target` with `bytes` through a private temporary file and a rename: the one way the
    // Shot Log and the event log are rewritten. True when the target now holds exactly `bytes`.
    static bool replacePrivately(const QString& target, const QByteArray& bytes);
};
