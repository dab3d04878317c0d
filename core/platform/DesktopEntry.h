#pragma once

#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

// A freedesktop desktop entry (an application's ".desktop" file): the keys of one group, read as
// written, with the key-file string escapes undone on request; and the entry's Exec line turned into
// an argument list for a file, without a shell.
class DesktopEntry {
public:
    // The keys of `group` in a key file's text; nothing when the group is absent. Localised keys
    // ("Name[de]") are kept under their full name.
    static std::optional<QMap<QString, QString>>
    group(const QByteArray& text, const QString& group = QStringLiteral("Desktop Entry"));
    // Reads the application entry at `path` (a regular file within OutsideFile::settingsBound):
    // nothing when it cannot be read, is not of type Application, is hidden or has no Exec line.
    static std::optional<DesktopEntry> read(const QString& path);

    // Undoes the key-file string escapes "\s", "\n", "\t", "\r" and "\\".
    static QString unescape(const QString& value);
    // The key-file string escapes of `value`: "\\", "\n", "\t", "\r", and "\s" for a leading blank.
    static QString escape(const QString& value);
    // The Exec value that runs `arguments` as they are, written by the Desktop Entry rules and
    // escaped as a key-file string: an argument holding a reserved character (blanks, quotes,
    // "\", "$", "`", line breaks and the like) in double quotes with "\"", "`", "$" and "\"
    // escaped inside, and "%" written "%%"; nothing an argument may hold is refused. Without
    // `fieldCodes`, for KDE's shortcut service, which splits the line as KDE's shell splitter does
    // and expands no field codes, "%" stays as it is and only "\"" and "\" are escaped inside the
    // quotes: that splitter keeps the backslash before "$" and "`".
    static QString execLine(const QStringList& arguments, bool fieldCodes = true);
    // Splits an Exec value (escapes undone) into arguments by the Desktop Entry quoting rules;
    // nothing for an unterminated quote or an empty line.
    static std::optional<QStringList> split(const QString& exec);

    QString path() const { return m_path; }
    // The entry's file name, e.g. "org.kde.kolourpaint.desktop".
    QString id() const;
    // The Name key (escapes undone); the id without ".desktop" when the entry has none.
    QString name() const;
    // The name to show a person: name() without a closing parenthesis of build settings that some
    // entries carry in their Name ("ImageMagick (color depth=q16)" is shown "ImageMagick").
    QString displayName() const;
    QString value(const QString& key) const { return unescape(m_keys.value(key)); }
    // Whether the program the entry runs (its TryExec, else its Exec program) can be found.
    bool installed() const;

    // The program and its arguments that open `file`: %f and %F become the path, %u and %U its
    // file:// address, %c the name, %k the entry's path, %i the icon switch, %% a percent sign;
    // deprecated codes go. A line without a file code gets the path as its last argument. The
    // program is looked up on PATH when it is not a path. Nothing when the line cannot be read
    // or the program is not found.
    std::optional<QStringList> command(const QString& file) const;

private:
    QString m_path;
    QMap<QString, QString> m_keys;
};
