#pragma once

#include <sys/stat.h>

// Whether two stats are of one file: the same inode on the same device.
inline bool SameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}
