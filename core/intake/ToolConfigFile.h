#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <memory>
#include <optional>
#include <sys/types.h>

class QLockFile;

// One settings file of another program, in one of the INI forms that desktop screenshot tools
// write, edited line by line: only the lines of the keys asked for change, every other byte (comments,
// blank lines, keys this code does not know, bytes that are not UTF-8) stays as it was.
//
// Dialects, each with its own comments, value escapes and locks:
//   qsettings  Qt's INI format (flameshot.ini): ";" and "#" comments, quoted values, "\x" escapes
//              for characters beyond ASCII; writers lock "<file>.lock".
//   kconfig    KDE's configuration files (spectaclerc, kglobalshortcutsrc): "#" comments, "\s", "\t",
//              "\n", "\r", "\\" and "\xHH" escapes, "[$i]" marks that forbid changes; writers lock
//              "<file>.lock".
//   xfceRc     Xfce's simple resource files: "#" comments, "\ ", "\t", "\n", "\r" and "\\" escapes;
//              keys before the first group header belong to the group "".
//
// A file is taken only when every line is blank, a comment, a group header or "key=value"; anything
// else means it is not in the form this code expects, and it is never written.
class ToolConfigFile {
public:
    enum class Dialect { qsettings, kconfig, xfceRc };
    enum class State { ok, missing, unreadable, damaged };

    // Reads `path` (a symbolic link is followed: the edit goes to the file it names).
    static ToolConfigFile load(const QString& path, Dialect dialect);
    // Reads bytes that come from elsewhere (such a file has no path and cannot be saved).
    static ToolConfigFile fromBytes(const QByteArray& bytes, Dialect dialect);

    State state() const { return m_state; }
    // Why the file cannot be used, for the event log; empty when it can.
    const QString& why() const { return m_why; }
    const QString& path() const { return m_path; }

    // The line of `key` in `group` without its line end, or nothing when the key is absent.
    std::optional<QByteArray> line(const QByteArray& group, const QByteArray& key) const;
    // How many lines of `group` hold `key`.
    int count(const QByteArray& group, const QByteArray& key) const;
    // Whether KConfig's "[$i]" forbids changing `key` (on the key, its group or the whole file).
    bool locked(const QByteArray& group, const QByteArray& key) const;
    // The value of `key` with the dialect's escapes undone; nothing when the key is absent or its
    // value is not one text (a QSettings list, a value that is not UTF-8).
    std::optional<QString> value(const QByteArray& group, const QByteArray& key) const;

    // Puts `line` in place of the key's line, or adds it at the end of its group (a missing group
    // is added at the end of the file; the group "" at its top); nothing removes the key's line.
    void setLine(const QByteArray& group, const QByteArray& key, const std::optional<QByteArray>& line);

    // The line that stores `value` under `key` in this dialect.
    QByteArray lineFor(const QByteArray& key, const QString& value) const;
    // The value that `line` stores in this dialect; nothing as for value().
    std::optional<QString> valueOf(const QByteArray& line) const;

    // The file's bytes as they are now.
    QByteArray bytes() const;
    // Writes the bytes back through a private temporary file renamed over the file, keeping its
    // permission bits. Returns nothing, or why it failed.
    std::optional<QString> save() const;

    // The lock that the program itself takes around its writes ("<file>.lock" for QSettings and
    // KConfig), taken within a moment; nothing when the dialect has none. `held` tells whether the
    // lock was taken.
    static std::unique_ptr<QLockFile> lock(const QString& path, Dialect dialect, bool* held);

    // The dialect's escaping of one value (exposed for tests).
    static QByteArray escape(const QString& value, Dialect dialect);
    static std::optional<QString> unescape(const QByteArray& raw, Dialect dialect);

private:
    struct Line {
        QByteArray text;  // without "\n" (a "\r" before it stays)
        QByteArray group; // the group the line belongs to
        QByteArray key;   // the key of an entry line; empty for anything else
        bool header = false;
        bool keyLocked = false;
    };

    int find(const QByteArray& group, const QByteArray& key) const;
    bool parse(const QByteArray& bytes);

    Dialect m_dialect = Dialect::qsettings;
    State m_state = State::missing;
    QString m_why;
    QString m_path;
    mode_t m_mode = 0600;
    QList<Line> m_lines;
    QList<QByteArray> m_lockedGroups;
    bool m_fileLocked = false;
    bool m_finalNewline = true;
    QByteArray m_newline = "\n";
};
