#pragma once

#include "host/file_descriptor.h"

#include <QString>

#include <filesystem>
#include <vector>

// The files of a VMware disk, each opened by Korvane, so that QEMU never
// opens a name that the disk records.
struct VmdkFiles {
    // What the daemon opens as the disk: invalid for a sparse disk of one
    // file, which is the disk file itself; for a descriptor in text, a copy
    // in memory that names each extent by the descriptor it is handed at
    // (the disk's, then the extents' in order).
    FileDescriptor descriptor;
    std::vector<FileDescriptor> extents;
    std::vector<QString> shownExtents;
};

// More extents than this in one descriptor are refused: a split disk of
// 512 GB has 256.
constexpr int kMaxVmdkExtents = 256;

// The VMDK open on `fd`, the map's file `disk`, with its extents opened for
// writing where `forWriting`. Edited: monolithicSparse, monolithicFlat,
// twoGbMaxExtentSparse and twoGbMaxExtentFlat. Raises PlatformError naming
// `shown` for a streamOptimized disk (QEMU can only write it from its start
// to its end), for ESX's kinds and any other, for a disk with a parent
// (it holds only the changes to it), and for an extent that is not a
// regular file in the descriptor's own folder (a link, a FIFO, a name in
// another folder); each is looked at before anything opens it, and nothing
// waits on one. For writing, also where VMware's lock folder says a
// machine runs the disk (`NAME.lck` for the disk or an extent, or a
// `*.vmx.lck` beside it).
VmdkFiles OpenVmdk(int fd, const std::filesystem::path& disk, bool forWriting,
                   const QString& shown);
