/*
 * Picks an application for a picture and starts it. open() drives the work: find() works out the
 * picture's type, puts the fixed favourites ahead of the ids that the desktop's association files
 * give, and has entry() turn one id after another into a desktop entry until one is installed. The
 * folder helpers feed both the id lists and the entry lookup, so both search the same application
 * folders in the same order. Nothing is kept here between calls: the environment is consulted
 * afresh each time.
 */
#include "platform/PictureEditor.h"

#include "platform/ChildProgram.h"
#include "records/OutsideFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QMimeDatabase>
#include <QSet>
#include <QStandardPaths>

namespace {

// The fallback stands in only for an unset or empty variable. Relative parts are dropped, so
// "/usr/share/:share" gives just "/usr/share", and a value with relative parts alone gives an
// empty list.
QStringList pathList(const char* variable, const QString& fallback) {
    QString value = qEnvironmentVariable(variable);
    if (value.isEmpty()) value = fallback;
    QStringList out;
    for (const QString& part : value.split(QLatin1Char(':'), Qt::SkipEmptyParts))
        if (QDir::isAbsolutePath(part)) out << QDir::cleanPath(part);
    return out;
}

// A relative value counts as unset and gives way to the folder below home.
QString homeFolder(const char* variable, const QString& belowHome) {
    const QString value = qEnvironmentVariable(variable);
    if (!value.isEmpty() && QDir::isAbsolutePath(value)) return QDir::cleanPath(value);
    return QDir::homePath() + QLatin1Char('/') + belowHome;
}

QByteArray readSmall(const QString& path) {
    return OutsideFile::read(path, OutsideFile::settingsBound).value_or(QByteArray());
}

// The first mention of an id fixes its rank: adding "b.desktop;a.desktop;" to a list holding
// a.desktop gives a, then b.
void addIds(QStringList& ids, const QString& list) {
    for (const QString& id : list.split(QLatin1Char(';'), Qt::SkipEmptyParts))
        if (!ids.contains(id.trimmed())) ids << id.trimmed();
}

} // namespace

