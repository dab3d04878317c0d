/*
 * Starts the program at login by keeping a desktop entry in the user's autostart folder, and tells
 * whether that entry would really start this executable. The file is the only record: registering
 * writes it whole, unregistering deletes it, and the status is read from it afresh each time, so
 * changes made by desktop tools are seen. Reading goes from the raw lines to an Entry, then from
 * its Exec value to a program path, which is compared with our own. Failures to write or delete
 * are thrown as CoreError, while failures to read become a status.
 */
#include "platform/LoginService.h"
#include "platform/DesktopEntry.h"

#include "records/CoreError.h"
#include "records/PosixFile.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QStandardPaths>

#include <cerrno>
#include <unistd.h>

namespace {

const QLatin1String entryName("vantrel.desktop");
const QLatin1String productName("Vantrel");

struct Entry {
    // True only when the group was seen and Exec is not empty; the other fields mean nothing
    // without it.
    bool valid = false;
    QString exec;   // as written in the file, key-file escapes included
    bool hidden = false;
    bool disabled = false;
};

// Reads the keys of the [Desktop Entry] group that decide whether the entry runs at login.
Entry readEntry(const QByteArray& bytes) {
    Entry entry;
    bool inGroup = false;
    bool sawGroup = false;
    for (const QByteArray& rawLine : bytes.split('\n')) {
        const QString line = QString::fromUtf8(rawLine).trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#'))) continue;
        if (line.startsWith(QLatin1Char('['))) {
            // Keys of other groups, such as a [Desktop Action ...] with its own Exec, must not
            // replace the main ones.
            inGroup = line == QLatin1String("[Desktop Entry]");
            sawGroup = sawGroup || inGroup;
            continue;
        }
        if (!inGroup) continue;
        // Only the first '=' separates, so a value may hold more of them. When a key is repeated,
        // its last line wins.
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq < 0) continue;
        const QString key = line.left(eq).trimmed();
        const QString value = line.mid(eq + 1).trimmed();
        if (key == QLatin1String("Exec")) entry.exec = value;
        else if (key == QLatin1String("Hidden")) entry.hidden = value == QLatin1String("true");
        else if (key == QLatin1String("X-GNOME-Autostart-enabled")) entry.disabled = value == QLatin1String("false");
    }
    entry.valid = sawGroup && !entry.exec.isEmpty();
    return entry;
}

} // namespace

LoginService& LoginService::system() {
    static AutostartLoginService service;
    return service;
}

AutostartLoginService::AutostartLoginService(QString executable, QString entryPath)
    : m_executable(std::move(executable)), m_entryPath(std::move(entryPath)) {}

// An empty m_executable stands for the running binary, asked for at each call because the path
// needs the QCoreApplication object to exist.
QString AutostartLoginService::executable() const {
    return m_executable.isEmpty() ? QCoreApplication::applicationFilePath() : m_executable;
}

QString AutostartLoginService::autostartFolder() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QLatin1String("/autostart");
}

QString AutostartLoginService::entryPath() const {
    return m_entryPath.isEmpty() ? autostartFolder() + QLatin1Char('/') + entryName : m_entryPath;
}

QString AutostartLoginService::execLine(const QString& program) {
    return DesktopEntry::execLine({program});
}

// Takes the first argument of an Exec value, undoing the key-file escapes first and the quoting
// second. For example, "/opt/My App/run" --quiet, with the path in quotes, gives /opt/My App/run.
// An empty result means no program could be read.
QString AutostartLoginService::programOf(const QString& execValue) {
    const QString exec = DesktopEntry::unescape(execValue);
    QString program;
    qsizetype i = 0;
    while (i < exec.size() && (exec.at(i) == QLatin1Char(' ') || exec.at(i) == QLatin1Char('\t'))) ++i;
    bool inQuotes = false;
    bool any = false;
    for (; i < exec.size(); ++i) {
        const QChar c = exec.at(i);
        if (inQuotes) {
            if (c == QLatin1Char('"')) {
                inQuotes = false;
            } else if (c == QLatin1Char('\\') && i + 1 < exec.size()
                       && QStringLiteral("\"`$\\").contains(exec.at(i + 1))) {
                // Inside quotes a backslash escapes only the quote, backtick, dollar sign and
                // backslash; the increment steps over the escaped character so that an escaped
                // quote does not close the string.
                program += exec.at(++i);
            } else {
                program += c;
            }
            continue;
        }
        if (c == QLatin1Char(' ') || c == QLatin1Char('\t')) break;
        if (c == QLatin1Char('"')) {
            inQuotes = true;
            any = true;
            continue;
        }
        program += c;
        any = true;
    }
    if (inQuotes || !any) return {};
    // A literal percent sign is doubled in Exec because a single one starts a field code:
    // /opt/100%%/run names /opt/100%/run.
    return program.replace(QLatin1String("%%"), QLatin1String("%"));
}

QByteArray AutostartLoginService::entryText(const QString& program) {
    QString text;
    text += QLatin1String("[Desktop Entry]\n");
    text += QLatin1String("Type=Application\n");
    text += QLatin1String("Name=") + productName + QLatin1Char('\n');
    text += QLatin1String("Exec=") + execLine(program) + QLatin1Char('\n');
    text += QLatin1String("Terminal=false\n");
    return text.toUtf8();
}

LoginService::RawStatus AutostartLoginService::status() {
    const QString path = entryPath();
    int err = 0;
    const auto bytes = PosixFile::readAll(path, &err, PosixFile::smallFileLimit);
    // No file, or no folder to hold it, simply means not registered. Any other read error leaves
    // an entry that cannot be judged, reported as NotFound.
    if (!bytes) return err == ENOENT || err == ENOTDIR ? RawStatus::NotRegistered : RawStatus::NotFound;
    const Entry entry = readEntry(*bytes);
    if (!entry.valid) return RawStatus::NotFound;
    // An entry switched off by the user or the desktop counts as not registered, whatever program
    // it names.
    if (entry.hidden || entry.disabled) return RawStatus::NotRegistered;
    const QString program = programOf(entry.exec);
    if (program.isEmpty()) return RawStatus::NotFound;
    const QFileInfo ours(executable());
    const QFileInfo theirs(program);
    // Canonical paths let an entry that goes through a symbolic link match. Both files must exist,
    // since a missing file's canonical path is empty and two missing files would compare equal.
    const bool same = program == executable()
        || (theirs.exists() && ours.exists() && theirs.canonicalFilePath() == ours.canonicalFilePath());
    return same ? RawStatus::Enabled : RawStatus::NotFound;
}

void AutostartLoginService::registerService() {
    const QString path = entryPath();
    const QString folder = QFileInfo(path).absolutePath();
    if (const int err = PosixFile::makeFolders(folder)) throw CoreError::posix(err, folder);
    // Cleared so that an error left from an earlier call is not reported; if the write fails
    // without setting errno, EIO is thrown instead.
    errno = 0;
    if (!PosixFile::replacePrivately(path, entryText(executable())))
        throw CoreError::posix(errno ? errno : EIO, path);
}

void AutostartLoginService::unregisterService() {
    const QString path = entryPath();
    // An entry already gone is the wanted outcome, so unregistering twice succeeds.
    if (::unlink(PosixFile::encode(path).constData()) != 0 && errno != ENOENT)
        throw CoreError::posix(errno, path);
}
