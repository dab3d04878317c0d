#include "records/DeliveryJournal.h"

#include "records/FlightRecorder.h"
#include "records/OversizeFile.h"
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

QString DeliveryJournal::fileOf(int slot) const {
    if (slot == 0) return m_path;
    const QFileInfo info(m_path);
    const QString suffix = info.suffix().isEmpty() ? QString() : QLatin1Char('.') + info.suffix();
    return info.path() + QLatin1Char('/') + info.completeBaseName() + QLatin1Char('-') + QString::number(slot) +
           suffix;
}

QString DeliveryJournal::roomOf(int slot) const {
    return fileOf(slot) + QStringLiteral(".reserve");
}

bool DeliveryJournal::usable(int slot) const {
    return !m_heldBack.contains(slot) &&
           PosixFile::kindOf(PosixFile::encode(fileOf(slot))) != PosixFile::Kind::other &&
           PosixFile::kindOf(PosixFile::encode(roomOf(slot))) != PosixFile::Kind::other;
}

void DeliveryJournal::keepInPlace() {
    if (m_slot < names && !usable(m_slot)) moveOn();
}

int DeliveryJournal::nextUsable(int after) const {
    int next = after + 1;
    while (next < names && !usable(next))
        ++next;
    return next;
}

void DeliveryJournal::whenInMemory(std::function<void()> listener) {
    const std::lock_guard<std::mutex> hold(m_lock);
    m_inMemoryListener = std::move(listener);
}

void DeliveryJournal::said(int from, int to) {
    m_slot = to;
    if (to >= names && !m_inMemory.exchange(true) && m_inMemoryListener) m_inMemoryListener();
    const QByteArray file = PosixFile::encode(fileOf(from));
    const bool fileTaken = m_heldBack.contains(from) || PosixFile::kindOf(file) == PosixFile::Kind::other;
    FlightRecorder::shared().record(
        to < names ? QStringLiteral("journal-moved") : QStringLiteral("journal-in-memory"),
        {{QStringLiteral("refused"), QFileInfo(fileTaken ? fileOf(from) : roomOf(from)).fileName()},
         {QStringLiteral("type"), PosixFile::describe(fileTaken ? file : PosixFile::encode(roomOf(from)))},
         {QStringLiteral("to"), to < names ? QFileInfo(fileOf(to)).fileName() : QStringLiteral("memory")}});
}

void DeliveryJournal::moveOn() {
    const int from = m_slot;
    said(from, nextUsable(from));
    if (m_slot >= names) return; // the notes of this run live on in memory alone
    keepRoom();
    rewrite(m_lines);
    // What the earlier name held is in the new file now; of it only files of ours go.
    (void)PosixFile::removeRegular(PosixFile::encode(fileOf(from)));
    (void)PosixFile::removeRegular(PosixFile::encode(roomOf(from)));
}

void DeliveryJournal::append(const QByteArray& line) {
    m_lines += line + '\n';
    if (m_slot >= names) return;
    // Something else under the name, found before the note or by it: the notes, this one with
    // them, go on under the next name.
    if (!usable(m_slot) || (!appendToFile(line) && !usable(m_slot))) moveOn();
}

bool DeliveryJournal::appendToFile(const QByteArray& line) {
    const QByteArray path = PosixFile::encode(fileOf(m_slot));
    const int flags = O_WRONLY | O_APPEND | O_NOFOLLOW;
    int fd = PosixFile::openRegular(path, flags);
    if (fd < 0 && errno == ENOENT) {
        // A new journal starts as the room kept for it: its notes go into space it holds already.
        fd = fileFromRoom();
        if (fd < 0) fd = PosixFile::openRegular(path, flags | O_CREAT | O_EXCL, 0600);
        if (fd < 0 && errno == ENOENT && PosixFile::makeFolders(QFileInfo(m_path).path(), 0700) == 0)
            fd = PosixFile::openRegular(path, flags | O_CREAT | O_EXCL, 0600);
    }
    if (fd < 0) return false; // the shot's own line still says what happened once it is written
    // A line torn by an earlier end of the process gets a line of its own before this one.
    QByteArray out = line + '\n';
    struct stat st {};
    const bool sized = ::fstat(fd, &st) == 0;
    if (sized && st.st_size > 0) {
        char last = '\n';
        if (::pread(fd, &last, 1, st.st_size - 1) == 1 && last != '\n') out.prepend('\n');
    }
    // Whole or not at all: what a full disk let through of it is cut off again.
    const bool written = PosixFile::appendWhole(fd, out) == 0;
    ::close(fd);
    return written;
}

