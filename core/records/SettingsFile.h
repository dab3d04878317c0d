#pragma once

#include "records/AppSettings.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

// The settings file as the running application holds it. It loads and saves like the settings
// store, and it remembers what it last read or wrote, so that an edit made outside is noticed and
// read in, and nothing unread is ever written over. A file whose values did not all decode is
// copied aside before it is first rewritten, with a record naming the keys that the rewrite drops.
class SettingsFile {
public:
    explicit SettingsFile(QString path);

    const QString& path() const { return m_path; }

    // The settings the file holds: the defaults when there is no file (nothing recorded), when it
    // exists but cannot be read, a dangling link among them ("settings-read-failed", the file left
    // alone), or when it does not decode (set aside, "settings-unreadable").
    AppSettings load();

    // What the file holds that was not read or written here before.
    struct Edit {
        enum class Kind {
            none,       // nothing new
            changed,    // new contents that decode: `value`
            removed,    // the file is gone
            setAside,   // new contents that do not decode, now set aside ("settings-unreadable")
            unreadable, // the file exists but cannot be read ("settings-read-failed", once)
        };
        Kind kind = Kind::none;
        AppSettings value;
    };
    Edit readEdit();

    // Writes the value pretty-printed with sorted keys, atomically. Throws CoreError when the
    // folders cannot be made or the file cannot be written, and without writing anything when the
    // file holds an edit not read yet (readEdit() reads it) or a file that cannot be read, or when
    // the copy of a file with dropped values cannot be made.
    void save(const AppSettings& value);

    // The keys of the contents last read whose values the settings do not carry; the next save
    // copies those contents aside first.
    const QStringList& droppedKeys() const { return m_dropped; }

private:
    // What is at the path, as far as this object knows.
    enum class Known {
        unknown,    // not looked at yet
        missing,    // no file
        contents,   // `m_bytes`, read or written here
        unreadable, // a file that could not be read (m_error), or could not be set aside
    };
    struct Look {
        Known state = Known::missing;
        QByteArray bytes;
        int error = 0;
    };
    Look look() const;
    void keepDroppedCopy();

    QString m_path;
    Known m_known = Known::unknown;
    QByteArray m_bytes;
    int m_error = 0;
    QStringList m_dropped;
};
