/*
 * Works out where the application's folders and files lie, creates the main ones and narrows their
 * permissions. Each location comes from its environment variable if set, else from the standard
 * folder Qt reports, else from a fixed place under the home folder. The file paths build on
 * support(), so relocating that folder moves them all. ensure() creates the support folder,
 * "Recent" and the inbox, but not the preferences folder.
 */
#include "records/Paths.h"

#include "records/CoreError.h"
#include "records/PosixFile.h"

#include <QDir>
#include <QStandardPaths>

#include <sys/stat.h>

namespace Paths {

namespace {
// An environment value is used as given (relative values resolve against the current folder).
QString fromEnvironment(const char* name) {
    const QString value = qEnvironmentVariable(name);
    if (value.isEmpty()) return {};
    // Cleaning also drops a trailing "/", so the names appended by callers do not double it.
    return QDir::cleanPath(QDir::current().absoluteFilePath(value));
}

QString firstOr(QStandardPaths::StandardLocation location, const QString& fallback) {
    const QStringList all = QStandardPaths::standardLocations(location);
    return all.isEmpty() || all.first().isEmpty() ? fallback : all.first();
}
} // namespace

QString inbox() {
    const QString env = fromEnvironment("VANTREL_INBOX_DIR");
    // The variable names the inbox itself; "/Vantrel/Inbox" is not added to it.
    if (!env.isEmpty()) return env;
    const QString pictures = firstOr(QStandardPaths::PicturesLocation, QDir::homePath() + "/Pictures");
    return pictures + QStringLiteral("/Vantrel/Inbox");
}

QString support() {
    const QString env = fromEnvironment("VANTREL_SUPPORT_DIR");
    if (!env.isEmpty()) return env;
    const QString data = firstOr(QStandardPaths::GenericDataLocation, QDir::homePath() + "/.local/share");
    return data + QStringLiteral("/Vantrel");
}

QString diagnostics() { return support() + QStringLiteral("/diagnostics.jsonl"); }
QString settings() { return support() + QStringLiteral("/settings.json"); }
QString shotLog() { return support() + QStringLiteral("/shots.jsonl"); }
QString recent() { return support() + QStringLiteral("/Recent"); }

QString preferences() {
    const QString env = fromEnvironment("VANTREL_PREFS_DIR");
    if (!env.isEmpty()) return env;
    const QString config = firstOr(QStandardPaths::GenericConfigLocation, QDir::homePath() + "/.config");
    return config + QStringLiteral("/vantrel/preferences");
}

namespace {
// A folder of the user's own that only the user may enter; one left wider by an earlier build is
// narrowed (not through a link: a linked folder is the user's own choice).
int ensurePrivate(const QString& folder) {
    // The mode applies to the last folder only; missing parents are made with 0777 less the umask.
    // A folder that already exists is left as it is, hence the check that follows.
    if (const int err = PosixFile::makeFolders(folder, 0700)) return err;
    struct stat st {};
    if (::lstat(PosixFile::encode(folder).constData(), &st) == 0 && S_ISDIR(st.st_mode) &&
        (st.st_mode & 07777) != 0700)
        PosixFile::makePrivate(folder, 0700, true);
    return 0;
}
} // namespace

void ensure() {
    // The support folder comes first: were it made only as a parent of "Recent", it would get the
    // wider mode.
    for (const QString& folder : {support(), recent()})
        if (const int err = ensurePrivate(folder)) throw CoreError::posix(err, folder);
    if (const int err = PosixFile::makeFolders(inbox())) throw CoreError::posix(err, inbox());
}

void makePrivate(const QString& supportFolder) {
    // makeEntriesPrivate() does not descend into subfolders, so "Recent" is listed to have its own
    // files narrowed.
    for (const QString& folder : {supportFolder, supportFolder + QStringLiteral("/Recent")}) {
        struct stat st {};
        // lstat() does not follow links, so a linked folder is skipped along with its contents, as
        // is a missing one.
        if (::lstat(PosixFile::encode(folder).constData(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
        PosixFile::makePrivate(folder, 0700, true);
        PosixFile::makeEntriesPrivate(folder);
    }
}

bool isInside(const QString& path, const QString& folder) {
    QString base = folder;
    if (base.endsWith(QLatin1Char('/'))) base.chop(1);
    // The added "/" keeps "/a/bc" from counting as inside "/a/b". For the root folder the base is
    // empty, and every absolute path matches. The comparison is by text alone: links and ".." are
    // not resolved.
    return path == base || path.startsWith(base + QLatin1Char('/'));
}

} // namespace Paths
