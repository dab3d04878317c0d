#include "delivery/CloudFolders.h"

#include "platform/ChildProgram.h"
#include "platform/Clock.h"
#include "records/OutsideFile.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

#include <algorithm>

#include <sys/stat.h>

namespace CloudFolders {
namespace {

// What pgrep may print: the numbers of the processes found, one a line.
constexpr qint64 pgrepOutputLimit = 64 * 1024;

bool exists(const QString& path) {
    struct stat st {};
    return !path.isEmpty() && ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

QString home(const QString& relative) { return QDir::homePath() + QLatin1Char('/') + relative; }

// The account path named in Dropbox's info file: an object of account objects, "personal" first,
// otherwise the first account listed. Whether something is there is not looked at.
std::optional<QString> accountPath(const std::optional<QByteArray>& bytes) {
    if (!bytes) return std::nullopt;
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(*bytes, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) return std::nullopt;
    const QJsonObject accounts = doc.object();
    for (auto it = accounts.begin(); it != accounts.end(); ++it)
        if (!it.value().isObject()) return std::nullopt;
    if (accounts.isEmpty()) return std::nullopt;
    const QJsonObject account = accounts.contains(QStringLiteral("personal"))
                                    ? accounts.value(QStringLiteral("personal")).toObject()
                                    : accounts.begin().value().toObject();
    const QJsonValue path = account.value(QStringLiteral("path"));
    if (!path.isString()) return std::nullopt;
    return path.toString();
}

// The info file is asked for at every shot's arrival, on the main thread: it is read when it
// changed, and its account path kept until then.
std::optional<QString> fromInfoFile() {
    static OutsideFile::Kept<std::optional<QString>> info(OutsideFile::recordBound, accountPath);
    const std::optional<QString> path = info.value(home(QLatin1String(infoFile)));
    if (!path || !exists(*path)) return std::nullopt;
    return path;
}

std::optional<QString> inside(const std::optional<QString>& folder, const char* name) {
    if (!folder) return std::nullopt;
    return *folder + QLatin1Char('/') + QLatin1String(name);
}

} // namespace

std::optional<QString> dropbox() {
    if (auto path = fromInfoFile()) return path;
    const QString path = home(QLatin1String(dropboxFolder));
    if (exists(path)) return path;
    return std::nullopt;
}

std::optional<QString> icloudDrive() {
    const QString path = home(QLatin1String(icloudDriveFolder));
    if (exists(path)) return path;
    return std::nullopt;
}

QString dropboxPlace() { return QStringLiteral("~/") + QLatin1String(dropboxFolder); }
QString icloudDrivePlace() { return QStringLiteral("~/") + QLatin1String(icloudDriveFolder); }

bool isDropboxRunning() {
    const std::optional<ChildProgram::Ended> ended =
        ChildProgram::run(QLatin1String(pgrepProgram), {"-x", dropboxProcessName}, -1, pgrepOutputLimit,
                          Clock::bootTimeMs() + pgrepLimitMs);
    return ended && ended->exitCode == 0;
}

std::optional<QString> dropboxScreenshots() { return inside(dropbox(), "Screenshots"); }
std::optional<QString> icloudScreenshots() { return inside(icloudDrive(), "Screenshots"); }

} // namespace CloudFolders
