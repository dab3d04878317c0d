#include "records/DeliveryJournal.h"

#include "records/Paths.h"
#include "records/PosixFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

const QString idKey = QStringLiteral("id");
const QString fileKey = QStringLiteral("file");
const QString deliveryKey = QStringLiteral("delivery");
const QString privateKey = QStringLiteral("private");
const QString deviceKey = QStringLiteral("device");
const QString inodeKey = QStringLiteral("inode");
const QString settledKey = QStringLiteral("settled");
const QString begunKey = QStringLiteral("begun");
const QString chosenKey = QStringLiteral("chosen");
const QString unfinishedKey = QStringLiteral("unfinished");
const QString lineKey = QStringLiteral("line");
const QString asideKey = QStringLiteral("aside");
const QString adoptedKey = QStringLiteral("adopted");
const QString identityKey = QStringLiteral("identity");

// The journal's room on a full disk: some two hundred notes.
constexpr off_t roomBytes = 64 * 1024;

// What tells a set-aside file from another put under its name since, its inode number perhaps
// reused: device, inode, size and, where the file system keeps it, the moment it was made. Nothing
// for anything but a regular file.
std::optional<QString> identity(const QString& path) {
    struct statx sx {};
    if (::statx(AT_FDCWD, PosixFile::encode(path).constData(), AT_SYMLINK_NOFOLLOW,
                STATX_TYPE | STATX_INO | STATX_SIZE | STATX_BTIME, &sx) != 0 ||
        !S_ISREG(sx.stx_mode))
        return std::nullopt;
    QString made;
    if (sx.stx_mask & STATX_BTIME)
        made = QStringLiteral("%1.%2")
                   .arg(qint64(sx.stx_btime.tv_sec))
                   .arg(quint64(sx.stx_btime.tv_nsec), 9, 10, QLatin1Char('0'));
    return QStringLiteral("%1:%2:%3:%4")
        .arg(quint64(::makedev(sx.stx_dev_major, sx.stx_dev_minor)))
        .arg(quint64(sx.stx_ino))
        .arg(quint64(sx.stx_size))
        .arg(made);
}

QByteArray compact(const QJsonObject& object) {
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

} // namespace

QString DeliveryJournal::defaultPath() {
    return Paths::support() + QStringLiteral("/deliveries.jsonl");
}

DeliveryJournal::DeliveryJournal(QString path) : m_path(std::move(path)) {}

void DeliveryJournal::append(const QByteArray& line) {
    const QByteArray path = PosixFile::encode(m_path);
    const int flags = O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW;
    int fd = ::open(path.constData(), flags);
    if (fd < 0 && errno == ENOENT) {
        // A new journal starts as the room kept for it: its notes go into space it holds already.
        (void)PosixFile::renameNoReplace(PosixFile::encode(roomPath()), path);
        fd = ::open(path.constData(), flags | O_CREAT, 0600);
        if (fd < 0 && errno == ENOENT && PosixFile::makeFolders(QFileInfo(m_path).path(), 0700) == 0)
            fd = ::open(path.constData(), flags | O_CREAT, 0600);
    }
    if (fd < 0) return; // the shot's own line still says what happened once it is written
    // A line torn by an earlier end of the process gets a line of its own before this one.
    QByteArray out = line + '\n';
    struct stat st {};
    const bool sized = ::fstat(fd, &st) == 0;
    if (sized && st.st_size > 0) {
        char last = '\n';
        if (::pread(fd, &last, 1, st.st_size - 1) == 1 && last != '\n') out.prepend('\n');
    }
    // Whole or not at all: what a full disk let through of it is cut off again.
    if (PosixFile::writeAll(fd, out) != 0 && sized) (void)::ftruncate(fd, st.st_size);
    ::close(fd);
}

QString DeliveryJournal::roomPath() const {
    return m_path + QStringLiteral(".reserve");
}

void DeliveryJournal::keepRoom() {
    const QByteArray path = PosixFile::encode(roomPath());
    struct stat st {};
    if (::lstat(path.constData(), &st) == 0) {
        if (S_ISREG(st.st_mode) && st.st_size == 0 && qint64(st.st_blocks) * 512 >= roomBytes) return;
        ::unlink(path.constData()); // spent or spoilt: made again
    }
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return;
    // Space taken for the file without growing it: an empty file that holds its room.
    const int made = ::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, roomBytes);
    ::close(fd);
    if (made != 0) ::unlink(path.constData()); // no room for it on this disk now, or no such space here
}

