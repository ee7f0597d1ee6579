#pragma once

#include "disk_format.h"

#include <QString>

#include <cstdint>

// Where the FAT volume of a disk image lies, found from the image's own
// bytes (never from its name). An image that Korvane cannot edit is refused
// with a message that names its format and how to make a raw image of it.
struct ImageLayout {
    std::uint64_t offset = 0;      // where the volume starts
    std::uint64_t volumeBytes = 0; // how long the boot sector says it is
    int bits = 0;                  // 12, 16 or 32
    // The bytes of one cluster, the unit a file takes room in; at least 1.
    std::uint64_t clusterBytes = 1;
    int partition = 0; // the MBR entry's number, 1-4; 0 where the volume is the whole image
    // The bytes that the drive may span: its partition's length, or the
    // disk's where the volume is the whole image.
    std::uint64_t partitionBytes = 0;
    // Why the volume must not be written, in a full sentence, or "" where it
    // may be: mtools writes wherever the boot sector says the volume lies,
    // so a volume that the partition table does not give it whole is only
    // ever read.
    QString notWritable;
};

// The container of the disk file on `fd`, told by its signature (its first
// bytes, a VHD's footer). Raises PlatformError for what the image drive does
// not open: an ESX sparse VMDK, and a differencing VHD or VDI, which QEMU would open as
// if it stood alone, without its parent's bytes (so the VHD footer's disk
// type and the VDI header's image type are read here).
DiskFormat DiskFormatOf(int fd, const QString& shownImage);

// Reads the image through `fd`. Raises PlatformError for a format that is
// not a raw FAT volume, an MBR disk with a FAT partition or a fixed VHD,
// for an image that is shorter than its volume, and for a chosen partition
// that is empty, extended or starts beyond the disk's end. A partition that
// its volume overruns, that overlaps another or that the disk cuts short
// is read but given a `notWritable`.
ImageLayout ReadImageLayout(int fd, const QString& shownImage);
