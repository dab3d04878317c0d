#pragma once

#include <QString>

#include <functional>

class CancelToken;

// Unpacks a tar archive (plain, gzip, xz, bzip2 or zstd; libarchive) into a folder, refusing the
// whole archive when any one entry would reach outside that folder: an absolute name, a ".."
// component, a symbolic link that is absolute, climbs out of the folder or runs through another
// link, a hard link to anything but an earlier file of the archive, or a device, FIFO or socket.
// Every entry is checked before the first byte is written.
namespace ArchiveUnpacker {

// Unpacks `archive` into the existing folder `into`, calling `progress` with the fraction of the
// archive read so far (0 to 1). Throws CoreError with a sentence when the archive is refused,
// damaged, cancelled or cannot be written; the folder may then hold part of it, and the caller
// removes it.
void unpack(const QString& archive, const QString& into, const std::function<void(double)>& progress = {},
            const CancelToken* cancel = nullptr);

} // namespace ArchiveUnpacker
