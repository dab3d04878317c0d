// The libarchive entry points the updater uses, forwarding to libarchive opened at the first call
// (see LazyLibrary.h), so that the resident application maps it, and the compression libraries it
// pulls in, only when an update is unpacked. Without the library each answers as the call would
// fail: ARCHIVE_FATAL, nullptr or 0. Compiled with hidden visibility: these definitions never take
// the place of the library's own.
#include <archive.h>
#include <archive_entry.h>

#include "platform/LazyLibrary.h"

namespace {

LazyLibrary& libarchive() {
    static LazyLibrary library("libarchive.so.13");
    return library;
}

} // namespace

#define VANTREL_ARCHIVE(...) VANTREL_LAZY_FORWARD(libarchive(), __VA_ARGS__)
#define VANTREL_ARCHIVE_VOID(...) VANTREL_LAZY_FORWARD_VOID(libarchive(), __VA_ARGS__)

// Reading the release archive.
VANTREL_ARCHIVE(struct archive*, archive_read_new, nullptr, (), ())
VANTREL_ARCHIVE(int, archive_read_support_filter_all, ARCHIVE_FATAL, (struct archive * a), (a))
VANTREL_ARCHIVE(int, archive_read_support_format_tar, ARCHIVE_FATAL, (struct archive * a), (a))
VANTREL_ARCHIVE(int, archive_read_open_filename, ARCHIVE_FATAL,
                (struct archive * a, const char* name, size_t blockSize), (a, name, blockSize))
VANTREL_ARCHIVE(int, archive_read_next_header, ARCHIVE_FATAL,
                (struct archive * a, struct archive_entry** entry), (a, entry))
VANTREL_ARCHIVE(int, archive_read_data_block, ARCHIVE_FATAL,
                (struct archive * a, const void** buffer, size_t* size, la_int64_t* offset),
                (a, buffer, size, offset))
VANTREL_ARCHIVE(int, archive_read_data_skip, ARCHIVE_FATAL, (struct archive * a), (a))
VANTREL_ARCHIVE(int, archive_read_free, ARCHIVE_FATAL, (struct archive * a), (a))
VANTREL_ARCHIVE(const char*, archive_error_string, nullptr, (struct archive * a), (a))
VANTREL_ARCHIVE(la_int64_t, archive_filter_bytes, 0, (struct archive * a, int filter), (a, filter))

// Writing to disk.
VANTREL_ARCHIVE(struct archive*, archive_write_disk_new, nullptr, (), ())
VANTREL_ARCHIVE(int, archive_write_disk_set_options, ARCHIVE_FATAL, (struct archive * a, int flags),
                (a, flags))
VANTREL_ARCHIVE(int, archive_write_header, ARCHIVE_FATAL, (struct archive * a, struct archive_entry* entry),
                (a, entry))
VANTREL_ARCHIVE(la_ssize_t, archive_write_data_block, ARCHIVE_FATAL,
                (struct archive * a, const void* buffer, size_t size, la_int64_t offset),
                (a, buffer, size, offset))
VANTREL_ARCHIVE(int, archive_write_finish_entry, ARCHIVE_FATAL, (struct archive * a), (a))
VANTREL_ARCHIVE(int, archive_write_close, ARCHIVE_FATAL, (struct archive * a), (a))
VANTREL_ARCHIVE(int, archive_write_free, ARCHIVE_FATAL, (struct archive * a), (a))

// Entries.
VANTREL_ARCHIVE(__LA_MODE_T, archive_entry_filetype, 0, (struct archive_entry * entry), (entry))
VANTREL_ARCHIVE(__LA_MODE_T, archive_entry_perm, 0, (struct archive_entry * entry), (entry))
VANTREL_ARCHIVE(const char*, archive_entry_pathname, nullptr, (struct archive_entry * entry), (entry))
VANTREL_ARCHIVE(const char*, archive_entry_hardlink, nullptr, (struct archive_entry * entry), (entry))
VANTREL_ARCHIVE(const char*, archive_entry_symlink, nullptr, (struct archive_entry * entry), (entry))
VANTREL_ARCHIVE(la_int64_t, archive_entry_size, 0, (struct archive_entry * entry), (entry))
VANTREL_ARCHIVE(int, archive_entry_size_is_set, 0, (struct archive_entry * entry), (entry))
VANTREL_ARCHIVE_VOID(archive_entry_set_pathname, (struct archive_entry * entry, const char* name),
                     (entry, name))
VANTREL_ARCHIVE_VOID(archive_entry_set_hardlink, (struct archive_entry * entry, const char* name),
                     (entry, name))
VANTREL_ARCHIVE_VOID(archive_entry_set_perm, (struct archive_entry * entry, __LA_MODE_T mode), (entry, mode))
