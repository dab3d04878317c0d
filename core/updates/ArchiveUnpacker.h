#pragma once

#include <QString>

#include <functional>

class CancelToken;

// Unpacks a tar archive (plain, gzip, xz, bzip2 or zstd; libarchive) into a folder, refusing the
// whole archive when any one entry would reach outside that folder: an absolute name, a ".."
// component, a symbolic link that is absolute, climbs out of the folder or runs through another
// link, a hard link to anything but an earlier file of the archive (or to a name that is a link or
// a folder anywhere in it), or a device, FIFO or socket.
// Every entry is checked before the first byte is written, and so is the room the whole archive
// would take once unpacked: never far more than the archive itself, never more than the disk has.
namespace ArchiveUnpacker {

// How much larger than the archive its unpacked files may be, and the room any archive may take.
inline constexpr qint64 maxExpansion = 16;
inline constexpr qint64 minRoom = 16LL * 1024 * 1024;
// What is left free on the disk after unpacking.
inline constexpr qint64 spareRoom = 64LL * 1024 * 1024;

// The sentence that refuses an archive of `archiveBytes` whose entries take `unpackedBytes` once
// unpacked onto a disk with `freeBytes` free (negative: unknown); empty when it fits.
QString roomRefusal(qint64 unpackedBytes, qint64 archiveBytes, qint64 freeBytes);

// Unpacks `archive` into the existing folder `into`, calling `progress` with the fraction of the
// archive read so far (0 to 1). Throws CoreError with a sentence when the archive is refused (an
// entry reaching outside, or more room than roomRefusal allows), damaged, cancelled or cannot be
// written; the folder may then hold part of it, and the caller
// removes it.
void unpack(const QString& archive, const QString& into, const std::function<void(double)>& progress = {},
            const CancelToken* cancel = nullptr);

} // namespace ArchiveUnpacker
