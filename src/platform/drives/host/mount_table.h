#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

// The mount table of this process; poll() on it tells of every mount and
// unmount.
[[nodiscard]] inline std::filesystem::path ThisProcessMountTable() {
    return "/proc/self/mountinfo";
}

// One line of a mount table in the form of /proc/self/mountinfo.
struct MountEntry {
    std::string mountPoint; // unescaped: "\040" is a space, "\134" a backslash
    std::string fsType;     // "vfat", "fuse.fusefat"...
    std::string source;     // the device or image, unescaped; "" when the kernel gives none
    dev_t device = 0;       // the st_dev of the files on it
};

// Reads the mount table at `path` (in the form of /proc/self/mountinfo).
// Raises PlatformError when the table cannot be opened or read.
[[nodiscard]] std::vector<MountEntry> ReadMountTable(const std::filesystem::path& path);

// Reads mountinfo text. Lines that do not have the fields are skipped.
[[nodiscard]] std::vector<MountEntry> ParseMountInfo(std::string_view text);

// FAT as the kernel mounts it (vfat, msdos) or as a FUSE driver does.
[[nodiscard]] bool IsFatFileSystem(const MountEntry& entry);

// FAT served by a FUSE driver, told by the driver's name, which FUSE gives
// the mount after "fuse." or "fuseblk." ("fuse.fusefat", "fuse.fatfuse").
[[nodiscard]] bool IsFatThroughFuse(const MountEntry& entry);

// The mount whose files have the device number `device` (st_dev), or none.
// A folder mounted twice shows one file system twice; the first is given.
[[nodiscard]] const MountEntry* MountOfDevice(const std::vector<MountEntry>& mounts, dev_t device);
