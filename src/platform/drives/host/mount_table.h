#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

// The mount table of this process; poll() on it tells of every mount and
// unmount.
inline std::filesystem::path ThisProcessMountTable() {
    return "/proc/self/mountinfo";
}

// One line of a mount table in the form of /proc/self/mountinfo.
struct MountEntry {
    std::string mountPoint; // unescaped: "\040" is a space, "\134" a backslash
    std::string fsType;     // "vfat", "fuse.fusefat"...
    std::string source;     // the device or image, unescaped
};

// Reads the mount table at `path` (in the form of /proc/self/mountinfo);
// none when it cannot be read.
std::vector<MountEntry> ReadMountTable(const std::filesystem::path& path);

// Reads mountinfo text. Lines that do not have the fields are skipped.
std::vector<MountEntry> ParseMountInfo(std::string_view text);

// Undoes the kernel's octal escapes ("\040", "\011", "\012", "\134").
std::string UnescapeMountField(std::string_view field);

// FAT as the kernel mounts it (vfat, msdos) or as a FUSE driver does.
bool IsFatFileSystem(const MountEntry& entry);
