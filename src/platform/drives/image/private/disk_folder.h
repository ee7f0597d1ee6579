#pragma once

#include "host/file_descriptor.h"

#include <QString>

#include <filesystem>
#include <string>
#include <string_view>
#include <sys/stat.h>

// The folder a disk really lies in (the map's links followed), held open,
// where the files that the disk names, and the disks that name it, are
// looked for.
struct DiskFolder {
    FileDescriptor fd;
    struct stat st {};
    std::string path;
};

// The folder of `disk`, tied to the disk open on `diskFd`: raises
// PlatformError (EIO) where the path no longer leads to that file, so no
// name is ever looked up beside another one.
DiskFolder OpenDiskFolder(int diskFd, const std::filesystem::path& disk, const QString& shown);

// The last component of a name that a disk records: the file's own name.
std::string LeafOf(const std::string& name);

// Whether a name that a disk records names a file of the disk's folder: its
// last component is a name (not "", "." or ".."), it holds no NUL, and its
// folder part (relative to the disk's folder, as QEMU takes it, or
// absolute) is that folder itself, by device and inode, so that
// "./base.raw" and "/vm/base.raw" are both beside "/vm/top".
bool InDiskFolder(const DiskFolder& folder, const std::string& name);

// Whether a file's name ends with `suffix` in any case (".vbox", ".VBOX").
bool EndsWithFolded(std::string_view name, std::string_view suffix);

// A file of the folder `folderFd`, opened with `access` (O_RDONLY, O_RDWR)
// without following a link and without waiting, so that a FIFO or a device
// is never waited on, and kept only where fstat shows a regular file, which
// is then made blocking again. Where it is not kept, `error` is the errno
// of what failed (ELOOP for a link), or 0 with the `type` of what is there.
struct FileBeside {
    FileDescriptor fd;
    int error = 0;
    mode_t type = 0;
};
FileBeside OpenBeside(int folderFd, const std::string& name, int access);