int DeliveryJournal::fileFromRoom() {
    const QByteArray room = PosixFile::encode(roomOf(m_slot));
    const QByteArray path = PosixFile::encode(fileOf(m_slot));
    const int fd = PosixFile::openRegular(room, O_WRONLY | O_NOFOLLOW);
    if (fd < 0) return -1;
    struct stat held {}, now {};
    // Only the very file that was looked at becomes the journal: were something else put under the
    // room's name in between, it is not used (and stays where it went).
    const bool made = ::fstat(fd, &held) == 0 && held.st_size == 0 && PosixFile::renameNoReplace(room, path) == 0 &&
                      ::lstat(path.constData(), &now) == 0 && now.st_dev == held.st_dev && now.st_ino == held.st_ino;
    const int flags = made ? ::fcntl(fd, F_GETFL) : -1;
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_APPEND) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

void DeliveryJournal::keepRoom() {
    if (m_slot >= names) return;
    const QByteArray path = PosixFile::encode(roomOf(m_slot));
    struct stat st {};
    if (::lstat(path.constData(), &st) == 0) {
        if (!S_ISREG(st.st_mode)) return; // not ours: left alone, and the journal moves on at its next note
        if (st.st_size == 0 && qint64(st.st_blocks) * 512 >= roomBytes) return;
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
    const QByteArray room = PosixFile::encode(roomOf(m_slot));
    const QByteArray path = PosixFile::encode(fileOf(m_slot));
    const int fd = PosixFile::openRegular(room, O_WRONLY | O_NOFOLLOW);
    if (fd < 0) return false;
    struct stat st {}, now {};
    bool done = ::fstat(fd, &st) == 0 && st.st_size == 0 && PosixFile::writeAll(fd, bytes) == 0 && ::fsync(fd) == 0;
    // Only a file of ours is replaced.
    done = done && PosixFile::kindOf(path) != PosixFile::Kind::other &&
           ::rename(room.constData(), path.constData()) == 0;
    done = done && ::lstat(path.constData(), &now) == 0 && now.st_dev == st.st_dev && now.st_ino == st.st_ino;
    ::close(fd);
    if (!done) (void)PosixFile::removeRegular(room);
    return done;
}

void DeliveryJournal::rewrite(const QByteArray& bytes) {
    if (m_slot >= names) return;
    const QString path = fileOf(m_slot);
    if (bytes.isEmpty())
        (void)PosixFile::removeRegular(PosixFile::encode(path));
    else if (!replaceFromRoom(bytes))
        PosixFile::replacePrivately(path, bytes);
}

bool DeliveryJournal::removeIfEmpty() {
    if (!m_open.isEmpty() || !m_asides.isEmpty()) return false;
    m_lines.clear();
    keepInPlace();
    rewrite({});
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
    // Every name the journal may have had. Its lines are under one of them, but for an end between
    // carrying them over to the next name and removing the earlier file: the same line twice counts
    // once.
    QByteArray read;
    QSet<QByteArray> seen;
    m_heldBack.clear();
    for (int slot = 0; slot < names; ++slot) {
        const int fd = PosixFile::openRegular(fileOf(slot), O_RDONLY | O_NOFOLLOW);
        if (fd < 0) continue;
        int error = 0;
        const std::optional<QByteArray> bytes = PosixFile::readAll(fd, &error, maxBytes);
        struct stat st {};
        const qint64 size = ::fstat(fd, &st) == 0 ? qint64(st.st_size) : -1;
        ::close(fd);
        // One that could not be set aside stays as it is: the journal does without that name.
        if (error == EFBIG && OversizeFile::setAside(fileOf(slot), size, maxBytes).isEmpty()) m_heldBack.insert(slot);
        for (const QByteArray& line : bytes.value_or(QByteArray()).split('\n'))
            if (!line.isEmpty() && !seen.contains(line)) {
                seen.insert(line);
                read += line + '\n';
            }
    }
    // The first name that holds nothing but files of ours.
    m_slot = 0;
    m_inMemory = false;
    if (!usable(0)) said(0, nextUsable(0));
    const std::optional<QByteArray> bytes = read;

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
    m_lines = kept;
    rewrite(kept);
    // The other names' files are carried over now; their rooms are not needed.
    for (int slot = 0; slot < names; ++slot) {
        if (slot == m_slot || m_heldBack.contains(slot)) continue;
        (void)PosixFile::removeRegular(PosixFile::encode(fileOf(slot)));
        (void)PosixFile::removeRegular(PosixFile::encode(roomOf(slot)));
    }
    keepRoom();
    return taken;
}
