#pragma once

#include "interleaved.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

// The disk-image rows, against plain mtools doing the same work with the
// same output. A session's first listing of a 2,000-file folder (the map
// read, the folder found, listed) against one mdir of the folder's path, its
// line parsed, and one mdir of the folder; a look-up three folders deep
// against one mdir of the path; a later replacement of a 128 KiB file in a
// FAT16 image against the same crash-safe mtools steps spawned directly
// with the same flushes.
Pair ImageFirstListing(const std::filesystem::path& fixturesRoot, int repetitions);
Pair ImageLookUpThreeDeep(const std::filesystem::path& fixturesRoot, int repetitions);
Pair ImageReplacement(const std::filesystem::path& fixturesRoot, int repetitions);
// The drive map whose c: is the FAT16 image of those listings (BIG with
// 2,000 files, ONE\TWO\THREE\LOGOW.SYS), made where it is missing.
std::filesystem::path ImageListMap(const std::filesystem::path& fixturesRoot);

// A FAT32 image whose WINDOWS holds LOGOW.SYS among 65,000 files, made anew
// and checked; how long the making took, or -1 when it failed.
double MakeCrowdedImage(const std::filesystem::path& fixturesRoot);
// A later install of the session into that folder, against the same mtools
// commands spawned directly with the same flushes, without fsck.fat.
Pair CrowdedInstall(const std::filesystem::path& fixturesRoot, int repetitions);
// The session's check, fsck.fat -n on that image.
Timings CrowdedCheck(const std::filesystem::path& fixturesRoot, int repetitions);

// An MBR disk image, sparse, with one 4 GiB FAT32 partition; how long that
// took, or -1.
double MakeLargeDisk(const std::filesystem::path& fixturesRoot);
// What the first install of a session onto it holds at its peak, in bytes
// above idle: this process, each child by its command, and the system's
// shared memory (memfds among it).
struct InstallMemory {
    std::uint64_t korvane = 0;
    std::map<std::string, std::uint64_t> children;
    std::uint64_t shmem = 0;
    double seconds = 0;
};
InstallMemory MemoryOfFirstInstall(const std::filesystem::path& fixturesRoot);
