#pragma once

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
};

// Reads the image through `fd`. Raises PlatformError for a format that is
// not a raw FAT volume, an MBR disk with a FAT partition or a fixed VHD,
// and for an image that is shorter than its volume.
ImageLayout ReadImageLayout(int fd, const QString& shownImage);
