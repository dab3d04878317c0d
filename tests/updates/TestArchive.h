/*
 * Turns a list of plain Entry values into an archive on disk. The small helpers fill in one Entry
 * for one kind of member, bundle() joins two of them, and write() walks the list once and passes
 * each to libarchive. Names and link targets go in unchecked and repeated names are kept, so a
 * test can describe members that an unpacker should refuse. Calls share no state.
 */
#pragma once

// Writes tar.gz archives entry by entry (libarchive), hostile ones included, for the tests of
// unpacking and of whole updates.
#include <QByteArray>
#include <QFile>
#include <QList>

#include <archive.h>
#include <archive_entry.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace TestArchive {

// The helpers fill this by position, so the order of the fields matters. write() uses data for
// regular files without a hard link target and ignores it otherwise.
struct Entry {
    QByteArray name;
    mode_t type = AE_IFREG;
    QByteArray data;
    QByteArray link; // a symbolic link's target
    QByteArray hard; // a hard link's target
    int perm = 0644;
};

inline Entry file(const QByteArray& name, const QByteArray& data = "bytes", int perm = 0644) {
    return Entry{name, AE_IFREG, data, {}, {}, perm};
}
inline Entry folder(const QByteArray& name) {
    return Entry{name, AE_IFDIR, {}, {}, {}, 0755};
}
inline Entry symlink(const QByteArray& name, const QByteArray& target) {
    return Entry{name, AE_IFLNK, {}, target, {}, 0777};
}
// Tar marks a hard link by its target, not by a file type of its own, so the type stays regular
// and no data follows.
inline Entry hardlink(const QByteArray& name, const QByteArray& target) {
    return Entry{name, AE_IFREG, {}, {}, target, 0644};
}
inline Entry special(const QByteArray& name, mode_t type) {
    return Entry{name, type, {}, {}, {}, 0644};
}

// A bundle's two files: "Vantrel/Info.json" of build `version` and the program "Vantrel/vantrel".
inline QList<Entry> bundle(const QByteArray& version, const QByteArray& program) {
    // No entry is made for the folder "Vantrel" itself, so the unpacker has to create it. The
    // program gets 0755 to be executable.
    return {file("Vantrel/Info.json",
                 "{\"CFBundleIdentifier\":\"com.orvane.vantrel\",\"CFBundleVersion\":\"" + version + "\"}"),
            file("Vantrel/vantrel", program, 0755)};
}

// Writes a gzip-compressed tar archive of `entries`, in order.
inline bool write(const QString& path, const QList<Entry>& entries) {
    struct archive* a = archive_write_new();
    archive_write_set_format_pax_restricted(a);
    archive_write_add_filter_gzip(a);
    if (archive_write_open_filename(a, QFile::encodeName(path).constData()) != ARCHIVE_OK) {
        archive_write_free(a);
        return false;
    }
    for (const Entry& e : entries) {
        struct archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, e.name.constData());
        archive_entry_set_filetype(entry, e.type);
        archive_entry_set_perm(entry, e.perm);
        if (!e.link.isEmpty()) archive_entry_set_symlink(entry, e.link.constData());
        if (!e.hard.isEmpty()) archive_entry_set_hardlink(entry, e.hard.constData());
        // Device nodes carry a device number in their header; other types have none.
        if (e.type == AE_IFCHR || e.type == AE_IFBLK) archive_entry_set_rdev(entry, makedev(1, 3));
        const bool body = e.type == AE_IFREG && e.hard.isEmpty();
        // The tar header states the size, so it must be set before the header is written and equal
        // the data that follows: 5 for the default "bytes", 0 for links and folders.
        archive_entry_set_size(entry, body ? e.data.size() : 0);
        archive_write_header(a, entry);
        if (body && !e.data.isEmpty()) archive_write_data(a, e.data.constData(), size_t(e.data.size()));
        archive_entry_free(entry);
    }
    // Closing writes out what gzip and tar still hold, so an error can first show here. The result
    // is taken before the handle is freed.
    const bool ok = archive_write_close(a) == ARCHIVE_OK;
    archive_write_free(a);
    return ok;
}

} // namespace TestArchive