namespace PictureEditor {

QStringList preferred() {
    return {QStringLiteral("org.kde.kolourpaint.desktop"),
            QStringLiteral("pinta.desktop"),
            QStringLiteral("com.github.PintaProject.Pinta.desktop"),
            QStringLiteral("com.github.maoschanz.drawing.desktop"),
            QStringLiteral("gimp.desktop"),
            QStringLiteral("org.gimp.GIMP.desktop")};
}

QStringList applicationFolders() {
    QStringList folders{homeFolder("XDG_DATA_HOME", QStringLiteral(".local/share"))};
    folders << pathList("XDG_DATA_DIRS", QStringLiteral("/usr/local/share:/usr/share"));
    for (QString& folder : folders)
        folder += QLatin1String("/applications");
    // Must follow the suffixing and path cleaning, which make "/usr/share/" and "/usr/share"
    // equal. The earlier, stronger place is the one kept.
    folders.removeDuplicates();
    return folders;
}

std::optional<DesktopEntry> entry(const QString& id) {
    // Ids come from association files as well as preferred(). A slash would let one name a path
    // outside the folders searched.
    if (id.isEmpty() || id.contains(QLatin1Char('/')) || !id.endsWith(QLatin1String(".desktop")))
        return std::nullopt;
    for (const QString& folder : applicationFolders()) {
        // "vendor-app.desktop" may also live at "vendor/app.desktop".
        QStringList paths{folder + QLatin1Char('/') + id};
        if (id.contains(QLatin1Char('-')))
            paths << folder + QLatin1Char('/') + QString(id).replace(QLatin1Char('-'), QLatin1Char('/'));
        // Both spellings are tried in one folder before the next folder gets its turn.
        for (const QString& path : paths) {
            if (!QFileInfo::exists(path)) continue;
            // The first entry of that name decides, even when it hides the application.
            return DesktopEntry::read(path);
        }
    }
    return std::nullopt;
}

QStringList defaultsFor(const QString& mimeType) {
    QStringList lists;
    QStringList desktops;
    for (const QString& desktop :
         qEnvironmentVariable("XDG_CURRENT_DESKTOP").split(QLatin1Char(':'), Qt::SkipEmptyParts))
        desktops << desktop.toLower();
    QStringList configFolders{homeFolder("XDG_CONFIG_HOME", QStringLiteral(".config"))};
    configFolders << pathList("XDG_CONFIG_DIRS", QStringLiteral("/etc/xdg"));
    // With XDG_CURRENT_DESKTOP "ubuntu:GNOME", each folder yields ubuntu-mimeapps.list,
    // gnome-mimeapps.list, then mimeapps.list.
    for (const QString& folder : configFolders + applicationFolders()) {
        for (const QString& desktop : desktops)
            lists << folder + QLatin1Char('/') + desktop + QLatin1String("-mimeapps.list");
        lists << folder + QLatin1String("/mimeapps.list");
    }
    QStringList ids;
    for (const QString& list : lists) {
        const auto defaults = DesktopEntry::group(readSmall(list), QStringLiteral("Default Applications"));
        if (defaults) addIds(ids, defaults->value(mimeType));
    }
    // A second pass, so that a default from the last list still ranks ahead of an added
    // association from the first.
    for (const QString& list : lists) {
        const auto added = DesktopEntry::group(readSmall(list), QStringLiteral("Added Associations"));
        if (added) addIds(ids, added->value(mimeType));
    }
    for (const QString& folder : applicationFolders()) {
        const auto cache = DesktopEntry::group(readSmall(folder + QLatin1String("/mimeinfo.cache")),
                                               QStringLiteral("MIME Cache"));
        if (cache) addIds(ids, cache->value(mimeType));
    }
    return ids;
}

QString mimeTypeOf(const QString& file) {
    const QString type = QMimeDatabase().mimeTypeForFile(file).name();
    if (type.startsWith(QLatin1String("image/"))) return type;
    // Without the shared MIME database the picture's own format names the type.
    const QByteArray format = QImageReader::imageFormat(file);
    // Qt may say "jpg", but the association lists are keyed by "image/jpeg".
    if (format == "jpg" || format == "jpeg") return QStringLiteral("image/jpeg");
    if (!format.isEmpty()) return QStringLiteral("image/") + QString::fromLatin1(format);
    return type;
}

std::optional<DesktopEntry> find(const QString& file) {
    const QString mimeType = mimeTypeOf(file);
    QStringList ids = preferred();
    ids << defaultsFor(mimeType);
    QSet<QString> seen;
    for (const QString& id : ids) {
        // A favourite is often a default too; its second mention need not be looked up again.
        if (seen.contains(id)) continue;
        seen.insert(id);
        if (id == QLatin1String("vantrel.desktop")) continue;
        const std::optional<DesktopEntry> found = entry(id);
        // An entry that exists but is not installed only moves the search on to the next id.
        if (found && found->installed()) return found;
    }
    return std::nullopt;
}

Opening open(const QString& file) {
    const std::optional<DesktopEntry> editor = find(file);
    if (!editor)
        return {QStringLiteral("The picture editor"), QStringLiteral("No picture editor is installed.")};
    // The name is set first, so that a later failure can still say which editor it concerns.
    Opening opening{editor->displayName(), std::nullopt};
    const std::optional<QStringList> command = editor->command(file);
    if (!command) {
        opening.error = QStringLiteral("The editor's command line cannot be used.");
        return opening;
    }
    const QString& named = command->first();
    // findExecutable() searches PATH and gives an empty string when it finds nothing, which is
    // caught below before any start is tried.
    const QString program = QFileInfo(named).isAbsolute() ? named : QStandardPaths::findExecutable(named);
    QList<QByteArray> arguments;
    for (const QString& argument : command->mid(1))
        arguments << QFile::encodeName(argument);
    if (program.isEmpty() ||
        !ChildProgram::startDetached(program, arguments, QFile::encodeName(QFileInfo(file).absolutePath())))
        opening.error = QStringLiteral("The editor could not be started.");
    return opening;
}

} // namespace PictureEditor
