#pragma once

#include <blkid/blkid.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>

// libblkid's probes over a range of a descriptor that the caller opened, so
// that libblkid opens nothing of its own. A probe only reads, with lseek and
// read: the descriptor's file offset moves (Korvane's own reads are preads).

struct DiskProbeFree {
    void operator()(blkid_probe probe) const { blkid_free_probe(probe); }
};
using DiskProbe = std::unique_ptr<std::remove_pointer_t<blkid_probe>, DiskProbeFree>;

// A probe over `size` bytes of `fd` from `offset`, or null where libblkid
// will not take them. A size of 0 stands for all that follows `offset` (a
// block device's size libblkid asks the device). Nothing is probed yet.
DiskProbe ProbeRange(int fd, std::uint64_t offset, std::uint64_t size);

// A value that the probe's last run found ("TYPE", "PTTYPE"...), "" where it
// found none.
std::string ProbedValue(blkid_probe probe, const char* name);

// A FAT file system as libblkid's superblock probe sees it.
struct ProbedFat {
    int bits = 0;      // 12, 16 or 32; 0 where libblkid names no version
    std::string label; // the root folder's label entry, as stored, trailing spaces cut
    std::string uuid;  // the volume serial as libblkid writes it ("D154-4B92"), "" where none
};

// The FAT file system in the range, by libblkid's judgement alone, or none.
std::optional<ProbedFat> ProbeFat(int fd, std::uint64_t offset, std::uint64_t size);
