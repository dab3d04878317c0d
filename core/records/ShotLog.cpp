#include "records/ShotLog.h"

#include "records/PosixFile.h"

bool ShotLog::replacePrivately(const QString& target, const QByteArray& bytes) {
    return PosixFile::replacePrivately(target, bytes);
}
