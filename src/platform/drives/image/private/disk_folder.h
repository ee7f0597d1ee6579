#pragma once

#include "host/file_descriptor.h"

#include <QString>

#include <filesystem>
#include <string>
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
