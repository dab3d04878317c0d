/*
 * Keeps the settings on disk and in memory in step by remembering what was last seen at the path:
 * a state, the bytes and an error number. look() classifies the file afresh, readEdit() compares
 * that with the memory, reports only a difference and updates the memory, and load() does the same
 * after forgetting it. save() looks again and refuses to write over contents that differ from the
 * remembered bytes, so an existing file has to be read before it can be saved.
 */
#include "records/SettingsFile.h"

#include "records/CoreError.h"
#include "records/FlightRecorder.h"
#include "records/PosixFile.h"

#include <QFileInfo>
#include <QJsonDocument>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

SettingsFile::SettingsFile(QString path) : m_path(std::move(path)) {}

SettingsFile::Look SettingsFile::look() const {
    Look out;
    struct stat st {};
    // Nothing at the path at all is a missing file; a link that leads nowhere is a file that
    // cannot be read.
    if (::lstat(PosixFile::encode(m_path).constData(), &st) != 0) {
        // ENOTDIR means that a parent in the path is no folder, so nothing can exist there either.
        if (errno == ENOENT || errno == ENOTDIR) return out;
        out.state = Known::unreadable;
        out.error = errno;
        return out;
    }
    int err = 0;
    if (std::optional<QByteArray> bytes = PosixFile::readAll(m_path, &err, PosixFile::smallFileLimit)) {
        out.state = Known::contents;
        out.bytes = std::move(*bytes);
    } else {
        out.state = Known::unreadable;
        // An unreadable result always carries a nonzero error, which keeps it distinct from the 0
        // that readEdit() stores after a failed set-aside.
        out.error = err ? err : EIO;
    }
    return out;
}

AppSettings SettingsFile::load() {
    // Without this, unchanged bytes would count as no edit and load() would return defaults
    // instead of the file's values.
    m_known = Known::unknown;
    const Edit edit = readEdit();
    return edit.kind == Edit::Kind::changed ? edit.value : AppSettings();
}

SettingsFile::Edit SettingsFile::readEdit() {
    Edit edit;
    const Look now = look();
    switch (now.state) {
    case Known::unknown:
    case Known::missing:
        if (m_known == Known::missing) return edit;
        m_known = Known::missing;
        m_dropped.clear();
        edit.kind = Edit::Kind::removed;
        return edit;
    case Known::unreadable:
        // Recorded once for each new failure, not at every look.
        if (m_known == Known::unreadable && m_error == now.error) return edit;
        FlightRecorder::shared().record(
            QStringLiteral("settings-read-failed"),
            {{QStringLiteral("file"), QFileInfo(m_path).fileName()},
             {QStringLiteral("error"), QString::fromLocal8Bit(std::strerror(now.error))}});
        m_known = Known::unreadable;
        m_error = now.error;
        m_dropped.clear();
        edit.kind = Edit::Kind::unreadable;
        return edit;
    case Known::contents:
        break;
    }
    // save() stores the bytes it wrote, so the next look finds them equal here and does not report
    // the program's own write as an edit.
    if (m_known == Known::contents && now.bytes == m_bytes) return edit;

    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(now.bytes, &parseError);
    QString error;
    std::optional<AppSettings> value;
    if (parseError.error != QJsonParseError::NoError)
        error = parseError.errorString();
    else
        value = AppSettings::fromJson(document, &error);
    if (!value) {
        JSONStoreFiles::setAside(m_path,
                                 error.isEmpty() ? QStringLiteral("The data is not valid JSON.") : error);
        m_dropped.clear();
        // A file that could not be moved (a copy of the same second is there) is not written
        // over; the next look tries again.
        if (look().state == Known::missing) {
            m_known = Known::missing;
        } else {
            // In this state save() refuses while the file has contents, and the next readEdit()
            // parses it again because the remembered state is not contents.
            m_known = Known::unreadable;
            m_error = 0;
        }
        edit.kind = Edit::Kind::setAside;
        return edit;
    }
    m_known = Known::contents;
    m_bytes = now.bytes;
    m_dropped = AppSettings::droppedKeys(document.object());
    edit.kind = Edit::Kind::changed;
    edit.value = *value;
    return edit;
}

// Writes the copy from the remembered bytes, not from the file, so it works even if the file has
// since gone. O_EXCL makes an existing copy an error, and a partly written one is removed before
// the throw.
void SettingsFile::keepDroppedCopy() {
    const QString target = JSONStoreFiles::brokenPath(m_path);
    const QByteArray to = PosixFile::encode(target);
    int err = 0;
    const int fd = ::open(to.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        err = errno;
    } else {
        err = PosixFile::writeAll(fd, m_bytes);
        if (!err && ::fsync(fd) != 0) err = errno;
        ::close(fd);
        if (err) ::unlink(to.constData());
    }
    if (err) throw CoreError::posix(err, target);
    FlightRecorder::shared().record(QStringLiteral("settings-keys-dropped"),
                                    {{QStringLiteral("file"), QFileInfo(m_path).fileName()},
                                     {QStringLiteral("copied-to"), QFileInfo(target).fileName()},
                                     {QStringLiteral("keys"), m_dropped.join(QLatin1Char(','))}});
    JSONStoreFiles::pruneBroken(m_path);
    m_dropped.clear();
}

void SettingsFile::save(const AppSettings& value) {
    const Look now = look();
    // A missing file passes and is created anew. ENOENT on an unreadable one is a link leading
    // nowhere, which hides no unread contents.
    const bool unread =
        (now.state == Known::contents && !(m_known == Known::contents && now.bytes == m_bytes)) ||
        (now.state == Known::unreadable && now.error != ENOENT);
    if (unread)
        throw CoreError(QStringLiteral("%1 holds changes that were not read; it was not written over.")
                            .arg(QFileInfo(m_path).fileName()),
                        CoreError::Domain::Posix, EBUSY);
    // Must come before the write: if the copy throws, the settings file still holds the dropped
    // keys.
    if (!m_dropped.isEmpty() && m_known == Known::contents) keepDroppedCopy();
    const QByteArray bytes = value.toJson().toJson(QJsonDocument::Indented);
    JSONStoreFiles::write(m_path, bytes);
    m_known = Known::contents;
    m_bytes = bytes;
    m_dropped.clear();
}
