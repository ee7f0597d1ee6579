#pragma once

#include "disk_format.h"
#include "host/file_descriptor.h"

#include <QString>

#include <filesystem>
#include <vector>

// One disk of a chain, open read-only.
struct DiskLink {
    FileDescriptor fd;
    DiskFormat format;
    QString shown; // its host path, for messages
};

// The backing files below the disk open on `fd` (the map's file `disk`,
// whose signature says `format`), opened read-only, nearest first; empty
// for a disk without one. The chain is walked one level at a time with
// `qemu-img info`, never with --backing-chain, which would open every file
// (a network backing, a FIFO that blocks) before Korvane could refuse it:
// each backing's name and recorded format are checked before anything
// opens it. Raises PlatformError naming the disk and what it points at
// where qemu-img does not confirm a format, where a disk keeps its data in
// a separate file, where a backing is not a regular file in the disk's own
// folder (a protocol, json:, a link, a FIFO, a device, a folder, a file
// elsewhere or none), has no recorded format or one but raw and qcow2, and
// where the chain loops or runs deeper than kMaxBackingFiles.
std::vector<DiskLink> OpenBackingChain(int fd, const std::filesystem::path& disk, DiskFormat format,
                                       const QString& shown);

// More backing files than this below one disk are refused.
constexpr int kMaxBackingFiles = 16;

// Raises PlatformError (EBUSY) naming the other file where the disk open on
// `fd` must not be written: a qcow2 in its folder backed by this disk,
// which the write would break, or a suspended VirtualBox machine (a
// `.vbox` file in the disk's folder and a `.sav` file in the `Snapshots`
// folder beside it), whose saved memory caches the guest's FAT. Only the
// first bytes of each regular file are read, and qemu-img runs only on
// those with qcow2's signature, so a large folder stays quick.
void RequireNoDependents(int fd, const std::filesystem::path& disk, const QString& shown);