bool DeliveryJournal::replaceFromRoom(const QByteArray& bytes) {
    const QByteArray room = PosixFile::encode(roomPath());
    const int fd = ::open(room.constData(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return false;
    struct stat st {};
    bool done = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0 &&
                PosixFile::writeAll(fd, bytes) == 0 && ::fsync(fd) == 0;
    ::close(fd);
    done = done && ::rename(room.constData(), PosixFile::encode(m_path).constData()) == 0;
    if (!done) ::unlink(room.constData());
    return done;
}

bool DeliveryJournal::removeIfEmpty() {
    if (!m_open.isEmpty() || !m_asides.isEmpty()) return false;
    ::unlink(PosixFile::encode(m_path).constData());
    keepRoom();
    return true;
}

void DeliveryJournal::begin(const QString& id, const QString& file, bool isPrivate,
                            const QList<DestinationKind>& chosen) {
    {
        const std::lock_guard<std::mutex> hold(m_lock);
        m_chosen.insert(id, chosen);
    }
    add(id, file, isPrivate, begunKey, true);
}

void DeliveryJournal::note(const QString& id, const QString& file, const Delivery& delivery, bool isPrivate) {
    add(id, file, isPrivate, deliveryKey, QJsonDocument::fromJson(delivery.toJson()).object());
}

void DeliveryJournal::add(const QString& id, const QString& file, bool isPrivate, const QString& key,
                          const QJsonValue& value) {
    QJsonObject object;
    object.insert(idKey, id);
    object.insert(fileKey, file);
    object.insert(key, value);
    if (isPrivate) object.insert(privateKey, true);
    struct stat st {};
    if (::stat(PosixFile::encode(file).constData(), &st) == 0) {
        object.insert(deviceKey, QString::number(quint64(st.st_dev)));
        object.insert(inodeKey, QString::number(quint64(st.st_ino)));
    }
    const QByteArray line = compact(object);
    const std::lock_guard<std::mutex> hold(m_lock);
    m_open.insert(id);
    append(line);
}

void DeliveryJournal::settled(const QString& id) {
    const std::lock_guard<std::mutex> hold(m_lock);
    m_chosen.remove(id);
    if (!m_open.remove(id)) return;
    if (removeIfEmpty()) return; // nothing in flight, nothing set aside
    append(compact(QJsonObject{{settledKey, id}}));
}

void DeliveryJournal::lineWaits(const QString& id, const ShotEntry& entry) {
    const std::optional<QByteArray> json = entry.toJson();
    if (!json) return;
    const QByteArray line =
        compact(QJsonObject{{idKey, id}, {lineKey, QJsonDocument::fromJson(*json).object()}});
    const std::lock_guard<std::mutex> hold(m_lock);
    m_open.insert(id);
    append(line);
}

void DeliveryJournal::setAside(const QString& shotID, const QString& file) {
    const std::optional<QString> found = identity(file);
    if (!found) return; // nothing there to find again
    const QJsonObject object{{asideKey, shotID}, {fileKey, file}, {identityKey, *found}};
    const std::lock_guard<std::mutex> hold(m_lock);
    m_asides.insert(shotID);
    append(compact(object));
}

void DeliveryJournal::adopted(const QString& shotID) {
    const std::lock_guard<std::mutex> hold(m_lock);
    if (!m_asides.remove(shotID)) return;
    if (removeIfEmpty()) return;
    append(compact(QJsonObject{{adoptedKey, shotID}}));
}

void DeliveryJournal::quitUnfinished() {
    const std::lock_guard<std::mutex> hold(m_lock);
    appendUnfinished();
}

bool DeliveryJournal::quitForced() {
    const std::unique_lock<std::mutex> hold(m_lock, std::try_to_lock);
    if (!hold.owns_lock()) return false;
    appendUnfinished();
    return true;
}

void DeliveryJournal::appendUnfinished() {
    QStringList open(m_open.begin(), m_open.end());
    open.sort();
    for (const QString& id : open) {
        QJsonArray kinds;
        for (const DestinationKind kind : m_chosen.value(id))
            kinds.append(rawValue(kind));
        append(compact(QJsonObject{{unfinishedKey, id}, {chosenKey, kinds}}));
    }
}

namespace {

// The name of the entry of `folder` that is the file of `device` and `inode`, if any.
std::optional<QString> findInode(const QString& folder, const QString& device, const QString& inode) {
    DIR* dir = ::opendir(PosixFile::encode(folder).constData());
    if (!dir) return std::nullopt;
    std::optional<QString> found;
    while (const dirent* entry = ::readdir(dir)) {
        if (QString::number(quint64(entry->d_ino)) != inode) continue;
        struct stat st {};
        if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
            QString::number(quint64(st.st_dev)) == device && QString::number(quint64(st.st_ino)) == inode) {
            found = QFile::decodeName(entry->d_name);
            break;
        }
    }
    ::closedir(dir);
    return found;
}

} // namespace

QHash<QString, DeliveryJournal::Pending> DeliveryJournal::takePending(const QString& keptFolder) {
    return take(keptFolder).pending;
}

DeliveryJournal::Taken DeliveryJournal::take(const QString& keptFolder) {
    const std::lock_guard<std::mutex> hold(m_lock);
    Taken taken;
    const std::optional<QByteArray> bytes = PosixFile::readAll(m_path);
    if (!bytes) {
        keepRoom();
        return taken;
    }

    struct Shot {
        QString file;
        std::optional<QString> device, inode;
        Pending pending;
        std::optional<ShotEntry> waiting;
        QList<QByteArray> lines;
    };
    QHash<QString, Shot> shots;
    QStringList order;
    QStringList waitOrder;
    struct Aside {
        QString file, identity;
        QByteArray line;
    };
    QHash<QString, Aside> asides;
    QStringList asideOrder;
    for (const QByteArray& line : bytes->split('\n')) {
        if (line.isEmpty()) continue;
        const QJsonObject object = QJsonDocument::fromJson(line).object();
        if (object.value(settledKey).isString()) {
            shots.remove(object.value(settledKey).toString());
            continue;
        }
        if (object.value(adoptedKey).isString()) {
            asides.remove(object.value(adoptedKey).toString());
            continue;
        }
        if (object.value(asideKey).isString()) {
            const QString id = object.value(asideKey).toString();
            Aside aside{object.value(fileKey).toString(), object.value(identityKey).toString(), line};
            if (id.isEmpty() || aside.file.isEmpty() || aside.identity.isEmpty()) continue;
            if (!asides.contains(id)) asideOrder << id;
            asides.insert(id, aside);
            continue;
        }
        if (object.value(unfinishedKey).isString()) {
            const auto it = shots.find(object.value(unfinishedKey).toString());
            if (it != shots.end()) {
                it->pending.unfinished = true;
                for (const QJsonValue& kind : object.value(chosenKey).toArray())
                    if (const std::optional<DestinationKind> chosen = fromRaw<DestinationKind>(kind.toString());
                        chosen && !it->pending.chosen.contains(*chosen))
                        it->pending.chosen << *chosen;
                it->lines << line;
            }
            continue;
        }
        const QString id = object.value(idKey).toString();
        if (object.value(lineKey).isObject()) {
            std::optional<ShotEntry> entry = ShotEntry::fromJson(object.value(lineKey).toObject());
            if (id.isEmpty() || !entry) continue;
            Shot& shot = shots[id];
            if (!shot.waiting) waitOrder << id;
            shot.pending.id = id;
            shot.waiting = std::move(entry);
            shot.lines << line;
            continue;
        }
        const QString file = object.value(fileKey).toString();
        const std::optional<Delivery> delivery = Delivery::fromJson(object.value(deliveryKey));
        if (id.isEmpty() || file.isEmpty() || (!delivery && object.value(begunKey) != QJsonValue(true))) continue;
        Shot& shot = shots[id];
        if (shot.file.isEmpty()) order << id;
        shot.file = file;
        if (object.value(deviceKey).isString()) shot.device = object.value(deviceKey).toString();
        if (object.value(inodeKey).isString()) shot.inode = object.value(inodeKey).toString();
        shot.pending.id = id;
        shot.pending.isPrivate = shot.pending.isPrivate || object.value(privateKey).toBool();
        if (delivery) shot.pending.deliveries << *delivery;
        shot.lines << line;
    }

    QByteArray kept;
    QSet<QString> done;
    // A shot whose line waits is that line, wherever its file went.
    for (const QString& id : waitOrder) {
        const auto it = shots.constFind(id);
        if (it == shots.cend() || !it->waiting || done.contains(id)) continue; // settled
        done.insert(id);
        taken.lines.append({id, *it->waiting});
        m_open.insert(id);
        for (const QByteArray& line : it->lines)
            kept += line + '\n';
    }
    for (const QString& id : order) {
        const auto it = shots.constFind(id);
        if (it == shots.cend() || done.contains(id)) continue; // settled
        done.insert(id);
        Pending pending = it->pending;
        struct stat st {};
        const bool there = ::stat(PosixFile::encode(it->file).constData(), &st) == 0 && S_ISREG(st.st_mode);
        if (there && ((it->device && *it->device != QString::number(quint64(st.st_dev))) ||
                      (it->inode && *it->inode != QString::number(quint64(st.st_ino)))))
            continue; // another file under the same name
        if (!there) {
            if (keptFolder.isEmpty() || !it->device || !it->inode) continue;
            pending.keptName = findInode(keptFolder, *it->device, *it->inode);
            if (!pending.keptName) continue; // gone
        } else if (!keptFolder.isEmpty() &&
                   QDir::cleanPath(QFileInfo(it->file).path()) == QDir::cleanPath(keptFolder)) {
            pending.keptName = QFileInfo(it->file).fileName(); // noted once it was kept already
        }
        taken.pending.insert(QDir::cleanPath(it->file), pending);
        m_open.insert(id);
        for (const QByteArray& line : it->lines)
            kept += line + '\n';
    }
    asideOrder.removeDuplicates();
    for (const QString& id : asideOrder) {
        const auto it = asides.constFind(id);
        if (it == asides.cend()) continue; // adopted
        // Only the very file that was set aside, never another one put under its name.
        if (identity(it->file) != it->identity) continue;
        taken.setAside.insert(QDir::cleanPath(it->file), id);
        m_asides.insert(id);
        kept += it->line + '\n';
    }
    if (kept.isEmpty())
        ::unlink(PosixFile::encode(m_path).constData());
    else if (!replaceFromRoom(kept))
        PosixFile::replacePrivately(m_path, kept);
    keepRoom();
    return taken;
}
