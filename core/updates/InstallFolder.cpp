/*
 * Decides whether a program folder can be replaced and carries out the replacement by renaming
 * folders. The staging folder and the previous copy get names derived from the install folder and
 * stand beside it, which keeps the renames on one file system. swap takes the filled new folder
 * and returns a Swap, which is what rollBack needs to undo it; removeLeftovers deletes the old
 * copy, so it must wait until no roll-back is wanted. The Swap records where the old copy really
 * is, which is not always previousOf.
 */
#include "updates/InstallFolder.h"

#include "records/CoreError.h"
#include "records/JsonFields.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <fcntl.h>
#include <linux/fs.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace InstallFolder {

namespace {

// Cleaning drops a trailing slash first: without it "/home/u/App/" would be its own parent and
// have an empty name.
QString parentOf(const QString& folder) {
    return QFileInfo(QDir::cleanPath(folder)).absolutePath();
}

QString nameOf(const QString& folder) {
    return QFileInfo(QDir::cleanPath(folder)).fileName();
}

// lstat does not follow links, so a symbolic link to a folder fails the S_ISDIR test. Renaming an
// entry takes both write and search permission on the folder that holds it, hence W_OK with X_OK.
bool ownedWritableFolder(const QString& path) {
    struct stat st {};
    const QByteArray raw = QFile::encodeName(path);
    if (::lstat(raw.constData(), &st) != 0) return false;
    return S_ISDIR(st.st_mode) && st.st_uid == ::getuid() && ::access(raw.constData(), W_OK | X_OK) == 0;
}

// renameat2 with RENAME_EXCHANGE; -1 with errno when the file system cannot.
int exchange(const QString& a, const QString& b) {
    return int(::syscall(SYS_renameat2, AT_FDCWD, QFile::encodeName(a).constData(), AT_FDCWD,
                         QFile::encodeName(b).constData(), RENAME_EXCHANGE));
}

int plainRename(const QString& from, const QString& to) {
    return ::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData());
}

void removeTree(const QString& path) {
    const QFileInfo info(path);
    // A link is removed as a link, so the folder it points to keeps its contents.
    if (info.isSymLink() || !info.isDir()) {
        QFile::remove(path);
        return;
    }
    QDir(path).removeRecursively();
}

} // namespace

Kind kind(const QString& folder, const QString& bundleIdentifier) {
    const QString clean = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
    // The trailing slash keeps a path such as "/usr2/app" from matching. The test comes before the
    // dictionary is read, so a bundle under /usr still belongs to the package manager.
    if (clean.startsWith(QLatin1String("/usr/"))) return Kind::packageManager;
    QFile file(QDir(clean).filePath(infoFileName));
    if (!file.open(QIODevice::ReadOnly)) return Kind::buildTree;
    // Text that does not parse, or JSON cut short by the 64 KiB limit, gives an empty object with
    // no identifier to compare.
    const QJsonObject info = QJsonDocument::fromJson(file.read(64 * 1024)).object();
    if (JsonFields::string(info, QStringLiteral("CFBundleIdentifier")) != bundleIdentifier)
        return Kind::buildTree;
    return Kind::releaseBundle;
}

QString offReason(Kind kind) {
    switch (kind) {
    case Kind::releaseBundle:
        return {};
    case Kind::packageManager:
        return QStringLiteral("Installed by the package manager");
    case Kind::buildTree:
        return QStringLiteral("Debug build");
    }
    return {};
}

bool canReplace(const QString& folder) {
    const QString clean = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
    return ownedWritableFolder(clean) && ownedWritableFolder(parentOf(clean));
}

QString previousOf(const QString& folder) {
    return parentOf(folder) + QStringLiteral("/.") + nameOf(folder) + QStringLiteral(".previous");
}

QString makeStaging(const QString& folder) {
    // mkdtemp writes the chosen name over the six X in place, so the pattern has to be a writable
    // array, and that same array is the result.
    QByteArray pattern = QFile::encodeName(parentOf(folder) + QStringLiteral("/.") + nameOf(folder) +
                                           QStringLiteral(".update-XXXXXX"));
    // mkdtemp makes the folder with mode 0700.
    if (!::mkdtemp(pattern.data())) throw CoreError::posix(errno, parentOf(folder));
    return QFile::decodeName(pattern);
}

void removeLeftovers(const QString& folder) {
    const QString previous = previousOf(folder);
    // exists() follows links and is false for a dangling one, so isSymLink is asked as well.
    if (QFileInfo::exists(previous) || QFileInfo(previous).isSymLink()) removeTree(previous);
    const QDir parent(parentOf(folder));
    const QString prefix = QStringLiteral(".") + nameOf(folder) + QStringLiteral(".update-");
    for (const QFileInfo& entry : parent.entryInfoList(
             {prefix + QLatin1Char('*')}, QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot | QDir::System)) {
        // A matching name is not enough: links and folders of other users are left alone.
        if (entry.isSymLink() || entry.ownerId() != ::getuid()) continue;
        removeTree(entry.filePath());
    }
}

Swap swap(const QString& folder, const QString& fresh) {
    const QString target = QDir::cleanPath(folder);
    const QString previous = previousOf(target);
    // The name must be free first, since rename cannot replace a folder that has contents.
    if (QFileInfo::exists(previous) || QFileInfo(previous).isSymLink()) removeTree(previous);

    if (exchange(fresh, target) == 0) {
        // `target` is the new copy; the old one is at `fresh` until it moves beside it. Should that
        // move fail, it stays where it is and is undone from there.
        if (plainRename(fresh, previous) != 0) return Swap{target, fresh};
        return Swap{target, previous};
    }
    // Only these three errors lead to the fallback; any other, such as EACCES, ends the swap with
    // both folders where they were.
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) throw CoreError::posix(errno, target);

    // No atomic exchange on this file system: two renames, the first undone when the second fails.
    if (plainRename(target, previous) != 0) throw CoreError::posix(errno, target);
    // Until this rename succeeds nothing stands at `target`, so a failure moves the old copy
    // straight back. errno is saved first because that second rename may overwrite it.
    if (plainRename(fresh, target) != 0) {
        const int err = errno;
        plainRename(previous, target);
        throw CoreError::posix(err, target);
    }
    return Swap{target, previous};
}

void rollBack(const Swap& swap) {
    // After this exchange `swap.previous` names the new copy, which is why that path is the one
    // removed.
    if (exchange(swap.previous, swap.folder) == 0) {
        removeTree(swap.previous);
        return;
    }
    // The install name must be free before the old copy can return, so the new one steps aside,
    // for example to "/home/u/.Vantrel.previous.failed". It is deleted only once the old copy is
    // back, and takes its place again if that rename fails.
    const QString aside = swap.previous + QStringLiteral(".failed");
    removeTree(aside);
    if (plainRename(swap.folder, aside) != 0) throw CoreError::posix(errno, swap.folder);
    if (plainRename(swap.previous, swap.folder) != 0) {
        const int err = errno;
        plainRename(aside, swap.folder);
        throw CoreError::posix(err, swap.folder);
    }
    removeTree(aside);
}

} // namespace InstallFolder
