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
    const int flags = O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW;
    int fd = ::open(path.constData(), flags, 0600);
    if (fd < 0 && errno == ENOENT && PosixFile::makeFolders(QFileInfo(m_path).path(), 0700) == 0)
        fd = ::open(path.constData(), flags, 0600);
    if (fd < 0) return; // the shot's own line still says what happened once it is written
    // A line torn by an earlier end of the process gets a line of its own before this one.
    QByteArray out = line + '\n';
    struct stat st {};
    if (::fstat(fd, &st) == 0 && st.st_size > 0) {
        char last = '\n';
        if (::pread(fd, &last, 1, st.st_size - 1) == 1 && last != '\n') out.prepend('\n');
    }
    (void)PosixFile::writeAll(fd, out); // one write call for a line of this size
    ::close(fd);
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
    if (m_open.isEmpty()) {
        // Nothing in flight: nothing here is needed any more.
        ::unlink(PosixFile::encode(m_path).constData());
        return;
    }
    append(compact(QJsonObject{{settledKey, id}}));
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
    const std::lock_guard<std::mutex> hold(m_lock);
    QHash<QString, Pending> byFile;
    const std::optional<QByteArray> bytes = PosixFile::readAll(m_path);
    if (!bytes) return byFile;

    struct Shot {
        QString file;
        std::optional<QString> device, inode;
        Pending pending;
        QList<QByteArray> lines;
    };
    QHash<QString, Shot> shots;
    QStringList order;
    for (const QByteArray& line : bytes->split('\n')) {
        if (line.isEmpty()) continue;
        const QJsonObject object = QJsonDocument::fromJson(line).object();
        if (object.value(settledKey).isString()) {
            shots.remove(object.value(settledKey).toString());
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
    for (const QString& id : order) {
        const auto it = shots.constFind(id);
        if (it == shots.cend()) continue; // settled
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
        byFile.insert(QDir::cleanPath(it->file), pending);
        m_open.insert(id);
        for (const QByteArray& line : it->lines)
            kept += line + '\n';
    }
    if (kept.isEmpty())
        ::unlink(PosixFile::encode(m_path).constData());
    else
        PosixFile::replacePrivately(m_path, kept);
    return byFile;
}
