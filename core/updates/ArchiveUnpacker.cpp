#include "updates/ArchiveUnpacker.h"

#include "records/CoreError.h"
#include "records/Race.h"

#include <QByteArrayList>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QStorageInfo>

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <sys/stat.h>

namespace ArchiveUnpacker {

namespace {

using Reader = std::unique_ptr<struct archive, decltype(&archive_read_free)>;
using Writer = std::unique_ptr<struct archive, decltype(&archive_write_free)>;

[[noreturn]] void refuse(const QString& why) {
    throw CoreError(QStringLiteral("The update was refused: ") + why, CoreError::Domain::Other);
}

[[noreturn]] void damaged(struct archive* a) {
    const char* text = archive_error_string(a);
    throw CoreError(
        QStringLiteral("The update could not be unpacked") +
            (text && *text ? QStringLiteral(" (") + QString::fromUtf8(text) + QLatin1Char(')') : QString()) +
            QLatin1Char('.'),
        CoreError::Domain::Other);
}

QString shown(const QByteArray& name) {
    return QLatin1Char('"') + QString::fromUtf8(name.left(200)) + QLatin1Char('"');
}

// The components of a relative entry name with "." and empty parts dropped; refused when the name
// is empty, absolute or climbs with "..".
QByteArrayList components(const QByteArray& name) {
    if (name.isEmpty()) refuse(QStringLiteral("an entry has no name."));
    if (name.startsWith('/'))
        refuse(QStringLiteral("the entry ") + shown(name) + QStringLiteral(" is an absolute path."));
    QByteArrayList parts;
    for (const QByteArray& part : name.split('/')) {
        if (part.isEmpty() || part == ".") continue;
        if (part == "..")
            refuse(QStringLiteral("the entry ") + shown(name) + QStringLiteral(" climbs out with \"..\"."));
        parts << part;
    }
    if (parts.isEmpty()) refuse(QStringLiteral("an entry names the folder itself."));
    return parts;
}

// What the first pass learns and the second pass holds each entry to.
struct Plan {
    QSet<QByteArray> files; // regular files, by normalised name
    QSet<QByteArray> links; // symbolic links, by normalised name
    QSet<QByteArray> folders; // folders, by normalised name
    qint64 room = 0;        // what the entries take on disk, by their headers
};

// An entry's share of the disk: its stated size in whole blocks, and one block for its own
// record, so a flood of empty entries counts as well as one huge file.
constexpr qint64 diskBlock = 4096;
qint64 roomOf(struct archive_entry* header, bool hasData) {
    const qint64 size = hasData && archive_entry_size_is_set(header) ? archive_entry_size(header) : 0;
    const qint64 stated = std::clamp<qint64>(size, 0, qint64(1) << 56); // past any disk
    return diskBlock + (stated + diskBlock - 1) / diskBlock * diskBlock;
}

QString megabytes(qint64 bytes) {
    return QString::number(double(bytes) / 1e6, 'f', 1) + QStringLiteral(" MB");
}

QByteArray joined(const QByteArrayList& parts) {
    return parts.join('/');
}

// A symbolic link stays inside when its target is relative and, walked from the link's own folder,
// never climbs above the top and never steps through another link of the archive (a link to "."
// followed by ".." would otherwise leave).
void checkSymlink(const QByteArrayList& at, const QByteArray& target, const QSet<QByteArray>& links) {
    const QByteArray name = joined(at);
    if (target.isEmpty())
        refuse(QStringLiteral("the link ") + shown(name) + QStringLiteral(" points nowhere."));
    if (target.startsWith('/'))
        refuse(QStringLiteral("the link ") + shown(name) + QStringLiteral(" points outside the update."));
    QByteArrayList walk = at.mid(0, at.size() - 1);
    const QByteArrayList steps = target.split('/');
    for (qsizetype i = 0; i < steps.size(); ++i) {
        const QByteArray& step = steps.at(i);
        if (step.isEmpty() || step == ".") continue;
        if (step == "..") {
            if (walk.isEmpty())
                refuse(QStringLiteral("the link ") + shown(name) +
                       QStringLiteral(" points outside the update."));
            walk.removeLast();
            continue;
        }
        walk << step;
        const bool more = i + 1 < steps.size();
        if (more && links.contains(joined(walk)))
            refuse(QStringLiteral("the link ") + shown(name) + QStringLiteral(" runs through another link."));
    }
}

struct Entry {
    QByteArrayList parts;
    mode_t type = 0;
    QByteArray symlink;
    QByteArray hardlink; // normalised
};

// Checks one header; `plan` holds what came before it (and, in the second pass, every link).
Entry check(struct archive_entry* header, const Plan& plan) {
    Entry entry;
    const char* raw = archive_entry_pathname(header);
    entry.parts = components(raw ? QByteArray(raw) : QByteArray());
    const QByteArray name = joined(entry.parts);
    if (const char* hard = archive_entry_hardlink(header)) {
        const QByteArray target = joined(components(QByteArray(hard)));
        if (!plan.files.contains(target))
            refuse(QStringLiteral("the hard link ") + shown(name) +
                   QStringLiteral(" does not point at a file of the update."));
        // A name that is a link or a folder anywhere in the archive may be one when this entry is
        // written, whatever came first: a hard link to a symbolic link is that link again in another
        // folder, where its target may lead outside.
        if (plan.links.contains(target) || plan.folders.contains(target))
            refuse(QStringLiteral("the hard link ") + shown(name) +
                   QStringLiteral(" points at a link or a folder, not at a file of the update."));
        entry.hardlink = target;
        entry.type = AE_IFREG;
        return entry;
    }
    entry.type = archive_entry_filetype(header);
    switch (entry.type) {
    case AE_IFREG:
    case AE_IFDIR:
        break;
    case AE_IFLNK: {
        const char* target = archive_entry_symlink(header);
        entry.symlink = target ? QByteArray(target) : QByteArray();
        checkSymlink(entry.parts, entry.symlink, plan.links);
        break;
    }
    default:
        refuse(QStringLiteral("the entry ") + shown(name) + QStringLiteral(" is a device, pipe or socket."));
    }
    return entry;
}

Reader open(const QString& archive) {
    Reader reader(archive_read_new(), &archive_read_free);
    archive_read_support_filter_all(reader.get());
    archive_read_support_format_tar(reader.get());
    if (archive_read_open_filename(reader.get(), QFile::encodeName(archive).constData(), 64 * 1024) !=
        ARCHIVE_OK)
        damaged(reader.get());
    return reader;
}

void stopIfCancelled(const CancelToken* cancel) {
    if (cancel && cancel->cancelled())
        throw CoreError(QStringLiteral("The update was cancelled."), CoreError::Domain::Other, 1);
}

// First pass: every header, no data written.
Plan survey(const QString& archive, const CancelToken* cancel) {
    Plan plan;
    // Links first, so a link that runs through a later link is caught too.
    QList<std::pair<QByteArrayList, QByteArray>> symlinks;
    QList<std::pair<QByteArray, QByteArray>> hardlinks; // name, target
    Reader reader = open(archive);
    struct archive_entry* header = nullptr;
    int status = ARCHIVE_OK;
    while ((status = archive_read_next_header(reader.get(), &header)) == ARCHIVE_OK) {
        stopIfCancelled(cancel);
        const Entry entry = check(header, plan);
        const QByteArray name = joined(entry.parts);
        if (entry.type == AE_IFREG) plan.files.insert(name);
        const qint64 room = roomOf(header, entry.type == AE_IFREG && entry.hardlink.isEmpty());
        plan.room = plan.room > std::numeric_limits<qint64>::max() - room ? std::numeric_limits<qint64>::max()
                                                                          : plan.room + room;
        if (entry.type == AE_IFDIR) plan.folders.insert(name);
        if (entry.type == AE_IFLNK) {
            plan.links.insert(name);
            symlinks.append({entry.parts, entry.symlink});
        }
        if (!entry.hardlink.isEmpty()) hardlinks.append({name, entry.hardlink});
        if (archive_read_data_skip(reader.get()) != ARCHIVE_OK) damaged(reader.get());
    }
    if (status != ARCHIVE_EOF) damaged(reader.get());
    for (const auto& [at, target] : symlinks)
        checkSymlink(at, target, plan.links);
    // Links and folders later in the archive count for the hard links before them too.
    for (const auto& [name, target] : hardlinks)
        if (plan.links.contains(target) || plan.folders.contains(target))
            refuse(QStringLiteral("the hard link ") + shown(name) +
                   QStringLiteral(" points at a link or a folder, not at a file of the update."));
    return plan;
}

void copyData(struct archive* from, struct archive* to, const CancelToken* cancel) {
    const void* block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    for (;;) {
        stopIfCancelled(cancel);
        const int status = archive_read_data_block(from, &block, &size, &offset);
        if (status == ARCHIVE_EOF) return;
        if (status != ARCHIVE_OK) damaged(from);
        if (archive_write_data_block(to, block, size, offset) != ARCHIVE_OK) damaged(to);
    }
}

} // namespace

QString roomRefusal(qint64 unpackedBytes, qint64 archiveBytes, qint64 freeBytes) {
    const qint64 allowed = std::max(minRoom, archiveBytes > std::numeric_limits<qint64>::max() / maxExpansion
                                                 ? std::numeric_limits<qint64>::max()
                                                 : archiveBytes * maxExpansion);
    if (unpackedBytes > allowed)
        return QStringLiteral("The update was refused: it would unpack to ") + megabytes(unpackedBytes) +
               QStringLiteral(", far more than its download of ") + megabytes(archiveBytes) +
               QLatin1Char('.');
    if (freeBytes >= 0 && unpackedBytes > freeBytes - spareRoom)
        return QStringLiteral("There is not enough free space to unpack the update: it needs ") +
               megabytes(unpackedBytes + spareRoom) + QStringLiteral(" and the disk has ") +
               megabytes(std::max<qint64>(freeBytes, 0)) + QStringLiteral(" free.");
    return {};
}

void unpack(const QString& archive, const QString& into, const std::function<void(double)>& progress,
            const CancelToken* cancel) {
    const Plan plan = survey(archive, cancel);

    const qint64 total = QFile(archive).size();
    QStorageInfo disk(into);
    const qint64 free = disk.isValid() && disk.isReady() ? disk.bytesAvailable() : -1;
    if (const QString refusal = roomRefusal(plan.room, total, free); !refusal.isEmpty())
        throw CoreError(refusal, CoreError::Domain::Other);

    // The names were checked to be relative; the folder (without links in its own path) is put in
    // front of them here, so the writer sees absolute names by design and still refuses ".." and
    // writing through a link on its own.
    const QString canonical = QFileInfo(into).canonicalFilePath();
    if (canonical.isEmpty()) throw CoreError::posix(ENOENT, into);
    const QByteArray root = QFile::encodeName(canonical);
    Reader reader = open(archive);
    Writer writer(archive_write_disk_new(), &archive_write_free);
    archive_write_disk_set_options(writer.get(), ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_PERM |
                                                     ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                                     ARCHIVE_EXTRACT_SECURE_NODOTDOT);
    Plan seen;
    seen.links = plan.links;
    seen.folders = plan.folders;
    struct archive_entry* header = nullptr;
    int status = ARCHIVE_OK;
    while ((status = archive_read_next_header(reader.get(), &header)) == ARCHIVE_OK) {
        stopIfCancelled(cancel);
        const Entry entry = check(header, seen);
        const QByteArray name = joined(entry.parts);
        if (entry.type == AE_IFREG) seen.files.insert(name);
        archive_entry_set_pathname(header, (root + '/' + name).constData());
        if (!entry.hardlink.isEmpty())
            archive_entry_set_hardlink(header, (root + '/' + entry.hardlink).constData());
        // Never a set-user or set-group bit, whatever the archive says.
        archive_entry_set_perm(header, archive_entry_perm(header) & 0777);
        if (archive_write_header(writer.get(), header) != ARCHIVE_OK) damaged(writer.get());
        if (entry.type == AE_IFREG && entry.hardlink.isEmpty()) copyData(reader.get(), writer.get(), cancel);
        if (archive_write_finish_entry(writer.get()) != ARCHIVE_OK) damaged(writer.get());
        if (progress && total > 0)
            progress(std::min(1.0, double(archive_filter_bytes(reader.get(), -1)) / double(total)));
    }
    if (status != ARCHIVE_EOF) damaged(reader.get());
    if (archive_write_close(writer.get()) != ARCHIVE_OK) damaged(writer.get());
    if (progress) progress(1.0);
}

} // namespace ArchiveUnpacker
