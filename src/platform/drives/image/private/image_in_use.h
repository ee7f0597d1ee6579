#pragma once

#include "host/mount_table.h"

#include <QString>

#include <filesystem>

// Why another program may be writing the image open on `fd`, or "" when
// nothing says so: a lock that another process holds on it (QEMU and most
// emulators take fcntl locks, others flock), a loop device over it, a mount
// in `mountTable` whose source it is, a FUSE server that holds it open, or,
// where `anyOpener`, any program that holds it open (a virtual machine's
// disk is open while the machine runs, whether or not it locks it). Korvane
// and its own views' daemons are left out. A mount table that
// cannot be read counts as saying so.
[[nodiscard]] QString ImageInUse(int fd, const QString& shownImage, bool anyOpener = false,
                                 const std::filesystem::path& mountTable = ThisProcessMountTable());

// ImageInUse in two parts: what the locks, the loop devices and the mount
// table say, and then what the processes' descriptors show (a FUSE server,
// any opener), which is most of what the check costs.
[[nodiscard]] QString
ImageInUseBesidesProcesses(int fd, const QString& shownImage,
                           const std::filesystem::path& mountTable = ThisProcessMountTable());
[[nodiscard]] QString ImageHeldByProcess(int fd, const QString& shownImage, bool anyOpener);

// Takes Korvane's own lock on the whole image for as long as `fd` stays
// open, so that an emulator started meanwhile sees the image in use.
// Returns false when another process holds a lock that conflicts.
[[nodiscard]] bool LockImage(int fd);
