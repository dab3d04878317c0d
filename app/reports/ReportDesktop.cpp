#include "reports/ReportDesktop.h"

#include "records/FreeName.h"
#include "records/PosixFile.h"

#include <QStandardPaths>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace ReportProblem::Desktop {

namespace {

constexpr int maxNames = 10'000;

} // namespace

QString folder() {
    // The XDG user-dirs file read in place, as `xdg-user-dir DESKTOP` reads it: no program is
    // started and waited for on the thread that saves. Without an entry: ~/Desktop.
    return QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
}

QString fileName(const QString& appName, const QDateTime& when) {
    return appName + QStringLiteral("-report-") +
           when.toLocalTime().toString(QStringLiteral("yyyy-MM-dd-HHmm")) + QStringLiteral(".txt");
}

std::optional<QString> save(const QString& text, const QString& appName, const QDateTime& when) {
    const QString desktop = folder();
    if (PosixFile::makeFolders(desktop) != 0) return std::nullopt;
    const QString name = fileName(appName, when);

    const QByteArray temp = PosixFile::encode(PosixFile::temporaryNameFor(desktop + QLatin1Char('/') + name));
    // The report holds the event log's lines: the file is its owner's alone, whatever the umask.
    const int fd = ::open(temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return std::nullopt;
    bool ok = PosixFile::writeAll(fd, text.toUtf8()) == 0;
    ok = ok && ::fsync(fd) == 0;
    ok = (::close(fd) == 0) && ok;
    if (ok) {
        // The first report of a minute takes the plain name; later ones "-2", "-3", ...
        for (int n = 0; n < maxNames; n += (n == 0 ? 2 : 1)) {
            const QString target = desktop + QLatin1Char('/') + FreeName::candidate(name, n);
            const int err = PosixFile::renameNoReplace(temp, PosixFile::encode(target));
            if (err == 0) return target;
            if (err != EEXIST) break;
        }
    }
    ::unlink(temp.constData());
    return std::nullopt;
}

} // namespace ReportProblem::Desktop
