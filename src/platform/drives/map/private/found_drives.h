#pragma once

#include <QString>

#include <filesystem>
#include <string>
#include <vector>

// A mounted FAT file system whose root holds the marks of an old PC's system
// drive: a WINDOWS folder, and IO.SYS or MSDOS.SYS, in any letter case.
struct FoundDrive {
    std::filesystem::path mountPoint;
    QString label;      // the source's volume label (host/volume_label.h), or "" where unreadable
    std::string source; // the mount's source as the mount table gives it ("/dev/sdb1", "fusefat")
    QString serial;     // the source's volume serial, or "" where unreadable or none
};

// The system drives among the mounts that `mountTable` (in the form of
// /proc/self/mountinfo) lists, ordered by mount point, so that the same
// disks mounted at the same places get the same letters each run (while it
// runs, a disk keeps the letter it got first: found_letters.h).
std::vector<FoundDrive> FindSystemDrives(const std::filesystem::path& mountTable);

// Whether the folder open at `rootFd` carries the marks.
bool HasSystemDriveMarks(int rootFd);
