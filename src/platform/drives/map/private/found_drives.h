#pragma once

#include <QString>

#include <filesystem>
#include <string>
#include <vector>

// A mounted FAT file system whose root holds the marks of an old PC's system
// drive: a WINDOWS folder, and IO.SYS or MSDOS.SYS, in any letter case.
struct FoundDrive {
    std::filesystem::path mountPoint;
    QString label; // the volume label from the boot sector, or "" where unreadable
};

// The system drives among the mounts that `mountTable` (in the form of
// /proc/self/mountinfo) lists, ordered by mount point, so that the same
// disks mounted at the same places get the same letters each run.
std::vector<FoundDrive> FindSystemDrives(const std::filesystem::path& mountTable);

// Whether the folder open at `rootFd` carries the marks.
bool HasSystemDriveMarks(int rootFd);

// The label in a FAT boot sector (512 bytes), or "" when it has none.
QString VolumeLabelOf(const std::string& bootSector);
