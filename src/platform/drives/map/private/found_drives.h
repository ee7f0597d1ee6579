#pragma once

#include <QString>

#include <filesystem>
#include <vector>

// A mounted FAT file system whose root holds the marks of an old PC's system
// drive: a WINDOWS folder, and IO.SYS or MSDOS.SYS, in any letter case.
struct FoundDrive {
    std::filesystem::path mountPoint;
    QString label; // the source's volume label (host/volume_label.h), or "" where unreadable
};

// The system drives among the mounts that `mountTable` (in the form of
// /proc/self/mountinfo) lists, ordered by mount point, so that the same
// disks mounted at the same places get the same letters each run.
std::vector<FoundDrive> FindSystemDrives(const std::filesystem::path& mountTable);

// Whether the folder open at `rootFd` carries the marks.
bool HasSystemDriveMarks(int rootFd);
